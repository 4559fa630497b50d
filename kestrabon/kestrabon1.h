// TForm1: the update tool's one window, "Update FILEDBF file". Its activation checks for
// FILEDBF.DBF and KESTRABON.DBF, starts the engine and opens both tables, showing the table's full
// path and record count; "Start" then runs the conversion. Form1 is the one instance, created by
// the program block. User-interface thread only.
#ifndef KESTRABON_KESTRABON1_H_
#define KESTRABON_KESTRABON1_H_

#include <QByteArray>

#include "shared/engine_startup.h"
#include "ui/controls.h"
#include "ui/form.h"

class TForm1 : public TForm {
 public:
  TForm1();

  // Published: the controls, in the order the form creates them.
  TLabel* label1;
  TLabel* lblFileName;
  TLabel* Label2;
  TLabel* lblRecNum;
  TLabel* Label3;
  TLabel* lblRecNo;
  TProgressBar* ProgressBar1;
  TButton* btnStart;

  // Published: the event handlers (OnActivate and btnStart's OnClick).
  void FormActivate(QObject* Sender);
  void btnStartClick(QObject* Sender);

 private:
  // Shows `message` in the plain message box, shuts the engine down and closes the form.
  void FailAfterStart(const char* message);
  // Marks the data dictionary's entry "DBF_START_FNUM" (fields 5 and 14 set to 4) at the end of
  // the conversion run (conversion_run.cc).
  void MarkDictionaryEntry();
  // Completes a swap of the converted files that an earlier run could not finish (a crash or a
  // failed rename after FILEDBF.DBF was replaced): the outstanding moves, the dictionary mark,
  // the success message, shut-down and close. Returns false, having changed no table, when there
  // is no such swap (conversion_run.cc).
  bool CompleteInterruptedSwap();

  EngineHandle engine = nullptr;
  TableHandle fileTable = nullptr;
  TableHandle templateTable = nullptr;
  TableHandle dictTable = nullptr;
  QByteArray fileName;
  // Set at the end of an activation that opened both tables; "Start" does nothing without it.
  bool activationCompleted_ = false;
};

extern TForm1* Form1;

// The texts of activation's messages.
inline constexpr char kNoFileTableMessage[] =
    "The FILEDBF file does not exist in this subdirectory and cannot be updated.";
inline constexpr char kNoTemplateMessage[] =
    "The KESTRABON file does not exist in this subdirectory and the update process will not "
    "continue.";
inline constexpr char kFileTableOpenMessage[] = "An error occured while trying to open FILEDBF.DBF";
inline constexpr char kTemplateOpenMessage[] =
    "An error occured while trying to open KESTRABON.DBF";

#endif  // KESTRABON_KESTRABON1_H_
