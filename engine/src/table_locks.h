// Byte-range locks that tables take on their files, at the offsets dBASE-family engines use, so
// that two processes sharing a table cannot corrupt it. The locked bytes lie beyond any real
// data, so locked records stay readable. Thread-compatible.
//
// Scheme (offsets in the .DBF unless stated):
//   record n, exclusive while it is rewritten      0xEFFFFFFE - n          1 byte
//   header / append, exclusive while appending     0xEFFFFFFF              1 byte
//     or changing the header (held for the whole run while appends are buffered).
//     With a production index it is the table's write lock: every change of the table takes
//     it (appends and record changes alike), so that one process at a time changes the .MDX,
//     and keeps it until the change is in the files (with write buffering: until the flush,
//     at the latest the close). Whoever takes it first rereads the header's record count and
//     asks the index whether another process changed it (the .MDX header's change stamp, see
//     mdx_format.h); if so, every cached index page is dropped. Reading a tag (seek, top and
//     skip in a tag's order) holds the same byte SHARED for the read, after the same check, so
//     no reader walks a tree that a writer is changing or acts on pages gone stale. A reader
//     meets a busy writer as a writer does: Locked once the lock policy's attempts are spent.
//     A seek first tries without the lock: when the cached header still matches the file's,
//     the pages in memory are a consistent picture of the index as of that check, and a seek
//     that finds every page it needs there stands; one that would have to load a page is done
//     again under the shared lock (TableIndex::BeginCachedRead).
//     Order: this lock before a record lock, never the other way round.
//   whole table                                    3026531838 ... 0xEFFFFFFF (1000000002 bytes)
//     exclusive: zap, pack, the "nobody else holds this table" probe, exclusive open
//   open marker, SHARED while the table is open    3026531838 (= record 1000000000's byte)
//     every open table holds it, so the whole-table probe sees any other opener, while two
//     shared openers never block each other (their exclusive locks lie on other bytes).
//   memo file: exclusive while a memo is appended  0xEFFFFFFE in the .DBT   1 byte
// Records from number 1000000000 on cannot be locked (their byte is the open marker).
#ifndef ENGINE_SRC_TABLE_LOCKS_H_
#define ENGINE_SRC_TABLE_LOCKS_H_

#include <cstdint>

#include "file.h"
#include "status.h"

namespace dbe {

constexpr uint64_t kLockRecordBase = 0xEFFFFFFEull;
constexpr uint64_t kLockAppend = 0xEFFFFFFFull;
constexpr uint64_t kLockWholeStart = 3026531838ull;
constexpr uint64_t kLockWholeLength = 1000000002ull;
constexpr uint64_t kLockOpenMarker = kLockWholeStart;
constexpr uint32_t kLockMaxRecord = 999999999;
constexpr uint64_t kLockMemo = 0xEFFFFFFEull;

// How hard to try for a lock: attempts (negative: until it is had) with delay_hundredths of a
// second between them.
struct LockPolicy {
  int attempts = 1;
  int delay_hundredths = 0;
};

// Takes a lock, trying as the policy says. Locked when it could not be had.
Status LockWithPolicy(File* file, uint64_t offset, uint64_t length, bool exclusive,
                      const LockPolicy& policy);

// Holds one exclusive byte-range lock for a scope; releases it on destruction.
class ScopedLock {
 public:
  ScopedLock() = default;
  ~ScopedLock() { Release(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;
  Status Acquire(File* file, uint64_t offset, uint64_t length, const LockPolicy& policy);
  void Release();
  bool held() const { return file_ != nullptr; }

 private:
  File* file_ = nullptr;
  uint64_t offset_ = 0;
  uint64_t length_ = 0;
};

}  // namespace dbe

#endif  // ENGINE_SRC_TABLE_LOCKS_H_
