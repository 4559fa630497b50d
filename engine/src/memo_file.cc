/*
 * Reads, appends and resets values in a block-addressed memo file of the dBASE III or dBASE IV
 * style. Open checks the header's block size and next-free block number; Read finds a value by its
 * block number, by a length header in dBASE IV style or by an end marker in dBASE III style.
 * Append takes the memo lock, rereads next-free, writes the value after the file's last block and
 * then updates the header. With buffering on, the header write and the lock release wait in
 * header_pending_ until Flush, which SetBuffering, Reset and Sync all go through.
 */
#include "memo_file.h"

#include <cstring>
#include <vector>

#include "coding.h"

namespace dbe {

namespace {
constexpr uint8_t kValueSignature[4] = {0xFF, 0xFF, 0x08, 0x00};
constexpr uint8_t kDbase3End = 0x1A;
}  // namespace

MemoFile::MemoFile(std::unique_ptr<File> file, MemoStyle style, uint32_t block_size,
                   LockPolicy policy)
    : file_(std::move(file)),
      io_(file_.get()),
      style_(style),
      block_size_(block_size),
      policy_(policy) {}

MemoFile::~MemoFile() = default;

Status MemoFile::Open(FileSystem* fs, const std::string& path, MemoStyle style, bool writable,
                      const LockPolicy& policy, std::unique_ptr<MemoFile>* memo) {
  std::unique_ptr<File> file;
  DBE_RETURN_IF_ERROR(fs->Open(path, writable ? OpenMode::kReadWrite : OpenMode::kReadOnly, &file));
  uint8_t h[kHeaderBytes];
  Status s = ReadExact(file.get(), 0, sizeof h, h);
  // A short header read is reported as a cut-short header; any other error passes through
  // unchanged.
  if (!s.ok()) return s.IsCorrupt() ? Status::Corrupt(path + ": memo header cut short") : s;
  // A dBASE III file always uses the fixed block size, whatever its header says.
  uint32_t block_size = kDbase3BlockSize;
  if (style == MemoStyle::kDbase4) {
    block_size = GetU16(h + kBlockSize);
    // dBASE IV's SET BLOCKSIZE gives multiples of 512; other writers use smaller sizes.
    if (block_size < 64 || block_size % 64 != 0) {
      return Status::Corrupt(path + ": memo block size out of range");
    }
  }
  uint64_t size = 0;
  DBE_RETURN_IF_ERROR(file->Size(&size));
  uint32_t next = GetU32(h + kNextFree);
  // Block 0 is the header, so no value can go there.
  if (next == 0) return Status::Corrupt(path + ": memo next block is the header");
  memo->reset(new MemoFile(std::move(file), style, block_size, policy));
  (*memo)->next_free_ = next;
  return Status::OK();
}

Status MemoFile::Create(FileSystem* fs, const std::string& path, MemoStyle style,
                        uint32_t block_size, std::string_view base_name) {
  // The block_size argument is ignored for dBASE III.
  if (style == MemoStyle::kDbase3) block_size = kDbase3BlockSize;
  // For example 1024 and 16384 (32 * 512) pass, while 16896 is rejected.
  if (block_size < 512 || block_size % 512 != 0 || block_size > 32 * 512) {
    return Status::InvalidArgument("memo block size must be a multiple of 512 up to 16384");
  }
  std::vector<uint8_t> block(block_size, 0);
  // Next-free 1 puts the first value in the block right after the header.
  PutU32(block.data() + kNextFree, 1);
  if (style == MemoStyle::kDbase4) {
    // At most eight characters are kept; lowercase ASCII is upper-cased by subtracting 32 ('a' 97
    // becomes 'A' 65).
    for (size_t i = 0; i < 8 && i < base_name.size(); ++i) {
      char c = base_name[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      block[kBaseName + i] = static_cast<uint8_t>(c);
    }
    block[kVersionBytes] = 0x02;
    block[kVersionBytes + 1] = 0x01;
    PutU16(block.data() + kBlockSize, static_cast<uint16_t>(block_size));
  }
  std::unique_ptr<File> file;
  DBE_RETURN_IF_ERROR(fs->Open(path, OpenMode::kCreate, &file));
  DBE_RETURN_IF_ERROR(file->Write(0, block.data(), block.size()));
  return file->Sync();
}

Status MemoFile::Read(uint32_t block, std::string* value) {
  value->clear();
  uint64_t size = 0;
  DBE_RETURN_IF_ERROR(io_.Size(&size));
  // Computed in 64 bits, so a large block number times the block size cannot wrap.
  uint64_t start = static_cast<uint64_t>(block) * block_size_;
  if (block == 0 || start >= size) return Status::Corrupt("memo block outside the memo file");
  if (style_ == MemoStyle::kDbase4) {
    uint8_t h[kValueHeader];
    DBE_RETURN_IF_ERROR(io_.ReadExact(start, sizeof h, h));
    if (std::memcmp(h, kValueSignature, 4) != 0) {
      return Status::Corrupt("memo block without value signature");
    }
    uint32_t length = GetU32(h + 4);
    // The stored length counts the value header itself, so a length equal to kValueHeader means an
    // empty value.
    if (length < kValueHeader || start + length > size) {
      return Status::Corrupt("memo length beyond the memo file");
    }
    value->resize(length - kValueHeader);
    if (value->empty()) return Status::OK();
    return io_.ReadExact(start + kValueHeader, value->size(),
                         reinterpret_cast<uint8_t*>(value->data()));
  }
  // dBASE III: the value runs to the first 0x1A. A last value without its marker (a writer
  // stopped before it wrote the marker) ends with the file, as dbfread reads it too.
  std::vector<uint8_t> chunk(kDbase3BlockSize);
  uint64_t at = start;
  // The got == 0 check ends the loop if the file stops short of the size read above.
  while (at < size) {
    size_t got = 0;
    DBE_RETURN_IF_ERROR(io_.Read(at, chunk.size(), chunk.data(), &got));
    if (got == 0) break;
    const void* end = std::memchr(chunk.data(), kDbase3End, got);
    size_t take = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - chunk.data()) : got;
    value->append(reinterpret_cast<const char*>(chunk.data()), take);
    if (end) break;
    at += got;
  }
  return Status::OK();
}

Status MemoFile::ReadNextFree(uint32_t* next) {
  uint8_t b[4];
  DBE_RETURN_IF_ERROR(io_.ReadExact(kNextFree, 4, b));
  *next = GetU32(b);
  if (*next == 0) return Status::Corrupt("memo next block is the header");
  return Status::OK();
}

Status MemoFile::WriteNextFree(uint32_t next) {
  uint8_t b[4];
  PutU32(b, next);
  return io_.Write(kNextFree, b, 4);
}

Status MemoFile::Append(std::string_view value, uint32_t* block) {
  if (style_ == MemoStyle::kDbase3 &&
      value.find(static_cast<char>(kDbase3End)) != std::string_view::npos) {
    return Status::InvalidArgument("a dBASE III memo cannot hold the byte 0x1A");
  }
  // With a buffered append pending, the lock is already held and next_free_ in memory is current,
  // so the header is not reread.
  const bool held = header_pending_;
  if (!held) {
    DBE_RETURN_IF_ERROR(append_lock_.Acquire(file_.get(), kLockMemo, 1, policy_));
    // Dropped so that next-free comes from the file, where another writer may have advanced it.
    io_.DropReadCache();
    Status s = ReadNextFree(&next_free_);
    if (!s.ok()) {
      append_lock_.Release();
      return s;
    }
  }
  // Blocks past the header's next-free number are taken by a writer that crashed before it
  // updated the header; appending after the file's last block never overwrites them. The last
  // block may be partial (infused dbase_83.dbt ends right after its last value). A next-free
  // number past the file's end (a truncated or damaged file) is not followed: the value goes
  // right after the last block, never to an offset the header alone made up.
  uint64_t size = 0;
  DBE_RETURN_IF_ERROR(io_.Size(&size));
  // Rounded up to whole blocks: with 512-byte blocks and a 1300-byte file, the value starts at
  // block 3.
  uint64_t first = (size + block_size_ - 1) / block_size_;
  // dBASE III stores two end markers: a 510-byte value takes 512 bytes, exactly one 512-byte
  // block.
  size_t stored = style_ == MemoStyle::kDbase4 ? value.size() + kValueHeader : value.size() + 2;
  uint64_t used = (stored + block_size_ - 1) / block_size_;
  if (first + used > 0xFFFFFFFFull || value.size() > 0x7FFFFFFFu) {
    if (!held) append_lock_.Release();
    return Status::InvalidArgument("memo file full");
  }
  // Zero-filled, so the unused tail of the last block is written as zeros.
  std::vector<uint8_t> bytes(static_cast<size_t>(used * block_size_), 0);
  if (style_ == MemoStyle::kDbase4) {
    std::memcpy(bytes.data(), kValueSignature, 4);
    PutU32(bytes.data() + 4, static_cast<uint32_t>(stored));
    std::memcpy(bytes.data() + kValueHeader, value.data(), value.size());
  } else {
    std::memcpy(bytes.data(), value.data(), value.size());
    bytes[value.size()] = kDbase3End;
    bytes[value.size() + 1] = kDbase3End;
  }
  Status s = io_.Write(first * block_size_, bytes.data(), bytes.size());
  uint32_t new_next = static_cast<uint32_t>(first + used);
  if (s.ok()) {
    next_free_ = new_next;
    if (io_.buffering()) {
      header_pending_ = true;  // the lock stays held until Flush()
      *block = static_cast<uint32_t>(first);
      return Status::OK();
    }
    // The header moves only after the value is written, so a failed value write leaves next-free
    // unchanged.
    s = WriteNextFree(new_next);
  }
  append_lock_.Release();
  if (s.ok()) *block = static_cast<uint32_t>(first);
  return s;
}

Status MemoFile::Reset() {
  ScopedLock lock;
  // When a buffered append is pending, the memo lock is already held by append_lock_.
  if (!header_pending_) DBE_RETURN_IF_ERROR(lock.Acquire(file_.get(), kLockMemo, 1, policy_));
  DBE_RETURN_IF_ERROR(io_.Flush());
  DBE_RETURN_IF_ERROR(WriteNextFree(1));
  DBE_RETURN_IF_ERROR(io_.Flush());
  next_free_ = 1;
  header_pending_ = false;
  append_lock_.Release();
  // Only the header block is left in the file.
  return io_.Truncate(block_size_);
}

Status MemoFile::SetBuffering(bool on) {
  // Turning buffering off writes any pending header and releases the lock first.
  if (!on) DBE_RETURN_IF_ERROR(Flush());
  return io_.SetBuffering(on);
}

Status MemoFile::Flush() {
  Status s = io_.Flush();
  if (header_pending_) {
    if (s.ok()) s = WriteNextFree(next_free_);
    if (s.ok()) s = io_.Flush();
    // The flag is cleared and the lock released even when a write failed.
    header_pending_ = false;
    append_lock_.Release();
  }
  return s;
}

Status MemoFile::Sync() {
  DBE_RETURN_IF_ERROR(Flush());
  return io_.Sync();
}

}  // namespace dbe
