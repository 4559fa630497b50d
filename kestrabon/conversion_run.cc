// The conversion run that "Start" begins, the marking of the data dictionary that ends it, and
// the completion of a run that was interrupted while the converted files were put in place.
#include "kestrabon/conversion_run.h"

#include "kestrabon/file_swap.h"
#include "kestrabon/kestrabon1.h"
#include "ui/boxes.h"

namespace {

// Fields 1 to 5 are copied by position.
constexpr int kCopiedFields = 5;

// The file swap of the run: FILEDBF's files are replaced by KESTRABON's, in the current directory.
kestrabon::FileSwap DataDirectorySwap() {
  return kestrabon::FileSwap("", "FILEDBF", "KESTRABON");
}

const char* SwapFailureMessage(kestrabon::SwapOutcome outcome) {
  switch (outcome) {
    case kestrabon::SwapOutcome::kNotReplaced:
      return kNotReplacedMessage;
    case kestrabon::SwapOutcome::kIndexNotReplaced:
      return kIndexNotReplacedMessage;
    default:
      return kNotCompletedMessage;
  }
}

}  // namespace

QString ValueDoesNotFitMessage(int record, int field) {
  return QStringLiteral(
             "Record %1 of the FILEDBF file holds a value in field %2 that does not fit "
             "the KESTRABON file. FILEDBF is unchanged.")
      .arg(record)
      .arg(field);
}

void TForm1::btnStartClick(QObject* /*Sender*/) {
  // After an activation that did not complete, the handles may be null: nothing to convert.
  if (!activationCompleted_) return;
  // Checked before the template is emptied, so that nothing changes.
  if (d4numFields(fileTable) < kCopiedFields || d4numFields(templateTable) < kCopiedFields) {
    return FailAfterStart(kTooFewFieldsMessage);
  }

  code4optStart(engine);
  d4optimizeWrite(templateTable, -1);

  const int templateCount = d4recCountDo(templateTable);
  if (templateCount < 0) return FailAfterStart(kWriteFailedMessage);
  if (templateCount > 0) {
    const int last = d4recCountDo(templateTable);
    // Records left in the template would end up in the converted table.
    if (d4zap(templateTable, 1, last) != 0 || d4pack(templateTable) != 0) {
      return FailAfterStart(kWriteFailedMessage);
    }
  }

  int position = d4top(fileTable);
  int counter = 0;
  while (position == 0) {
    ++counter;
    lblRecNo->SetCaption(QString::number(counter));
    ProgressBar1->SetPosition(counter);
    PaintPendingNow();
    if (d4appendStart(templateTable, 0) != 0 || d4blank(templateTable) != 0) {
      return FailAfterStart(kWriteFailedMessage);
    }
    for (int j = 1; j <= kCopiedFields; ++j) {
      FieldHandle source = d4fieldJ(fileTable, j);
      FieldHandle destination = d4fieldJ(templateTable, j);
      const int assigned = f4assignField(destination, source);
      if (assigned == C4_REFUSED) {
        ui::ShowMessage(this, ValueDoesNotFitMessage(counter, j));
        ShutDownEngine(engine);
        Close();
        return;
      }
      if (assigned != 0) return FailAfterStart(kWriteFailedMessage);
    }
    // A record deleted in the old table stays deleted: its mark goes with it.
    const int deleted = d4deleted(fileTable);
    if (deleted < 0) return FailAfterStart(kReadFailedMessage);
    if (deleted == 1 && d4delete(templateTable) != 0) return FailAfterStart(kWriteFailedMessage);
    if (d4append(templateTable) != 0) return FailAfterStart(kWriteFailedMessage);
    position = d4skip(fileTable, 1);
  }
  // A negative result is a read failure, not the end of the table.
  if (position < 0) return FailAfterStart(kReadFailedMessage);

  // The template's buffered records reach its files here; a failure found now is a failure to
  // write them.
  if (d4close(templateTable) != 0) return FailAfterStart(kWriteFailedMessage);
  d4close(fileTable);

  fileName = "FILEDBF";
  kestrabon::FileSwap swap = DataDirectorySwap();
  // No other program may have either table open while its files are replaced.
  kestrabon::SwapOutcome outcome = kestrabon::SwapOutcome::kNotReplaced;
  if (swap.Claim().ok() && swap.Prepare().ok()) outcome = swap.Replace();
  swap.Release();
  if (outcome != kestrabon::SwapOutcome::kDone) return FailAfterStart(SwapFailureMessage(outcome));

  MarkDictionaryEntry();
  swap.Finish();
  ui::ShowMessage(this, QString::fromLatin1(kConvertedMessage));
  ShutDownEngine(engine);
  Close();
}

void TForm1::MarkDictionaryEntry() {
  fileName = "FILEDICT.DBF";
  dictTable = d4open(engine, fileName.constData());
  if (dictTable == nullptr) return;
  TagHandle tag = d4tag(dictTable, "FIELD_NAME");
  d4tagSelectP(dictTable, tag);
  if (d4seek(dictTable, "DBF_START_FNUM") == 0) {
    FieldHandle field = d4fieldJ(dictTable, 5);
    f4assignInt(field, 4);
    field = d4fieldJ(dictTable, 14);
    f4assignInt(field, 4);
  }
  d4skip(dictTable, 1);
  d4close(dictTable);
}

bool TForm1::CompleteInterruptedSwap() {
  kestrabon::FileSwap swap = DataDirectorySwap();
  if (!swap.Interrupted()) return false;
  const kestrabon::SwapOutcome outcome = swap.Claim().ok() ? swap.Resume() : swap.Outstanding();
  swap.Release();
  if (outcome != kestrabon::SwapOutcome::kDone) {
    ui::ShowMessage(this, QString::fromLatin1(SwapFailureMessage(outcome)));
    Close();
    return true;
  }
  if (!StartEngineOrClose(*this, engine)) return true;
  MarkDictionaryEntry();
  swap.Finish();
  ui::ShowMessage(this, QString::fromLatin1(kConvertedMessage));
  ShutDownEngine(engine);
  Close();
  return true;
}
