// BoundedFileSystem: the in-memory "disk" a fuzz input is opened from, with tripwires.
//
// It keeps files in a MemoryFileSystem and watches every write the engine makes. The engine may
// only ever write near data that exists: a write that starts more than kMaxGap bytes past the
// end of its file, or a file that grows past kMaxFileBytes, means an offset or a length came
// unchecked from a damaged file (a header claiming billions of records, a page number out of
// range), and a file created or renamed to a name outside the allowed base names means a write
// outside the table's own files. Each is reported on stderr and the process aborts, so that the
// fuzzer records the input and the replay test fails. Thread-compatible, like the files it wraps.
#ifndef TESTS_FUZZ_BOUNDED_FILE_SYSTEM_H_
#define TESTS_FUZZ_BOUNDED_FILE_SYSTEM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file.h"

namespace dbe_fuzz {

class BoundedFileSystem : public dbe::FileSystem {
 public:
  static constexpr uint64_t kMaxGap = uint64_t{1} << 20;
  static constexpr uint64_t kMaxFileBytes = uint64_t{64} << 20;

  // allowed_prefixes: every file created or renamed must start with one of them (compared
  // without regard to letter case).
  explicit BoundedFileSystem(std::vector<std::string> allowed_prefixes);

  dbe::MemoryFileSystem& memory() { return memory_; }

  dbe::Status Open(const std::string& path, dbe::OpenMode mode,
                   std::unique_ptr<dbe::File>* file) override;
  dbe::Status Remove(const std::string& path) override { return memory_.Remove(path); }
  dbe::Status Rename(const std::string& from, const std::string& to) override;
  dbe::Status SyncDir(const std::string& dir) override { return memory_.SyncDir(dir); }
  bool FileExists(const std::string& path) override { return memory_.FileExists(path); }

 private:
  void CheckName(const std::string& path, const char* what) const;

  dbe::MemoryFileSystem memory_;
  std::vector<std::string> allowed_prefixes_;
};

// Makes the engine open its files through fs for as long as it lives; restores the default
// file system on destruction. REQUIRES: no table is open at either moment.
class ScopedEngineFileSystem {
 public:
  explicit ScopedEngineFileSystem(dbe::FileSystem* fs) { dbe::SetEngineFileSystemForTesting(fs); }
  ~ScopedEngineFileSystem() { dbe::SetEngineFileSystemForTesting(nullptr); }
  ScopedEngineFileSystem(const ScopedEngineFileSystem&) = delete;
  ScopedEngineFileSystem& operator=(const ScopedEngineFileSystem&) = delete;
};

// Reports a broken expectation of a harness (an oracle) and aborts the process.
[[noreturn]] void FuzzFailure(const std::string& what);

}  // namespace dbe_fuzz

#endif  // TESTS_FUZZ_BOUNDED_FILE_SYSTEM_H_
