// Engine start-up and shut-down shared by both tools: the handle types, StartEngine,
// ShutDownEngine, EDLLLoadError and StartEngineOrClose, the one place that catches EDLLLoadError.
// A tool's form holds its EngineHandle in a field of its own and starts the engine from its
// activation handler:
//
//   void TForm1::FormActivate(QObject*) {
//     ...presence tests...
//     if (!StartEngineOrClose(*this, engine)) return;  // the box was shown, the form closed
//     ...work...
//     ShutDownEngine(engine);
//     Close();
//   }
//
// User-interface thread only: an engine and its handles are used by one thread.
#ifndef SHARED_ENGINE_STARTUP_H_
#define SHARED_ENGINE_STARTUP_H_

#include "d4engine.h"
#include "ui/exception.h"

class TForm;

// Opaque engine handles; null stands for no handle.
using EngineHandle = C4ENGINE*;
using TableHandle = C4TABLE*;
using FieldHandle = C4FIELD*;
using TagHandle = C4TAG*;

// Raised by StartEngine when the engine cannot start.
class EDLLLoadError : public Exception {
 public:
  using Exception::Exception;
};

inline constexpr char kEngineStartFailedMessage[] =
    "An error occured while trying to initialize CodeBase.";

// Starts the engine: stores code4initP's result in `engine` before testing it; on null throws
// EDLLLoadError(kEngineStartFailedMessage); otherwise makes the six settings in their order,
// ignoring their results.
void StartEngine(EngineHandle& engine);

// Closes every table still open under `engine` (code4close), then releases it (code4initUndo).
// `engine` keeps its value. REQUIRES: StartEngine succeeded with this handle.
void ShutDownEngine(EngineHandle engine);

// Runs StartEngine. When it throws EDLLLoadError (or a class derived from it), shows the message in
// the information box, closes `form` and returns false: the caller's handler ends at once. Any
// other exception passes on to the crash reporter. Returns true when the engine has started.
bool StartEngineOrClose(TForm& form, EngineHandle& engine);

#endif  // SHARED_ENGINE_STARTUP_H_
