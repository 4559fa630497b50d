/*
 * Out-of-line Status members: the damage-report factory, a message accessor that works even for an
 * ok Status, and a text form of code name and message.
 */
#include "status.h"

namespace dbe {

Status Status::Corrupt(std::string_view msg) { return Status(Code::kCorrupt, msg); }

const std::string& Status::message() const {
  // A function-local static gives an ok Status, whose state_ is null, a reference that stays valid
  // after the call.
  static const std::string kNone;
  return state_ ? state_->msg : kNone;
}

std::string Status::ToString() const {
  const char* name = "OK";
  switch (code()) {
    // Returns here because an ok Status has a null state_, and the concatenation at the end reads
    // state_->msg.
    case Code::kOk: return "OK";
    case Code::kNotFound: name = "Not found"; break;
    case Code::kCorrupt: name = "Corrupt"; break;
    case Code::kIOError: name = "I/O error"; break;
    case Code::kLocked: name = "Locked"; break;
    case Code::kInvalidArgument: name = "Invalid argument"; break;
    case Code::kNotSupported: name = "Not supported"; break;
  }
  return std::string(name) + ": " + state_->msg;
}

}  // namespace dbe
