// BufferedFile: the block layer between the table code and a File.
//
// Reads go through one read-ahead window, so that a table read record by record costs one
// system call per window rather than one per record. Only a read that goes on from the window
// fills a whole window; any other (a seek's record, a jump) reads just the 4 KiB-aligned blocks
// that hold it, so that a random read costs about one record's read. With buffering on, writes
// that follow each other (a bulk append) collect in one write-behind run and reach the File when
// the run is full, when a write lands elsewhere, and on Flush(); a long run then starts on its
// way to the device (File::StartWriteBack), so that the final sync has little left to wait for.
// Memory is bounded by the two buffers whatever the file's size. A write failure found while
// writing the run is returned by the call that caused the flush; the run is dropped then. Does
// not own the File. Thread-compatible.
#ifndef ENGINE_SRC_BUFFERED_FILE_H_
#define ENGINE_SRC_BUFFERED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "file.h"
#include "status.h"

namespace dbe {

class BufferedFile {
 public:
  static constexpr size_t kReadWindow = 64 * 1024;
  static constexpr size_t kRandomBlock = 4096;
  static constexpr size_t kWriteRun = 1024 * 1024;

  explicit BufferedFile(File* file) : file_(file) {}
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  File* file() const { return file_; }

  // Reads up to n bytes; *got as File::Read. Sees every byte written through this object.
  Status Read(uint64_t offset, size_t n, uint8_t* dst, size_t* got);
  // Reads exactly n bytes; Corrupt when the file ends before.
  Status ReadExact(uint64_t offset, size_t n, uint8_t* dst) {
    if (InWindow(offset, n) && !InRun(offset, n)) {
      std::memcpy(dst, window_.data() + (offset - read_start_), n);
      return Status::OK();
    }
    return ReadExactSlow(offset, n, dst);
  }
  // Writes n bytes: at once when buffering is off, else into the write-behind run.
  Status Write(uint64_t offset, const uint8_t* src, size_t n) {
    if (buffering_ && run_len_ > 0 && offset >= write_start_ && offset <= write_start_ + run_len_ &&
        offset + n - write_start_ <= kWriteRun && !TouchesWindow(offset, n)) {
      const size_t at = static_cast<size_t>(offset - write_start_);
      std::memcpy(run_.get() + at, src, n);
      if (at + n > run_len_) run_len_ = at + n;
      return Status::OK();
    }
    return WriteSlow(offset, src, n);
  }
  // Writes the run to the File. The run is empty afterwards, also on failure.
  Status Flush();
  // Turning buffering off flushes first.
  Status SetBuffering(bool on);
  bool buffering() const { return buffering_; }
  // Forgets the read-ahead window (another process may have changed the file).
  void DropReadCache() { read_len_ = 0; }
  // The file's size including buffered bytes past its end.
  Status Size(uint64_t* size);
  // Flushes, then cuts the file.
  Status Truncate(uint64_t size);
  // Flushes, then makes the file durable.
  Status Sync();

 private:
  bool InWindow(uint64_t offset, size_t n) const {
    return read_len_ > 0 && offset >= read_start_ && offset + n <= read_start_ + read_len_;
  }
  bool TouchesWindow(uint64_t offset, size_t n) const {
    return read_len_ > 0 && offset < read_start_ + read_len_ && read_start_ < offset + n;
  }
  bool InRun(uint64_t offset, size_t n) const {
    return run_len_ > 0 && offset < write_start_ + run_len_ && write_start_ < offset + n;
  }
  Status ReadExactSlow(uint64_t offset, size_t n, uint8_t* dst);
  Status WriteSlow(uint64_t offset, const uint8_t* src, size_t n);

  File* file_;
  bool buffering_ = false;
  uint64_t write_start_ = 0;
  std::unique_ptr<uint8_t[]> run_;  // kWriteRun bytes once buffering wrote something
  size_t run_len_ = 0;
  uint64_t read_start_ = 0;
  size_t read_len_ = 0;
  std::vector<uint8_t> window_;
};

}  // namespace dbe

#endif  // ENGINE_SRC_BUFFERED_FILE_H_
