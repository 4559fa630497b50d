/*
 * Builds the update window and runs its activation. Activation first completes an interrupted file
 * swap, then checks that both tables exist and starts the engine. It then opens FILEDBF.DBF to
 * show its path and record count, and opens KESTRABON.DBF. Every failure after the engine has
 * started goes through FailAfterStart, which shuts the engine down and closes the form. Only an
 * activation that reaches its end sets activationCompleted_, which the Start handler needs.
 */
#include "kestrabon/kestrabon1.h"

#include "ui/boxes.h"
#include "ui/file_functions.h"

// Stays null until main points it at the form it creates for the program's run.
TForm1* Form1 = nullptr;

TForm1::TForm1() {
  setObjectName(QStringLiteral("Form1"));
  SetCaption(QStringLiteral("Update FILEDBF file"));
  SetOuterSize(419, 184);
  setFont(ArialFont(13));

  label1 = new TLabel(this, "label1", {8, 16, 63, 16}, QStringLiteral("File Name:"));
  lblFileName = new TLabel(this, "lblFileName", {80, 16, 68, 16}, QStringLiteral("lblFileName"));
  Label2 = new TLabel(this, "Label2", {8, 40, 133, 16}, QStringLiteral("Total Number Records:"));
  lblRecNum = new TLabel(this, "lblRecNum", {152, 40, 47, 16}, QStringLiteral("rec num"));
  Label3 = new TLabel(this, "Label3", {232, 40, 94, 16}, QStringLiteral("Record Number:"));
  lblRecNo = new TLabel(this, "lblRecNo", {336, 40, 36, 16}, QStringLiteral("rec no"));
  ProgressBar1 = new TProgressBar(this, "ProgressBar1", {8, 76, 385, 16});
  btnStart = new TButton(this, "btnStart", {320, 118, 75, 25}, QStringLiteral("Start"));

  // Label3 carries a font of its own: Arial 13 pixels in black.
  Label3->setFont(ArialFont(13));
  QPalette black = Label3->palette();
  black.setColor(QPalette::WindowText, Qt::black);
  Label3->setPalette(black);
  Label3->SetCaption(Label3->Caption());

  OnActivate = [this](QObject* sender) { FormActivate(sender); };
  btnStart->OnClick = [this](QObject* sender) { btnStartClick(sender); };
}

void TForm1::FormActivate(QObject* /*Sender*/) {
  // A run that stopped after replacing FILEDBF.DBF is completed before anything else.
  if (CompleteInterruptedSwap()) return;
  if (!ui::FileExists(QStringLiteral("FILEDBF.DBF"))) {
    ui::ShowMessage(this, QString::fromLatin1(kNoFileTableMessage));
    Close();
    return;
  }
  if (!ui::FileExists(QStringLiteral("KESTRABON.DBF"))) {
    ui::ShowMessage(this, QString::fromLatin1(kNoTemplateMessage));
    Close();
    return;
  }
  if (!StartEngineOrClose(*this, engine)) return;

  fileName = "FILEDBF.DBF";
  fileTable = d4open(engine, fileName.constData());
  if (fileTable == nullptr) return FailAfterStart(kFileTableOpenMessage);
  lblFileName->SetCaption(ui::ExpandFileName(QString::fromLocal8Bit(fileName)));
  const int recordCount = d4recCountDo(fileTable);
  // A negative count comes from a damaged table: it is reported like a table that cannot be
  // opened rather than handed to the progress bar.
  if (recordCount < 0) return FailAfterStart(kFileTableOpenMessage);
  lblRecNum->SetCaption(QString::number(recordCount));
  lblRecNo->SetCaption(QStringLiteral("0"));
  // The bar's maximum is the record count again, since the conversion run advances the bar by one
  // per record. A negative count fails like the first one.
  const int barMaximum = d4recCountDo(fileTable);
  if (barMaximum < 0) return FailAfterStart(kFileTableOpenMessage);
  ProgressBar1->SetMax(barMaximum);

  fileName = "KESTRABON.DBF";
  templateTable = d4open(engine, fileName.constData());
  if (templateTable == nullptr) return FailAfterStart(kTemplateOpenMessage);
  activationCompleted_ = true;
}

// Callers write return FailAfterStart(...) so that each failure ends the handler at once.
void TForm1::FailAfterStart(const char* message) {
  ui::ShowMessage(this, QString::fromLatin1(message));
  ShutDownEngine(engine);
  Close();
}
