/*
 * Takes byte-range locks with retries. LockWithPolicy repeats a lock that comes back Locked, and
 * ScopedLock keeps one exclusive range, which Acquire drops before taking another.
 */
#include "table_locks.h"

#include <chrono>
#include <thread>

namespace dbe {

Status LockWithPolicy(File* file, uint64_t offset, uint64_t length, bool exclusive,
                      const LockPolicy& policy) {
  int tries = policy.attempts == 0 ? 1 : policy.attempts;
  for (int i = 0;; ++i) {
    Status s = file->Lock(offset, length, exclusive);
    if (!s.IsLocked()) return s;
    // An attempts value of 0 counts as one try. With 3, the third Locked result is returned. A
    // negative count retries without end.
    if (tries > 0 && i + 1 >= tries) return s;
    if (policy.delay_hundredths > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * policy.delay_hundredths));
    }
  }
}

Status ScopedLock::Acquire(File* file, uint64_t offset, uint64_t length, const LockPolicy& policy) {
  Release();
  DBE_RETURN_IF_ERROR(LockWithPolicy(file, offset, length, true, policy));
  file_ = file;
  offset_ = offset;
  length_ = length;
  return Status::OK();
}

void ScopedLock::Release() {
  if (file_ != nullptr) {
    file_->Unlock(offset_, length_);
    file_ = nullptr;
  }
}

}  // namespace dbe
