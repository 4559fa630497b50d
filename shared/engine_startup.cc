/*
 * Starts the engine with fixed settings or throws EDLLLoadError, closes its tables before
 * releasing it, and turns a failed start into an information box and a closed form.
 */
#include "shared/engine_startup.h"

#include "ui/boxes.h"
#include "ui/form.h"

void StartEngine(EngineHandle& engine) {
  // Stored before the test, so a failed start leaves the caller's handle null.
  engine = code4initP();
  if (engine == nullptr) throw EDLLLoadError(QString::fromLatin1(kEngineStartFailedMessage));
  code4errOpen(engine, 0);
  code4safety(engine, 0);
  code4singleOpen(engine, 0);
  code4unlockAutoSetCB(engine, 2);
  code4lockDelay(engine, 0);
  code4lockAttempts(engine, 1);
}

void ShutDownEngine(EngineHandle engine) {
  code4close(engine);
  code4initUndo(engine);
}

bool StartEngineOrClose(TForm& form, EngineHandle& engine) {
  try {
    StartEngine(engine);
  } catch (const EDLLLoadError& e) {
    ui::ShowInformation(&form, e.Message());
    form.Close();
    return false;
  }
  return true;
}
