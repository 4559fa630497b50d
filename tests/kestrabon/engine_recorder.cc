/*
 * Intercepts the engine library's C entry points. Each extern "C" definition here shadows the
 * library's symbol, records a text form of the call with the current recorder, and forwards to the
 * next definition found through dlsym(RTLD_NEXT). A thread-local depth counter stops calls made
 * while a forwarded call runs from being recorded, so only outermost calls are logged. A recorder
 * makes itself current on construction and clears the slot on destruction. code4initP and
 * d4recCountDo also read its options, to throw instead of starting or to replace the count.
 */
#include "tests/kestrabon/engine_recorder.h"

#include <dlfcn.h>

#include <stdexcept>

#include "d4engine.h"

namespace testing_support {

namespace {

// Slot read by Forward and by the overrides; while it is null, calls are only forwarded.
EngineRecorder* current = nullptr;
// Calls made while a forwarded call runs come from the engine itself.
thread_local int depth = 0;

template <typename F>
F Real(const char* name) {
  // RTLD_NEXT skips the definitions in this executable and finds the engine library's, so
  // forwarding never loops back into these overrides.
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) throw std::logic_error(std::string("engine lacks ") + name);
  return reinterpret_cast<F>(symbol);
}

template <typename R, typename... Args>
R Forward(const char* name, std::string call, Args... args) {
  using Fn = R (*)(Args...);
  // The lookup comes before recording, so a missing symbol throws without leaving a recorded call.
  const Fn real = Real<Fn>(name);
  if (depth == 0 && current != nullptr) current->Record(std::move(call));
  ++depth;
  // Lowers the depth again even when the real call throws, so later outermost calls are still
  // recorded.
  struct Leave {
    ~Leave() { --depth; }
  } leave;
  return real(args...);
}

}  // namespace

EngineRecorder::EngineRecorder() {
  current = this;
}
EngineRecorder::~EngineRecorder() {
  current = nullptr;
}
EngineRecorder* EngineRecorder::Current() {
  return current;
}

void EngineRecorder::Record(std::string call) {
  // The call is stored before onCall runs, so the callback already sees it in Calls().
  calls_.push_back(call);
  if (onCall) onCall(call);
}

}  // namespace testing_support

using testing_support::EngineRecorder;
using testing_support::Forward;

extern "C" {

C4ENGINE* code4initP(void) {
  EngineRecorder* recorder = EngineRecorder::Current();
  if (recorder != nullptr && recorder->initThrows) {
    // The attempt is recorded before the throw, and the real start-up is never reached.
    recorder->Record("code4initP");
    throw std::runtime_error(*recorder->initThrows);
  }
  return Forward<C4ENGINE*>("code4initP", "code4initP");
}

// Defines a two-argument setting override whose recorded text is the name plus the value, e.g.
// "code4lockDelay 100".
#define SETTING(name)                                                                          \
  int name(C4ENGINE* engine, int value) {                                                      \
    return Forward<int>(#name, std::string(#name " ") + std::to_string(value), engine, value); \
  }
SETTING(code4errOpen)
SETTING(code4safety)
SETTING(code4singleOpen)
SETTING(code4unlockAutoSetCB)
SETTING(code4lockDelay)
SETTING(code4lockAttempts)
#undef SETTING

int code4close(C4ENGINE* engine) {
  return Forward<int>("code4close", "code4close", engine);
}
int code4initUndo(C4ENGINE* engine) {
  return Forward<int>("code4initUndo", "code4initUndo", engine);
}

C4TABLE* d4open(C4ENGINE* engine, const char* name) {
  return Forward<C4TABLE*>("d4open", std::string("d4open ") + name, engine, name);
}

int d4close(C4TABLE* table) {
  return Forward<int>("d4close", "d4close", table);
}

int d4recCountDo(C4TABLE* table) {
  const int count = Forward<int>("d4recCountDo", "d4recCountDo", table);
  EngineRecorder* recorder = EngineRecorder::Current();
  // The real count is always fetched, and the call recorded, even when the override replaces it.
  return recorder != nullptr && recorder->recordCount ? *recorder->recordCount : count;
}

}  // extern "C"
