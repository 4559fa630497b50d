// The conversion run's texts: the messages that "Start" and the completion of an interrupted swap
// show. The run itself is TForm1::btnStartClick (conversion_run.cc). User-interface thread only.
#ifndef KESTRABON_CONVERSION_RUN_H_
#define KESTRABON_CONVERSION_RUN_H_

#include <QString>

inline constexpr char kConvertedMessage[] = "The FILEDBF file has been converted properly.";
inline constexpr char kWriteFailedMessage[] =
    "An error occurred while writing to the KESTRABON file.";
inline constexpr char kReadFailedMessage[] =
    "An error occurred while reading the FILEDBF file. FILEDBF is unchanged.";
inline constexpr char kTooFewFieldsMessage[] =
    "The FILEDBF file and the KESTRABON file must each have at least five fields. FILEDBF is "
    "unchanged.";
inline constexpr char kNotReplacedMessage[] =
    "The converted file could not be put in place of FILEDBF.DBF. FILEDBF is unchanged; the "
    "converted records are in KESTRABON.DBF.";
inline constexpr char kIndexNotReplacedMessage[] =
    "FILEDBF.DBF has been converted, but its index could not be put in place. The converted index "
    "is KESTRABON.MDX.";
// The table and its index are in place, but a memo file, the removal of an old index or memo
// file, or the final sync of the directory failed; the next start completes the change.
inline constexpr char kNotCompletedMessage[] =
    "FILEDBF.DBF has been converted, but its files could not all be put in place. Start the "
    "update tool again to complete the change.";

// "Record N of the FILEDBF file holds a value in field J that does not fit the KESTRABON file.
// FILEDBF is unchanged."
QString ValueDoesNotFitMessage(int record, int field);

#endif  // KESTRABON_CONVERSION_RUN_H_
