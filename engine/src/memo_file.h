// MemoFile: the .DBT memo file of a table, in dBASE III or dBASE IV style.
//
// A memo field of a record holds the number of the first block of its value. Values are read
// bounded by the file's real size (a stored length is checked before anything is allocated) and
// new values are always appended at the end; freed blocks are never reused. With buffering on,
// appended blocks collect in the block layer and the header's next-free number is written on
// Flush(). Thread-compatible.
//
// dBASE III (block size 512):          dBASE IV header (block 0):
//   block 0: off 0 u32 next free block    off 0  u32 next free block
//   a value: its bytes, then 1A 1A        off 8  8   table base name, 0x00-padded
//                                         off 18 2   bytes 02 01
//                                         off 20 u16 block size
//                                       dBASE IV value (first block):
//                                         off 0  4   FF FF 08 00
//                                         off 4  u32 length including these 8 bytes
//                                         off 8      the bytes, through following blocks
#ifndef ENGINE_SRC_MEMO_FILE_H_
#define ENGINE_SRC_MEMO_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "buffered_file.h"
#include "file.h"
#include "status.h"
#include "table_locks.h"

namespace dbe {

enum class MemoStyle { kDbase3, kDbase4 };

class MemoFile {
 public:
  static constexpr size_t kNextFree = 0;
  static constexpr size_t kBaseName = 8;
  static constexpr size_t kVersionBytes = 18;
  static constexpr size_t kBlockSize = 20;
  static constexpr size_t kHeaderBytes = 24;
  static constexpr uint32_t kDbase3BlockSize = 512;
  static constexpr size_t kValueHeader = 8;

  // Opens an existing memo file. Corrupt when its header is unusable.
  static Status Open(FileSystem* fs, const std::string& path, MemoStyle style, bool writable,
                     const LockPolicy& policy, std::unique_ptr<MemoFile>* memo);
  // Creates an empty memo file (block 0 only). block_size is used for dBASE IV style.
  static Status Create(FileSystem* fs, const std::string& path, MemoStyle style,
                       uint32_t block_size, std::string_view base_name);

  ~MemoFile();
  MemoFile(const MemoFile&) = delete;
  MemoFile& operator=(const MemoFile&) = delete;

  MemoStyle style() const { return style_; }
  uint32_t block_size() const { return block_size_; }
  File* file() const { return file_.get(); }

  // The value that starts at block. Corrupt when block or the stored length lies outside the
  // file.
  Status Read(uint32_t block, std::string* value);
  // Appends a value; *block receives its first block number. For dBASE III style the value must
  // not hold 0x1A (InvalidArgument).
  Status Append(std::string_view value, uint32_t* block);
  // Empties the file to its header.
  Status Reset();
  Status SetBuffering(bool on);
  // Writes buffered blocks, then the header; releases the append lock held while buffering.
  Status Flush();
  Status Sync();

 private:
  MemoFile(std::unique_ptr<File> file, MemoStyle style, uint32_t block_size, LockPolicy policy);
  Status ReadNextFree(uint32_t* next);
  Status WriteNextFree(uint32_t next);

  std::unique_ptr<File> file_;
  BufferedFile io_;
  MemoStyle style_;
  uint32_t block_size_;
  LockPolicy policy_;
  ScopedLock append_lock_;
  bool header_pending_ = false;  // next_free_ not yet written (buffering)
  uint32_t next_free_ = 0;
};

}  // namespace dbe

#endif  // ENGINE_SRC_MEMO_FILE_H_
