#include "buffered_file.h"

#include <algorithm>
#include <cstring>

namespace dbe {

Status BufferedFile::Read(uint64_t offset, size_t n, uint8_t* dst, size_t* got) {
  if (InRun(offset, n)) DBE_RETURN_IF_ERROR(Flush());
  if (InWindow(offset, n)) {
    std::memcpy(dst, window_.data() + (offset - read_start_), n);
    *got = n;
    return Status::OK();
  }
  if (n >= kReadWindow) return file_->Read(offset, n, dst, got);
  if (window_.size() != kReadWindow) window_.resize(kReadWindow);
  // A read that goes on from the window is part of a scan and gets a whole window; any other
  // (a seek, a jump) only the aligned blocks that hold it.
  const bool scanning = read_len_ > 0 && offset >= read_start_ && offset <= read_start_ + read_len_;
  uint64_t start = offset;
  size_t len = kReadWindow;
  if (!scanning) {
    start = offset / kRandomBlock * kRandomBlock;
    uint64_t end = (offset + n + kRandomBlock - 1) / kRandomBlock * kRandomBlock;
    len = static_cast<size_t>(std::min<uint64_t>(end - start, kReadWindow));
    if (offset + n > start + len) start = offset;  // never more than one window
  }
  read_len_ = 0;
  size_t filled = 0;
  DBE_RETURN_IF_ERROR(file_->Read(start, len, window_.data(), &filled));
  read_start_ = start;
  read_len_ = filled;
  size_t skip = static_cast<size_t>(offset - start);
  size_t take = filled > skip ? std::min(n, filled - skip) : 0;
  std::memcpy(dst, window_.data() + skip, take);
  *got = take;
  return Status::OK();
}

Status BufferedFile::ReadExactSlow(uint64_t offset, size_t n, uint8_t* dst) {
  size_t got = 0;
  DBE_RETURN_IF_ERROR(Read(offset, n, dst, &got));
  if (got != n) return Status::Corrupt("file ends early");
  return Status::OK();
}

Status BufferedFile::WriteSlow(uint64_t offset, const uint8_t* src, size_t n) {
  if (TouchesWindow(offset, n)) read_len_ = 0;
  if (!buffering_) return file_->Write(offset, src, n);
  uint64_t run_end = write_start_ + run_len_;
  if (run_len_ > 0 && offset >= write_start_ && offset <= run_end &&
      offset + n - write_start_ <= kWriteRun) {
    size_t at = static_cast<size_t>(offset - write_start_);
    std::memcpy(run_.get() + at, src, n);
    if (at + n > run_len_) run_len_ = at + n;
    return Status::OK();
  }
  DBE_RETURN_IF_ERROR(Flush());
  if (n > kWriteRun) return file_->Write(offset, src, n);
  if (!run_) run_ = std::make_unique_for_overwrite<uint8_t[]>(kWriteRun);
  write_start_ = offset;
  std::memcpy(run_.get(), src, n);
  run_len_ = n;
  return Status::OK();
}

Status BufferedFile::Flush() {
  if (run_len_ == 0) return Status::OK();
  Status s = file_->Write(write_start_, run_.get(), run_len_);
  // A run this long is part of a bulk write: its way to the device starts now, while the writer
  // goes on, instead of all at the final sync.
  if (s.ok() && run_len_ >= kWriteRun / 2) file_->StartWriteBack(write_start_, run_len_);
  run_len_ = 0;
  return s;
}

Status BufferedFile::SetBuffering(bool on) {
  Status s;
  if (!on) s = Flush();
  buffering_ = on;
  return s;
}

Status BufferedFile::Size(uint64_t* size) {
  DBE_RETURN_IF_ERROR(file_->Size(size));
  if (run_len_ > 0) *size = std::max<uint64_t>(*size, write_start_ + run_len_);
  return Status::OK();
}

Status BufferedFile::Truncate(uint64_t size) {
  DBE_RETURN_IF_ERROR(Flush());
  read_len_ = 0;
  return file_->Truncate(size);
}

Status BufferedFile::Sync() {
  DBE_RETURN_IF_ERROR(Flush());
  return file_->Sync();
}

}  // namespace dbe
