#include "vellumark/vellumark1.h"

#include "ui/boxes.h"
#include "ui/file_functions.h"

TForm1* Form1 = nullptr;

TForm1::TForm1() {
  setObjectName(QStringLiteral("Form1"));
  SetCaption(QString::fromLatin1(kCheckCaption));
  SetOuterSize(483, 156);
  setFont(ArialFont(13));

  Label1 = new TLabel(this, "Label1", {60, 38, 383, 22}, QString::fromLatin1(kCheckNotice));
  // The notice carries a font of its own: Arial 19 pixels. The label then sizes itself to it.
  Label1->setFont(ArialFont(19));
  Label1->SetCaption(Label1->Caption());

  OnActivate = [this](QObject* sender) { FormActivate(sender); };
}

void TForm1::FormActivate(QObject* /*Sender*/) {
  if (!ui::FileExists(QStringLiteral("FILEDBF.DBF"))) {
    ui::ShowMessage(this, QString::fromLatin1(kNoFileTableMessage));
    Close();
    return;
  }
  if (!StartEngineOrClose(*this, engine)) return;

  fileName = "FILEDICT.DBF";
  dictTable = d4open(engine, fileName.constData());
  if (dictTable == nullptr) {
    ui::ShowMessage(this, QString::fromLatin1(kDictionaryOpenMessage));
    ShutDownEngine(engine);
    Close();
    return;
  }

  const TagHandle tag = d4tag(dictTable, "FIELD_NAME");
  d4tagSelectP(dictTable, tag);
  // An entry that is not found (a missing tag included) ends the check without a message.
  if (d4seek(dictTable, "DBF_START_FNUM") == 0) {
    const FieldHandle field = d4fieldJ(dictTable, 5);
    const int v = f4int(field);
    if (v == 4) {
      ui::ShowMessage(this, QString::fromLatin1(kUpdatedMessage));
    } else {
      ui::ShowMessage(this, QString::fromLatin1(kNotUpdatedMessage) + QString::number(v));
    }
  }

  // Closes the dictionary together with the engine.
  ShutDownEngine(engine);
  Close();
}
