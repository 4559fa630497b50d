// PageCache: the only door between the index's B-trees and its file.
//
// Holds blocks of the .MDX in memory by page number: page 0 stands for the whole 2048-byte file
// header (pages 0-3), any other page for one block of block_bytes. Changes are grouped: every
// block changed since the last Commit() has its before-image kept, so that a failed change can be
// rolled back in memory (Rollback) and a committed one undone in memory and in the file (Undo).
// Commit() writes the changed blocks at once, or, with buffering on, keeps them in memory until
// Flush() or until more than a bounded amount is waiting. A failed write inside Commit() writes
// the before-images of what it had already written and leaves the cache as it was before the
// change. Clean blocks are dropped when the cache grows past its bound. Thread-compatible.
#ifndef ENGINE_SRC_INDEX_PAGE_CACHE_H_
#define ENGINE_SRC_INDEX_PAGE_CACHE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "file.h"
#include "status.h"

namespace dbe::mdx {

class PageCache {
 public:
  // Bounds: dirty blocks waiting with buffering on, and blocks held in all.
  static constexpr size_t kMaxDirtyBytes = size_t{64} << 20;
  static constexpr size_t kMaxCachedBytes = size_t{256} << 20;

  // file is not owned and must outlive the cache.
  PageCache(File* file, uint32_t block_bytes, bool writable);
  ~PageCache();

  uint32_t block_bytes() const { return block_bytes_; }
  uint32_t SizeOf(uint32_t page) const;

  // The bytes of a page, read from the file when not cached. The pointer stays valid until the
  // next call that changes the cache (Write, Fresh, Commit, Rollback, Undo, Flush).
  // REQUIRES: page is 0 or >= 4 and lies inside the file (the caller checks page numbers).
  Status Read(uint32_t page, const uint8_t** data);
  // The bytes of a page for changing them; its before-image is kept for this change.
  Status Write(uint32_t page, uint8_t** data);
  // A block newly allocated at or past the end of the file: zero-filled, part of this change.
  Status Fresh(uint32_t page, uint8_t** data);

  // Ends the current change (see the class comment). On a failed write the change is rolled
  // back; with keep_on_failure it stays in memory instead, still to be written by the next
  // Commit, Flush or Undo-free close (for changes that follow a change already made elsewhere),
  // and cannot be undone.
  Status Commit(bool keep_on_failure = false);
  // Drops every change since the last Commit (memory only: nothing of it was written).
  void Rollback();
  // Restores the state before the last Commit, in memory and (unless buffering) in the file.
  Status Undo();
  // Forgets the before-images of the last Commit (nothing left to undo).
  void ForgetUndo() { last_.clear(); }

  // The cached bytes of a page, or nullptr when the page is not in memory.
  const uint8_t* Peek(uint32_t page) const {
    const size_t c = page >> kChunkBits;
    return c < chunks_.size() && chunks_[c] ? chunks_[c]->ptrs[page & kChunkMask] : nullptr;
  }
  // With cached_only on, Read serves only pages already in memory: any other gives Locked and
  // is remembered (missed()), so that a read made without the file's lock loads nothing that a
  // writer may be changing. Turning it off forgets the miss.
  void SetCachedOnly(bool on) {
    cached_only_ = on;
    missed_ = false;
  }
  bool missed() const { return missed_; }
  // Forgets every cached page and every before-image (the file changed under us).
  // REQUIRES: !HasDirty() && !InChange().
  void Clear();

  // Drops clean pages outside the current change while more than max_bytes are held.
  void Trim(size_t max_bytes) { Evict(max_bytes); }
  size_t dirty_bytes() const { return dirty_bytes_; }

  void SetBuffering(bool on) { buffering_ = on; }
  Status Flush();
  bool HasDirty() const { return dirty_count_ > 0; }
  bool InChange() const { return !txn_.empty(); }
  // Bumped on every change to the cached bytes; a cursor compares it to know it is still valid.
  uint64_t generation() const { return generation_; }

 private:
  struct Entry {
    std::unique_ptr<uint8_t[]> data;
    bool dirty = false;
    uint64_t txn = 0;  // id of the change that captured its before-image
  };
  struct Before {
    uint32_t page;
    std::unique_ptr<uint8_t[]> data;  // null: the block was new in that change
    bool was_dirty;
  };

  Entry* Slot(uint32_t page);
  Status Load(uint32_t page, Entry* e);
  void MarkDirty(Entry* e);
  void MarkClean(Entry* e);
  // Writes every dirty page, coalescing neighbours; *written receives the pages written.
  Status WriteDirty(std::vector<uint32_t>* written);
  void RestoreBefore(std::vector<Before>* befores, const std::vector<uint32_t>* written,
                     bool write_back, Status* write_status);
  void Evict(size_t max_bytes = kMaxCachedBytes);
  std::unique_ptr<uint8_t[]> NewBuffer(uint32_t size);

  File* file_;
  uint32_t block_bytes_;
  bool writable_;
  bool buffering_ = false;
  bool cached_only_ = false;
  bool missed_ = false;
  // The pages' entries in chunks of kChunkPages consecutive pages, made when first used: a page
  // far into a large file costs one chunk, not a table of every page before it.
  static constexpr uint32_t kChunkBits = 10;
  static constexpr uint32_t kChunkPages = uint32_t{1} << kChunkBits;
  static constexpr uint32_t kChunkMask = kChunkPages - 1;
  struct Chunk {
    Entry entries[kChunkPages];
    uint8_t* ptrs[kChunkPages] = {};  // entries[i].data.get(), compact for lookups
  };
  std::vector<std::unique_ptr<Chunk>> chunks_;
  void SyncPtr(uint32_t page);
  size_t cached_bytes_ = 0;
  size_t dirty_count_ = 0;
  size_t dirty_bytes_ = 0;
  uint64_t txn_id_ = 1;
  uint64_t generation_ = 0;
  std::vector<Before> txn_;
  std::vector<Before> last_;
  std::vector<std::unique_ptr<uint8_t[]>> spare_;  // recycled block buffers
};

}  // namespace dbe::mdx

#endif  // ENGINE_SRC_INDEX_PAGE_CACHE_H_
