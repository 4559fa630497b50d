// The block layer's reads: every read returns the file's bytes, a jump reads only the aligned
// 4 KiB blocks that hold it, and a read that goes on from the window reads a whole window.
#include <gtest/gtest.h>

#include <vector>

#include "buffered_file.h"
#include "file.h"

namespace dbe::testing {
namespace {

// A file that remembers the length of every read asked of it.
class CountingFile : public File {
 public:
  explicit CountingFile(std::unique_ptr<File> base) : base_(std::move(base)) {}
  Status Read(uint64_t offset, size_t n, uint8_t* dst, size_t* got) override {
    reads.push_back(n);
    return base_->Read(offset, n, dst, got);
  }
  Status Write(uint64_t offset, const uint8_t* src, size_t n) override {
    return base_->Write(offset, src, n);
  }
  Status Sync() override { return base_->Sync(); }
  Status Truncate(uint64_t size) override { return base_->Truncate(size); }
  Status Size(uint64_t* size) override { return base_->Size(size); }
  Status Lock(uint64_t offset, uint64_t length, bool exclusive) override {
    return base_->Lock(offset, length, exclusive);
  }
  Status Unlock(uint64_t offset, uint64_t length) override { return base_->Unlock(offset, length); }
  std::vector<size_t> reads;

 private:
  std::unique_ptr<File> base_;
};

TEST(BufferedFileRead, JumpsReadSmallBlocksScansReadWindows) {
  MemoryFileSystem fs;
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  fs.SetContents("f", bytes);
  std::unique_ptr<File> base;
  ASSERT_TRUE(fs.Open("f", OpenMode::kReadOnly, &base).ok());
  CountingFile file(std::move(base));
  BufferedFile io(&file);
  struct Case {
    uint64_t offset;
    size_t n;
    size_t asked;  // bytes asked of the file (0: served from the window)
  } cases[] = {
      {200000, 50, 4096},           // a jump: its block
      {200050, 50, 0},              // inside that block
      {200690, 50, 65536},          // goes on past the block: a scan, a whole window
      {200740, 4000, 0},            // inside the window
      {10, 100, 4096},              // back to the start: a jump again
      {4090, 20, 65536},            // across the block's end: a scan
      {150000, 9000, 12288},        // a jump over three blocks
      {299990, 50, 4096},           // at the end: fewer bytes than asked
      {BufferedFile::kReadWindow * 2 + 1, BufferedFile::kReadWindow, BufferedFile::kReadWindow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    file.reads.clear();
    std::vector<uint8_t> got(c.n);
    size_t n = 0;
    ASSERT_TRUE(io.Read(c.offset, c.n, got.data(), &n).ok());
    size_t want = std::min<size_t>(c.n, bytes.size() - c.offset);
    ASSERT_EQ(n, want);
    EXPECT_EQ(std::string(got.begin(), got.begin() + n), bytes.substr(c.offset, want));
    EXPECT_EQ(file.reads, c.asked ? std::vector<size_t>{c.asked} : std::vector<size_t>{});
  }
}

}  // namespace
}  // namespace dbe::testing
