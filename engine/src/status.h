// Status: the result of an internal engine operation.
//
// Errors travel inside the engine as values; only the flat operations turn them into the
// documented int or null results. A Status is cheap to copy when ok. Thread-compatible.
#ifndef ENGINE_SRC_STATUS_H_
#define ENGINE_SRC_STATUS_H_

#include <string>
#include <string_view>
#include <utility>

namespace dbe {

class Status {
 public:
  enum class Code { kOk, kNotFound, kCorrupt, kIOError, kLocked, kInvalidArgument, kNotSupported };

  Status() = default;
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

  bool ok() const { return code_ == Code::kOk; }
  bool IsNotFound() const { return code_ == Code::kNotFound; }
  bool IsCorrupt() const { return code_ == Code::kCorrupt; }
  bool IsIOError() const { return code_ == Code::kIOError; }
  bool IsLocked() const { return code_ == Code::kLocked; }
  bool IsInvalidArgument() const { return code_ == Code::kInvalidArgument; }
  bool IsNotSupported() const { return code_ == Code::kNotSupported; }
  Code code() const { return code_; }
  const std::string& message() const { return msg_; }
  std::string ToString() const;

 private:
  Status(Code code, std::string_view msg) : code_(code), msg_(msg) {}
  Code code_ = Code::kOk;
  std::string msg_;
};

}  // namespace dbe

// Returns from the enclosing function when the expression yields a failed Status.
#define DBE_RETURN_IF_ERROR(expr)              \
  do {                                         \
    ::dbe::Status dbe_status_ = (expr);        \
    if (!dbe_status_.ok()) return dbe_status_; \
  } while (0)

#endif  // ENGINE_SRC_STATUS_H_
