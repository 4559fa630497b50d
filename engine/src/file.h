// File interface: the only door between the engine and the operating system.
//
// Everything the engine stores goes through a FileSystem and the Files it opens. Three
// implementations exist: POSIX files (the product), an in-memory file set, and a wrapper that
// fails the N-th operation of chosen kinds on purpose (tests). Locks are byte-range locks owned
// by the open File: two Files of one path conflict even inside one process, and closing a File
// releases its locks. Thread-compatible: a File is used by one thread at a time.
#ifndef ENGINE_SRC_FILE_H_
#define ENGINE_SRC_FILE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "status.h"

namespace dbe {

enum class OpenMode {
  kReadOnly,   // existing file, reading only
  kReadWrite,  // existing file, reading and writing
  kCreate,     // created empty (an existing file is truncated), reading and writing
};

class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes at offset into dst; *got receives how many were read (fewer only at the
  // end of the file).
  virtual Status Read(uint64_t offset, size_t n, uint8_t* dst, size_t* got) = 0;
  // Writes all n bytes at offset, growing the file as needed.
  virtual Status Write(uint64_t offset, const uint8_t* src, size_t n) = 0;
  // Makes every written byte durable.
  virtual Status Sync() = 0;
  // Asks the system to start writing these bytes to the device now, without waiting, so that a
  // later Sync has less left to wait for. Only a hint: it reports nothing (Sync does), and files
  // that have no device do nothing.
  virtual void StartWriteBack(uint64_t /*offset*/, uint64_t /*length*/) {}
  virtual Status Truncate(uint64_t size) = 0;
  virtual Status Size(uint64_t* size) = 0;
  // Takes a byte-range lock without waiting: Locked when another File holds a conflicting one.
  // A range may lie beyond the end of the file. Exclusive locks need a File opened for writing.
  virtual Status Lock(uint64_t offset, uint64_t length, bool exclusive) = 0;
  virtual Status Unlock(uint64_t offset, uint64_t length) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Status Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) = 0;
  virtual Status Remove(const std::string& path) = 0;
  // Renames from to to in one step, replacing to when it exists.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // Makes the directory's entries (renames, removals, new files) durable.
  virtual Status SyncDir(const std::string& dir) = 0;
  // True when path names an entry that is not a directory.
  virtual bool FileExists(const std::string& path) = 0;
};

// The real file system. Never null; lives for the whole process.
FileSystem* PosixFileSystem();

// The file system the engine opens its files through: POSIX unless a test has set another.
FileSystem* EngineFileSystem();
// REQUIRES: no table is open. nullptr restores the POSIX file system. Not owned.
void SetEngineFileSystemForTesting(FileSystem* fs);

// Files held in memory. Paths are plain keys; there are no directories.
class MemoryFileSystem : public FileSystem {
 public:
  MemoryFileSystem();
  ~MemoryFileSystem() override;
  Status Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override;
  Status Remove(const std::string& path) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status SyncDir(const std::string& dir) override;
  bool FileExists(const std::string& path) override;

  // The bytes of a file; empty when it does not exist.
  std::string Contents(const std::string& path) const;
  void SetContents(const std::string& path, const std::string& bytes);

  struct Node;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Node>> files_;
};

// Wraps another file system and fails chosen operations on purpose. Counting starts at Arm():
// the n-th operation of the armed kinds fails with an I/O error; with sticky, every later one of
// those kinds fails too (a disk that has gone away).
class FaultyFileSystem : public FileSystem {
 public:
  enum Op : unsigned {
    kRead = 1,
    kWrite = 2,
    kSync = 4,
    kTruncate = 8,
    kRename = 16,
    kRemove = 32,
    kOpen = 64,
    kAll = 127,
  };
  explicit FaultyFileSystem(FileSystem* base) : base_(base) {}

  void Arm(unsigned ops, int n, bool sticky = false);
  void Disarm();
  // True once an armed failure has been delivered.
  bool fired() const { return fired_; }
  // Operations of the armed kinds seen since Arm().
  int count() const { return count_; }

  Status Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override;
  Status Remove(const std::string& path) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status SyncDir(const std::string& dir) override;
  bool FileExists(const std::string& path) override { return base_->FileExists(path); }

  // Used by the files it opens: true when this operation must fail.
  bool ShouldFail(Op op);

 private:
  FileSystem* base_;
  unsigned ops_ = 0;
  int n_ = 0;
  int count_ = 0;
  bool sticky_ = false;
  bool fired_ = false;
};

// Reads exactly n bytes at offset; a short read is reported as Corrupt (the file ends early).
Status ReadExact(File* file, uint64_t offset, size_t n, uint8_t* dst);

}  // namespace dbe

#endif  // ENGINE_SRC_FILE_H_
