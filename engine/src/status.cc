#include "status.h"

namespace dbe {

Status Status::Corrupt(std::string_view msg) { return Status(Code::kCorrupt, msg); }

std::string Status::ToString() const {
  const char* name = "OK";
  switch (code_) {
    case Code::kOk: return "OK";
    case Code::kNotFound: name = "Not found"; break;
    case Code::kCorrupt: name = "Corrupt"; break;
    case Code::kIOError: name = "I/O error"; break;
    case Code::kLocked: name = "Locked"; break;
    case Code::kInvalidArgument: name = "Invalid argument"; break;
    case Code::kNotSupported: name = "Not supported"; break;
  }
  return std::string(name) + ": " + msg_;
}

}  // namespace dbe
