/*
 * Implements the File and FileSystem interfaces three ways. POSIX files map each call to one
 * system call, retrying EINTR, and take non-blocking open-file-description locks. Memory files
 * share one Node per path, holding bytes and lock ranges under the node's mutex, with a map from
 * path to node under the system's mutex. Faulty files wrap another system's files and ask their
 * FaultyFileSystem before each counted operation whether it must fail. EngineFileSystem hands out
 * a test's file system when one is set through an atomic pointer, and the POSIX one otherwise.
 */
#include "file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace dbe {

namespace {

// ENOENT maps to NotFound, EAGAIN and EACCES to Locked, and everything else to IOError. A
// permission failure on open therefore also reports Locked.
Status PosixError(const std::string& context, int err) {
  std::string msg = context + ": " + std::strerror(err);
  if (err == ENOENT) return Status::NotFound(msg);
  if (err == EAGAIN || err == EACCES) return Status::Locked(msg);
  return Status::IOError(msg);
}

class PosixFile : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { ::close(fd_); }

  Status Read(uint64_t offset, size_t n, uint8_t* dst, size_t* got) override {
    size_t done = 0;
    // Loops over partial reads and EINTR. A zero return means end of file, so an OK status with
    // *got below n means the file ended.
    while (done < n) {
      ssize_t r = ::pread(fd_, dst + done, n - done, static_cast<off_t>(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return PosixError(path_, errno);
      }
      if (r == 0) break;
      done += static_cast<size_t>(r);
    }
    *got = done;
    return Status::OK();
  }

  Status Write(uint64_t offset, const uint8_t* src, size_t n) override {
    size_t done = 0;
    // Keeps writing until all n bytes are out, retrying EINTR; pwrite past the end extends the
    // file.
    while (done < n) {
      ssize_t r = ::pwrite(fd_, src + done, n - done, static_cast<off_t>(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return PosixError(path_, errno);
      }
      done += static_cast<size_t>(r);
    }
    return Status::OK();
  }

  Status Sync() override {
    // fdatasync flushes the data and the metadata needed to read it back, not timestamps.
    if (::fdatasync(fd_) != 0) return PosixError(path_, errno);
    return Status::OK();
  }

  // Linux sync_file_range with only SYNC_FILE_RANGE_WRITE starts writeback without waiting. Its
  // result is dropped, since the call is only a hint.
  void StartWriteBack(uint64_t offset, uint64_t length) override {
    ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
  }

  Status Truncate(uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return PosixError(path_, errno);
    return Status::OK();
  }

  Status Size(uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return PosixError(path_, errno);
    *size = static_cast<uint64_t>(st.st_size);
    return Status::OK();
  }

  // Open-file-description locks: owned by this File, so two Files of one path conflict even
  // within one process, and closing another descriptor of the file releases nothing here.
  Status Lock(uint64_t offset, uint64_t length, bool exclusive) override {
    return SetLock(exclusive ? F_WRLCK : F_RDLCK, offset, length);
  }
  Status Unlock(uint64_t offset, uint64_t length) override {
    return SetLock(F_UNLCK, offset, length);
  }

 private:
  Status SetLock(short type, uint64_t offset, uint64_t length) {
    struct flock fl;
    // Zeroed first because open-file-description locks require l_pid to be 0.
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    // F_OFD_SETLK never waits: a conflict shows as EAGAIN or EACCES and becomes Locked. Unlocking
    // part of a held range splits it.
    while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EACCES) return Status::Locked(path_ + ": locked by another");
      return PosixError(path_, errno);
    }
    return Status::OK();
  }

  int fd_;
  std::string path_;
};

class PosixFileSystem_ : public FileSystem {
 public:
  Status Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::kReadOnly: flags |= O_RDONLY; break;
      case OpenMode::kReadWrite: flags |= O_RDWR; break;
      case OpenMode::kCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    int fd;
    do {
      // 0644 applies only when O_CREAT makes the file, and the process umask still narrows it.
      fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return PosixError(path, errno);
    struct stat st;
    // Opening a directory read-only succeeds, so fstat rejects anything that is not a regular
    // file. The descriptor is closed before NotFound is reported.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return Status::NotFound(path + ": not a regular file");
    }
    *file = std::make_unique<PosixFile>(fd, path);
    return Status::OK();
  }

  Status Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return PosixError(path, errno);
    return Status::OK();
  }

  Status Rename(const std::string& from, const std::string& to) override {
    // rename(2) replaces an existing target in one step; the message names both paths.
    if (::rename(from.c_str(), to.c_str()) != 0) return PosixError(from + " -> " + to, errno);
    return Status::OK();
  }

  Status SyncDir(const std::string& dir) override {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return PosixError(dir, errno);
    int r = ::fsync(fd);
    // errno is saved before close, which could overwrite it.
    int err = errno;
    ::close(fd);
    if (r != 0) return PosixError(dir, err);
    return Status::OK();
  }

  bool FileExists(const std::string& path) override {
    struct stat st;
    // stat follows symbolic links, and devices or FIFOs count as existing here even though Open
    // refuses them.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }
};

// Null means no test file system is set.
std::atomic<FileSystem*> g_engine_fs{nullptr};

}  // namespace

FileSystem* PosixFileSystem() {
  // Created once and never deleted, so it outlives any static destructor that still uses it. The
  // function-local static is initialized thread-safely.
  static PosixFileSystem_* fs = new PosixFileSystem_();
  return fs;
}

FileSystem* EngineFileSystem() {
  // Read on every call, so a test's SetEngineFileSystemForTesting affects every file opened
  // afterwards.
  FileSystem* fs = g_engine_fs.load();
  return fs ? fs : PosixFileSystem();
}

void SetEngineFileSystemForTesting(FileSystem* fs) { g_engine_fs.store(fs); }

Status ReadExact(File* file, uint64_t offset, size_t n, uint8_t* dst) {
  size_t got = 0;
  DBE_RETURN_IF_ERROR(file->Read(offset, n, dst, &got));
  if (got != n) return Status::Corrupt("file ends early");
  return Status::OK();
}

// ---------------------------------------------------------------------------------------------
// Memory file system.

struct MemoryFileSystem::Node {
  // Guards data and locks. Every MemoryFile of the path shares this Node through a shared_ptr.
  std::mutex mu;
  std::string data;
  struct Range {
    const void* owner;
    uint64_t offset;
    uint64_t length;
    bool exclusive;
  };
  // Ranges held by the open MemoryFiles of this node. Ranges of one owner never overlap, since
  // Lock drops the owner's overlapping parts before adding.
  std::vector<Range> locks;
};

namespace {

bool Overlaps(uint64_t a, uint64_t alen, uint64_t b, uint64_t blen) {
  // Half-open ranges [a, a+alen) and [b, b+blen). A zero length overlaps nothing, unlike fcntl's
  // "to the end".
  return a < b + blen && b < a + alen;
}

class MemoryFile : public File {
 public:
  // The node pointer keeps the bytes alive after Remove, or after a Rename over the path, just as
  // an unlinked POSIX file stays readable while open.
  MemoryFile(std::shared_ptr<MemoryFileSystem::Node> node, bool writable)
      : node_(std::move(node)), writable_(writable) {}
  ~MemoryFile() override {
    // Releasing the locks on destruction mirrors close releasing open-file-description locks.
    std::lock_guard<std::mutex> l(node_->mu);
    auto& v = node_->locks;
    v.erase(std::remove_if(v.begin(), v.end(), [this](const auto& r) { return r.owner == this; }),
            v.end());
  }

  Status Read(uint64_t offset, size_t n, uint8_t* dst, size_t* got) override {
    std::lock_guard<std::mutex> l(node_->mu);
    const std::string& d = node_->data;
    // At or past the end, nothing is read and the status is still OK, as with pread returning 0.
    if (offset >= d.size()) {
      *got = 0;
      return Status::OK();
    }
    size_t avail = std::min<uint64_t>(n, d.size() - offset);
    std::memcpy(dst, d.data() + offset, avail);
    *got = avail;
    return Status::OK();
  }

  Status Write(uint64_t offset, const uint8_t* src, size_t n) override {
    if (!writable_) return Status::IOError("file opened read-only");
    std::lock_guard<std::mutex> l(node_->mu);
    std::string& d = node_->data;
    // Writing past the end grows the string and fills the gap with NULs, as a sparse POSIX file
    // reads back.
    if (d.size() < offset + n) d.resize(offset + n, '\0');
    std::memcpy(d.data() + offset, src, n);
    return Status::OK();
  }

  Status Sync() override { return Status::OK(); }

  Status Truncate(uint64_t size) override {
    if (!writable_) return Status::IOError("file opened read-only");
    std::lock_guard<std::mutex> l(node_->mu);
    node_->data.resize(size, '\0');
    return Status::OK();
  }

  Status Size(uint64_t* size) override {
    std::lock_guard<std::mutex> l(node_->mu);
    *size = node_->data.size();
    return Status::OK();
  }

  Status Lock(uint64_t offset, uint64_t length, bool exclusive) override {
    // Mirrors fcntl refusing a write lock on a descriptor not open for writing.
    if (exclusive && !writable_) return Status::IOError("exclusive lock on a read-only file");
    std::lock_guard<std::mutex> l(node_->mu);
    for (const auto& r : node_->locks) {
      // A conflict needs another File's overlapping range with either side exclusive; two shared
      // locks coexist.
      if (r.owner != this && Overlaps(r.offset, r.length, offset, length) &&
          (r.exclusive || exclusive)) {
        return Status::Locked("locked by another");
      }
    }
    // The owner's overlapping ranges are dropped first, so locking again converts their mode:
    // shared over exclusive downgrades and exclusive over shared upgrades.
    RemoveOwn(offset, length);
    node_->locks.push_back({this, offset, length, exclusive});
    return Status::OK();
  }

  Status Unlock(uint64_t offset, uint64_t length) override {
    std::lock_guard<std::mutex> l(node_->mu);
    RemoveOwn(offset, length);
    return Status::OK();
  }

 private:
  // Drops this File's locks inside [offset, offset + length), keeping the parts outside.
  void RemoveOwn(uint64_t offset, uint64_t length) {
    std::vector<MemoryFileSystem::Node::Range> kept;
    for (const auto& r : node_->locks) {
      if (r.owner != this || !Overlaps(r.offset, r.length, offset, length)) {
        kept.push_back(r);
        continue;
      }
      // Example: an own range [0, 100) unlocked over [40, 60) keeps [0, 40) and [60, 100).
      if (r.offset < offset) kept.push_back({this, r.offset, offset - r.offset, r.exclusive});
      uint64_t end = offset + length, rend = r.offset + r.length;
      if (rend > end) kept.push_back({this, end, rend - end, r.exclusive});
    }
    node_->locks.swap(kept);
  }

  std::shared_ptr<MemoryFileSystem::Node> node_;
  bool writable_;
};

}  // namespace

MemoryFileSystem::MemoryFileSystem() = default;
MemoryFileSystem::~MemoryFileSystem() = default;

Status MemoryFileSystem::Open(const std::string& path, OpenMode mode,
                              std::unique_ptr<File>* file) {
  // The system's mu_ is always taken before a node's mu, here and in Contents and SetContents.
  std::lock_guard<std::mutex> l(mu_);
  auto it = files_.find(path);
  if (mode == OpenMode::kCreate) {
    if (it == files_.end()) {
      it = files_.emplace(path, std::make_shared<Node>()).first;
    } else {
      // An existing file is emptied in place, so Files already open on it see the truncation and
      // keep their locks.
      std::lock_guard<std::mutex> nl(it->second->mu);
      it->second->data.clear();
    }
  } else if (it == files_.end()) {
    return Status::NotFound(path + ": no such file");
  }
  *file = std::make_unique<MemoryFile>(it->second, mode != OpenMode::kReadOnly);
  return Status::OK();
}

Status MemoryFileSystem::Remove(const std::string& path) {
  std::lock_guard<std::mutex> l(mu_);
  if (files_.erase(path) == 0) return Status::NotFound(path + ": no such file");
  return Status::OK();
}

Status MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = files_.find(from);
  if (it == files_.end()) return Status::NotFound(from + ": no such file");
  // The node is copied out before erase drops the map's reference. An existing entry at to is
  // replaced, and its node lives on in any File still open on it.
  auto node = it->second;
  files_.erase(it);
  files_[to] = node;
  return Status::OK();
}

Status MemoryFileSystem::SyncDir(const std::string&) { return Status::OK(); }

bool MemoryFileSystem::FileExists(const std::string& path) {
  std::lock_guard<std::mutex> l(mu_);
  return files_.count(path) != 0;
}

std::string MemoryFileSystem::Contents(const std::string& path) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = files_.find(path);
  if (it == files_.end()) return std::string();
  std::lock_guard<std::mutex> nl(it->second->mu);
  return it->second->data;
}

void MemoryFileSystem::SetContents(const std::string& path, const std::string& bytes) {
  std::lock_guard<std::mutex> l(mu_);
  auto& node = files_[path];
  if (!node) node = std::make_shared<Node>();
  std::lock_guard<std::mutex> nl(node->mu);
  node->data = bytes;
}

// ---------------------------------------------------------------------------------------------
// Faulty file system.

namespace {

class FaultyFile : public File {
 public:
  FaultyFile(FaultyFileSystem* fs, std::unique_ptr<File> base)
      : fs_(fs), base_(std::move(base)) {}

  Status Read(uint64_t offset, size_t n, uint8_t* dst, size_t* got) override {
    if (fs_->ShouldFail(FaultyFileSystem::kRead)) return Status::IOError("injected read failure");
    return base_->Read(offset, n, dst, got);
  }
  Status Write(uint64_t offset, const uint8_t* src, size_t n) override {
    if (fs_->ShouldFail(FaultyFileSystem::kWrite)) {
      return Status::IOError("injected write failure");
    }
    return base_->Write(offset, src, n);
  }
  Status Sync() override {
    if (fs_->ShouldFail(FaultyFileSystem::kSync)) return Status::IOError("injected sync failure");
    return base_->Sync();
  }
  // Write-back hints, Size, Lock and Unlock pass straight through and never fail on purpose.
  void StartWriteBack(uint64_t offset, uint64_t length) override {
    base_->StartWriteBack(offset, length);
  }
  Status Truncate(uint64_t size) override {
    if (fs_->ShouldFail(FaultyFileSystem::kTruncate)) {
      return Status::IOError("injected truncate failure");
    }
    return base_->Truncate(size);
  }
  Status Size(uint64_t* size) override { return base_->Size(size); }
  Status Lock(uint64_t offset, uint64_t length, bool exclusive) override {
    return base_->Lock(offset, length, exclusive);
  }
  Status Unlock(uint64_t offset, uint64_t length) override {
    return base_->Unlock(offset, length);
  }

 private:
  FaultyFileSystem* fs_;
  std::unique_ptr<File> base_;
};

}  // namespace

void FaultyFileSystem::Arm(unsigned ops, int n, bool sticky) {
  ops_ = ops;
  n_ = n;
  sticky_ = sticky;
  count_ = 0;
  // count and fired restart, so a new Arm counts from here.
  fired_ = false;
}

// Only the kinds are cleared; count() and fired() keep their values for the test to read.
void FaultyFileSystem::Disarm() { ops_ = 0; }

bool FaultyFileSystem::ShouldFail(Op op) {
  // Operations of unarmed kinds are not counted. Arm(kWrite, 3) fails only the third write; with
  // sticky, the third and every later write fail. Because count reaches 1 on the first operation,
  // n = 0 never fires without sticky and fires on every armed operation with it.
  if ((ops_ & op) == 0) return false;
  ++count_;
  if (count_ == n_ || (sticky_ && count_ > n_)) {
    fired_ = true;
    return true;
  }
  return false;
}

Status FaultyFileSystem::Open(const std::string& path, OpenMode mode,
                              std::unique_ptr<File>* file) {
  // Checked before the base is touched, so a failed Open opens nothing and a kCreate open
  // truncates nothing.
  if (ShouldFail(kOpen)) return Status::IOError("injected open failure");
  std::unique_ptr<File> base;
  DBE_RETURN_IF_ERROR(base_->Open(path, mode, &base));
  *file = std::make_unique<FaultyFile>(this, std::move(base));
  return Status::OK();
}

Status FaultyFileSystem::Remove(const std::string& path) {
  if (ShouldFail(kRemove)) return Status::IOError("injected remove failure");
  return base_->Remove(path);
}

Status FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  if (ShouldFail(kRename)) return Status::IOError("injected rename failure");
  return base_->Rename(from, to);
}

Status FaultyFileSystem::SyncDir(const std::string& dir) {
  // SyncDir shares the kSync kind with File::Sync, so both advance the same count.
  if (ShouldFail(kSync)) return Status::IOError("injected sync failure");
  return base_->SyncDir(dir);
}

}  // namespace dbe
