// TForm1: the check tool's one window, "Checking updated fields", which shows one fixed notice
// while its activation looks at the data dictionary: it makes sure FILEDBF.DBF is there, starts
// the engine, opens FILEDICT.DBF, seeks the entry "DBF_START_FNUM" through the tag "FIELD_NAME",
// reads the entry's field 5 and reports whether it holds 4. The check writes nothing. Form1 is
// the one instance, created by the program block. User-interface thread only.
#ifndef VELLUMARK_VELLUMARK1_H_
#define VELLUMARK_VELLUMARK1_H_

#include <QByteArray>

#include "shared/engine_startup.h"
#include "ui/controls.h"
#include "ui/form.h"

class TForm1 : public TForm {
 public:
  TForm1();

  // Published: the notice; no code changes it.
  TLabel* Label1;

  // Published: the OnActivate handler, the whole check. Sender is not used.
  void FormActivate(QObject* Sender);

 private:
  EngineHandle engine = nullptr;
  TableHandle dictTable = nullptr;
  QByteArray fileName;
};

extern TForm1* Form1;

// The window's caption and notice (two blanks before the dash).
inline constexpr char kCheckCaption[] = "Checking updated fields";
inline constexpr char kCheckNotice[] = "Checking for the updated fields  - please wait.";

// The check's messages.
inline constexpr char kNoFileTableMessage[] =
    "The FILEDBF file does not exist in this subdirectory and cannot be checked.";
inline constexpr char kDictionaryOpenMessage[] =
    "An error occured while trying to open FILEDICT.DBF";
inline constexpr char kUpdatedMessage[] =
    "The data dictionary has been updated for a 4 digit DBF_START_NUM field.";
// Followed directly by the value found, as signed decimal text.
inline constexpr char kNotUpdatedMessage[] = "The data dictionary HAS NOT been updated yet.  i: ";

#endif  // VELLUMARK_VELLUMARK1_H_
