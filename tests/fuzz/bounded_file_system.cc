/*
 * Wraps a MemoryFileSystem so that each file it opens is a BoundedFile. Before passing a write or
 * truncate through, a BoundedFile checks the target offset or size against the file's current size
 * and the fixed byte bound. Reads, syncs, size queries and locks pass straight through. The file
 * system also checks the names of created files and rename targets against the allowed prefixes.
 * Any breach goes to FuzzFailure, which never returns.
 */
#include "bounded_file_system.h"

#include <cstdio>
#include <cstdlib>

namespace dbe_fuzz {

void FuzzFailure(const std::string& what) {
  std::fprintf(stderr, "\n==fuzz== harness check failed: %s\n", what.c_str());
  // The flush makes sure the message reaches stderr before abort ends the process.
  std::fflush(stderr);
  std::abort();
}

namespace {

class BoundedFile : public dbe::File {
 public:
  BoundedFile(std::string path, std::unique_ptr<dbe::File> base)
      : path_(std::move(path)), base_(std::move(base)) {}

  dbe::Status Read(uint64_t offset, size_t n, uint8_t* dst, size_t* got) override {
    return base_->Read(offset, n, dst, got);
  }
  dbe::Status Write(uint64_t offset, const uint8_t* src, size_t n) override {
    // The size is queried on every write, so the allowed gap moves as the file grows. For example,
    // a 1000-byte file accepts a write starting at any offset up to 1000 + 1048576.
    uint64_t size = 0;
    DBE_RETURN_IF_ERROR(base_->Size(&size));
    if (offset > size + BoundedFileSystem::kMaxGap) {
      FuzzFailure(path_ + ": write at offset " + std::to_string(offset) + ", file holds " +
                  std::to_string(size) + " bytes");
    }
    // This bounds where the write ends, not where it starts. For example, with the 64 MiB limit of
    // 67108864 bytes, a 10-byte write at offset 67108860 aborts.
    if (offset + n > BoundedFileSystem::kMaxFileBytes) {
      FuzzFailure(path_ + ": write of " + std::to_string(n) + " bytes at offset " +
                  std::to_string(offset) + " grows the file past the bound");
    }
    return base_->Write(offset, src, n);
  }
  dbe::Status Sync() override { return base_->Sync(); }
  dbe::Status Truncate(uint64_t size) override {
    uint64_t now = 0;
    DBE_RETURN_IF_ERROR(base_->Size(&now));
    // Growing by truncate gets the same gap limit as a write. Shrinking always passes.
    if (size > now + BoundedFileSystem::kMaxGap) {
      FuzzFailure(path_ + ": truncate to " + std::to_string(size) + " bytes, file holds " +
                  std::to_string(now));
    }
    return base_->Truncate(size);
  }
  dbe::Status Size(uint64_t* size) override { return base_->Size(size); }
  dbe::Status Lock(uint64_t offset, uint64_t length, bool exclusive) override {
    return base_->Lock(offset, length, exclusive);
  }
  dbe::Status Unlock(uint64_t offset, uint64_t length) override {
    return base_->Unlock(offset, length);
  }

 private:
  std::string path_;
  std::unique_ptr<dbe::File> base_;
};

// Only ASCII a to z change; every other byte, including bytes above 127, is returned unchanged.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Upper(s[i]) != Upper(prefix[i])) return false;
  }
  return true;
}

}  // namespace

BoundedFileSystem::BoundedFileSystem(std::vector<std::string> allowed_prefixes)
    : allowed_prefixes_(std::move(allowed_prefixes)) {}

// An empty prefix matches every path. An empty prefix list makes every checked name fail.
void BoundedFileSystem::CheckName(const std::string& path, const char* what) const {
  for (const auto& p : allowed_prefixes_) {
    if (StartsWithNoCase(path, p)) return;
  }
  FuzzFailure(std::string(what) + " a file outside the table's own files: " + path);
}

dbe::Status BoundedFileSystem::Open(const std::string& path, dbe::OpenMode mode,
                                    std::unique_ptr<dbe::File>* file) {
  // Only kCreate names are checked, but every successful open is wrapped. Writes through files
  // opened in any mode are therefore still bounded.
  if (mode == dbe::OpenMode::kCreate) CheckName(path, "created");
  std::unique_ptr<dbe::File> base;
  // On failure, *file is left untouched.
  DBE_RETURN_IF_ERROR(memory_.Open(path, mode, &base));
  *file = std::make_unique<BoundedFile>(path, std::move(base));
  return dbe::Status::OK();
}

dbe::Status BoundedFileSystem::Rename(const std::string& from, const std::string& to) {
  CheckName(to, "renamed to");
  return memory_.Rename(from, to);
}

}  // namespace dbe_fuzz
