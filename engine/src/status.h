// Status: the result of an internal engine operation.
//
// Errors travel inside the engine as values; only the flat operations turn them into the
// documented int or null results. An ok Status is one null pointer: making, passing and
// testing it costs next to nothing; a failure carries its code and message on the heap.
// Thread-compatible.
#ifndef ENGINE_SRC_STATUS_H_
#define ENGINE_SRC_STATUS_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace dbe {

class Status {
 public:
  enum class Code { kOk, kNotFound, kCorrupt, kIOError, kLocked, kInvalidArgument, kNotSupported };

  Status() = default;
  Status(const Status& other)
      : state_(other.state_ ? std::make_unique<State>(*other.state_) : nullptr) {}
  Status& operator=(const Status& other) {
    if (this != &other) state_ = other.state_ ? std::make_unique<State>(*other.state_) : nullptr;
    return *this;
  }
  Status(Status&&) noexcept = default;
  Status& operator=(Status&&) noexcept = default;

  static Status OK() { return Status(); }
  static Status NotFound(std::string_view msg) { return Status(Code::kNotFound, msg); }
  // Every "this file is damaged" report goes through Corrupt(): one breakpoint catches them all.
  static Status Corrupt(std::string_view msg);
  static Status IOError(std::string_view msg) { return Status(Code::kIOError, msg); }
  static Status Locked(std::string_view msg) { return Status(Code::kLocked, msg); }
  static Status InvalidArgument(std::string_view msg) {
    return Status(Code::kInvalidArgument, msg);
  }
  static Status NotSupported(std::string_view msg) { return Status(Code::kNotSupported, msg); }

  bool ok() const { return state_ == nullptr; }
  bool IsNotFound() const { return code() == Code::kNotFound; }
  bool IsCorrupt() const { return code() == Code::kCorrupt; }
  bool IsIOError() const { return code() == Code::kIOError; }
  bool IsLocked() const { return code() == Code::kLocked; }
  bool IsInvalidArgument() const { return code() == Code::kInvalidArgument; }
  bool IsNotSupported() const { return code() == Code::kNotSupported; }
  Code code() const { return state_ ? state_->code : Code::kOk; }
  // Empty for an ok Status.
  const std::string& message() const;
  std::string ToString() const;

 private:
  struct State {
    Code code;
    std::string msg;
  };
  Status(Code code, std::string_view msg)
      : state_(std::make_unique<State>(State{code, std::string(msg)})) {}
  std::unique_ptr<State> state_;  // null when ok
};

}  // namespace dbe

// Returns from the enclosing function when the expression yields a failed Status.
#define DBE_RETURN_IF_ERROR(expr)              \
  do {                                         \
    ::dbe::Status dbe_status_ = (expr);        \
    if (!dbe_status_.ok()) return dbe_status_; \
  } while (0)

#endif  // ENGINE_SRC_STATUS_H_
