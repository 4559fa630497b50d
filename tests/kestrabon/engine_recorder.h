// EngineRecorder: records the engine operations that the tools' code calls, in order, and can
// bend a few results. The test executable defines the engine's start-up, settings, shut-down,
// open, close and record-count operations itself; each records its call and forwards to the real
// engine library (found with dlsym(RTLD_NEXT)). Calls that the engine makes internally are not
// recorded. One recorder at a time; user-interface thread only.
#ifndef TESTS_KESTRABON_ENGINE_RECORDER_H_
#define TESTS_KESTRABON_ENGINE_RECORDER_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class EngineRecorder {
 public:
  EngineRecorder();
  ~EngineRecorder();

  // Calls in order, e.g. "code4initP", "code4safety 0", "d4open FILEDBF.DBF", "d4recCountDo".
  const std::vector<std::string>& Calls() const { return calls_; }

  // When set, d4recCountDo returns this value instead of the engine's.
  std::optional<int> recordCount;
  // When set, code4initP throws a std::runtime_error with this message instead of starting.
  std::optional<std::string> initThrows;
  // Runs after each recorded call with the call's text.
  std::function<void(const std::string&)> onCall;

  void Record(std::string call);
  static EngineRecorder* Current();

 private:
  std::vector<std::string> calls_;
};

}  // namespace testing_support

#endif  // TESTS_KESTRABON_ENGINE_RECORDER_H_
