// Support for the conversion run's tests: running the update tool's form in-process as the
// program does (shown, activated, "Start" pressed once activation has completed, every box
// answered with OK and recorded, every paint of lblRecNo recorded), and reading tables and files
// back. Runs in the current directory; user-interface thread only.
#ifndef TESTS_CONVERSION_CONVERSION_SUPPORT_H_
#define TESTS_CONVERSION_CONVERSION_SUPPORT_H_

#include <QString>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "status.h"

// Prints a QString readably in test failures.
void PrintTo(const QString& text, std::ostream* os);

class TForm1;

namespace conversion_testing {

struct ToolRun {
  std::vector<QString> boxes;         // texts of the boxes, in order
  std::vector<QString> paintedRecNo;  // lblRecNo's caption at each of its paints after "Start"
  bool pressed = false;               // "Start" was pressed
  QString recNo;                      // lblRecNo's caption at the end
  int barPosition = 0;
  int barMaximum = 0;
  int exitStatus = -1;
};

// Runs the update tool in the current directory until its form closes. `beforeStart` runs right
// before "Start" is pressed (after activation completed); with pressStart false, "Start" is never
// pressed and the run must end by itself (activation or the completion of a swap).
ToolRun RunUpdateTool(const std::function<void(TForm1&)>& beforeStart = {}, bool pressStart = true);

struct Record {
  bool deleted = false;
  std::vector<std::string> values;  // FieldValueText of each field, memo texts included
  std::vector<std::string> bytes;   // raw field bytes (memo fields: the block number)
};

struct TableContents {
  dbe::Status status;
  uint8_t version = 0;
  std::vector<std::string> fieldNames;
  std::vector<char> fieldTypes;
  std::vector<Record> records;
};

// Reads every record of the table at path through the engine (physical order).
TableContents ReadTable(const std::string& path);

// The bytes of a file; empty when it does not exist.
std::string FileBytes(const std::string& path);
bool Exists(const std::string& path);
// The stored table name of an index (offset 4, 16 bytes) or dBASE IV memo file (offset 8, 8
// bytes), up to the first zero byte.
std::string StoredName(const std::string& path, bool isIndex);

// The bytes of every table file in the current directory, by name.
std::map<std::string, std::string> DirectorySnapshot();

// What the directory held before a run.
struct Before {
  TableContents file;
  TableContents templ;
  TableContents dict;
  std::map<std::string, std::string> bytes;
};
Before TakeBefore();

// Test expectations (gtest failures) on the current directory after a run:
// ExpectConverted: FILEDBF.DBF is the template's structure holding the old records: fields 1 to 5
// with the old values (text without trailing blanks, numbers as the engine reads them), every
// later field blank, deleted marks kept; its index agrees with it and stores the name FILEDBF; a
// memo file is there exactly when the template had one; no template file and no journal remain.
void ExpectConverted(const Before& before);
// ExpectFileTableUnchanged: nothing of FILEDBF changed, its index agrees with it, the dictionary
// is untouched, no journal is left, and the template still exists under its own name.
void ExpectFileTableUnchanged(const Before& before);
// ExpectDictionaryMarked: the dictionary's record `entry` (1-based; 0 for none) holds 4 in
// fields 5 and 14; every other field and record is as before; its indexes agree with it.
void ExpectDictionaryMarked(const Before& before, size_t entry);

// Text without trailing blanks.
std::string TrimRight(std::string s);

}  // namespace conversion_testing

#endif  // TESTS_CONVERSION_CONVERSION_SUPPORT_H_
