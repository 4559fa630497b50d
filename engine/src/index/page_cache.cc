/*
 * Keeps blocks of the index file in memory by page number and records, for each change, the bytes
 * every page had before it, so a change can be rolled back in memory or a committed one undone.
 * Read, Write and Fresh all reach a page's Entry through Slot, load it with Load when absent, and
 * publish its pointer with SyncPtr for Peek. Write and Fresh take a before-image once per change
 * id (txn_id_), mark the page dirty and bump generation_. Commit writes dirty pages through
 * WriteDirty and moves the change's before-images to last_ for Undo, while RestoreBefore replays a
 * list of them. The counters cached_bytes_, dirty_count_ and dirty_bytes_ are kept in step by
 * Load, MarkDirty, MarkClean, RestoreBefore and Evict.
 */
#include "index/page_cache.h"

#include <algorithm>
#include <cstring>

#include "index/mdx_format.h"

namespace dbe::mdx {

PageCache::PageCache(File* file, uint32_t block_bytes, bool writable)
    : file_(file), block_bytes_(block_bytes), writable_(writable) {}

PageCache::~PageCache() = default;

uint32_t PageCache::SizeOf(uint32_t page) const {
  // Page 0 covers the whole file header, so it has its own size; every other page is one block.
  return page == 0 ? kHeaderBytes : block_bytes_;
}

std::unique_ptr<uint8_t[]> PageCache::NewBuffer(uint32_t size) {
  // Only block-sized buffers are recycled, since spare_ only ever receives buffers of
  // block_bytes_.
  if (size == block_bytes_ && !spare_.empty()) {
    auto b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }
  return std::unique_ptr<uint8_t[]>(new uint8_t[size]);
}

PageCache::Entry* PageCache::Slot(uint32_t page) {
  // With kChunkBits 10, page 2500 lands in chunk 2, entry 452 (2500 - 2048); chunks below it stay
  // null until used.
  const size_t c = page >> kChunkBits;
  if (c >= chunks_.size()) chunks_.resize(c + 1);
  if (!chunks_[c]) chunks_[c] = std::make_unique<Chunk>();
  return &chunks_[c]->entries[page & kChunkMask];
}

void PageCache::SyncPtr(uint32_t page) {
  Chunk& c = *chunks_[page >> kChunkBits];
  // Must follow every change to an entry's data, or Peek keeps serving the old pointer or nullptr.
  c.ptrs[page & kChunkMask] = c.entries[page & kChunkMask].data.get();
}

Status PageCache::Load(uint32_t page, Entry* e) {
  uint32_t size = SizeOf(page);
  auto buf = NewBuffer(size);
  // On a failed read the entry keeps no data, so the next Read of the page tries the file again.
  Status s = ReadExact(file_, static_cast<uint64_t>(page) * kPageSize, size, buf.get());
  if (!s.ok()) {
    if (size == block_bytes_) spare_.push_back(std::move(buf));
    return s;
  }
  e->data = std::move(buf);
  cached_bytes_ += size;
  return Status::OK();
}

void PageCache::MarkDirty(Entry* e) {
  // Counted only on the clean-to-dirty step, so writing a page twice counts it once.
  if (!e->dirty) {
    e->dirty = true;
    ++dirty_count_;
    dirty_bytes_ += block_bytes_;
  }
}

void PageCache::MarkClean(Entry* e) {
  if (e->dirty) {
    e->dirty = false;
    --dirty_count_;
    dirty_bytes_ -= block_bytes_;
  }
}

Status PageCache::Read(uint32_t page, const uint8_t** data) {
  if (const uint8_t* cached = Peek(page)) {  // the common case, two small arrays
    *data = cached;
    return Status::OK();
  }
  // Checked before Slot, so a miss in cached-only mode creates no chunk and loads nothing.
  if (cached_only_) {
    missed_ = true;
    return Status::Locked("index page not in memory");
  }
  Entry* e = Slot(page);
  if (!e->data) DBE_RETURN_IF_ERROR(Load(page, e));
  SyncPtr(page);
  *data = e->data.get();
  return Status::OK();
}

Status PageCache::Write(uint32_t page, uint8_t** data) {
  if (!writable_) return Status::NotSupported("index opened for reading only");
  Entry* e = Slot(page);
  if (!e->data) DBE_RETURN_IF_ERROR(Load(page, e));
  SyncPtr(page);
  // The before-image is taken only on the first write of a page in this change; later writes reuse
  // it, so a rollback returns to the bytes at the start of the change, and was_dirty remembers
  // whether those bytes were still waiting for the file.
  if (e->txn != txn_id_) {
    uint32_t size = SizeOf(page);
    auto copy = NewBuffer(size);
    std::memcpy(copy.get(), e->data.get(), size);
    txn_.push_back(Before{page, std::move(copy), e->dirty});
    e->txn = txn_id_;
  }
  MarkDirty(e);
  // Bumped even when the caller ends up changing nothing, which makes open cursors re-walk the
  // tree.
  ++generation_;
  *data = e->data.get();
  return Status::OK();
}

Status PageCache::Fresh(uint32_t page, uint8_t** data) {
  if (!writable_) return Status::NotSupported("index opened for reading only");
  Entry* e = Slot(page);
  uint32_t size = SizeOf(page);
  if (e->txn != txn_id_) {
    if (e->data) {  // stale content of a block past the end: keep it as the before-image
      txn_.push_back(Before{page, std::move(e->data), e->dirty});
      cached_bytes_ -= size;
    } else {
      // A null before-image makes RestoreBefore drop the page from the cache.
      txn_.push_back(Before{page, nullptr, false});
    }
    e->txn = txn_id_;
  }
  if (!e->data) {
    e->data = NewBuffer(size);
    cached_bytes_ += size;
  }
  // Cleared every time, since the buffer may be a recycled one or the stale content kept above.
  std::memset(e->data.get(), 0, size);
  SyncPtr(page);
  MarkDirty(e);
  ++generation_;
  *data = e->data.get();
  return Status::OK();
}

Status PageCache::WriteDirty(std::vector<uint32_t>* written) {
  std::vector<uint32_t> pages;
  pages.reserve(dirty_count_);
  // Chunks are scanned in order, so pages come out ascending, which the coalescing below relies
  // on.
  for (size_t c = 0; c < chunks_.size(); ++c) {
    if (!chunks_[c]) continue;
    for (uint32_t i = 0; i < kChunkPages; ++i) {
      if (chunks_[c]->entries[i].dirty) pages.push_back(static_cast<uint32_t>(c << kChunkBits) + i);
    }
  }
  std::vector<uint8_t> run;
  size_t i = 0;
  while (i < pages.size()) {
    // A run of blocks that lie end to end in the file goes out in one write.
    size_t j = i + 1;
    uint64_t end = static_cast<uint64_t>(pages[i]) * kPageSize + SizeOf(pages[i]);
    // A run grows only while the next dirty page starts where the last one ends, up to 256 blocks;
    // if a block spans two pages, dirty pages 8, 10 and 14 give the runs {8, 10} and {14}.
    while (j < pages.size() && static_cast<uint64_t>(pages[j]) * kPageSize == end &&
           j - i < 256) {
      end += SizeOf(pages[j]);
      ++j;
    }
    uint64_t start = static_cast<uint64_t>(pages[i]) * kPageSize;
    Status s;
    if (j == i + 1) {
      s = file_->Write(start, Slot(pages[i])->data.get(), SizeOf(pages[i]));
    } else {
      run.resize(end - start);
      size_t off = 0;
      for (size_t k = i; k < j; ++k) {
        std::memcpy(run.data() + off, Slot(pages[k])->data.get(), SizeOf(pages[k]));
        off += SizeOf(pages[k]);
      }
      s = file_->Write(start, run.data(), run.size());
    }
    // Runs written before the failure are already clean and listed in written, so the caller can
    // put their old bytes back in the file.
    if (!s.ok()) return s;
    for (size_t k = i; k < j; ++k) {
      MarkClean(Slot(pages[k]));
      if (written) written->push_back(pages[k]);
    }
    i = j;
  }
  return Status::OK();
}

void PageCache::RestoreBefore(std::vector<Before>* befores, const std::vector<uint32_t>* written,
                              bool write_back, Status* write_status) {
  // Newest first; txn reset to 0 so the next Write of the page takes a fresh before-image.
  for (auto it = befores->rbegin(); it != befores->rend(); ++it) {
    Entry* e = Slot(it->page);
    uint32_t size = SizeOf(it->page);
    e->txn = 0;
    if (!it->data) {  // a new block simply stops existing
      if (e->data) {
        MarkClean(e);
        if (size == block_bytes_) spare_.push_back(std::move(e->data));
        e->data.reset();
        cached_bytes_ -= size;
      }
      SyncPtr(it->page);
      continue;
    }
    if (e->data) {
      if (size == block_bytes_) spare_.push_back(std::move(e->data));
    } else {
      cached_bytes_ += size;
    }
    e->data = std::move(it->data);
    SyncPtr(it->page);
    bool was_written =
        written && std::find(written->begin(), written->end(), it->page) != written->end();
    // The file must get the restored bytes back when it already holds the newer ones (a
    // partly written change), or on an undo without buffering.
    bool to_file = was_written || (write_back && !buffering_);
    if (!to_file) {
      // Restored bytes stay in memory only: dirty if they were dirty before, or on a buffered
      // undo, where the file still holds the newer bytes until the next flush.
      if (it->was_dirty || write_back) MarkDirty(e); else MarkClean(e);
      continue;
    }
    MarkDirty(e);
    Status s = file_->Write(static_cast<uint64_t>(it->page) * kPageSize, e->data.get(), size);
    // A failed write leaves the page dirty; only the first error is reported.
    if (s.ok()) {
      MarkClean(e);
    } else if (write_status && write_status->ok()) {
      *write_status = s;
    }
  }
  befores->clear();
  ++generation_;
}

Status PageCache::Commit(bool keep_on_failure) {
  if (txn_.empty()) {
    last_.clear();
    return Status::OK();
  }
  // With buffering on, writes wait until more than kMaxDirtyBytes (64 MiB) are dirty.
  if (!buffering_ || dirty_bytes_ > kMaxDirtyBytes) {
    std::vector<uint32_t> written;
    Status s = WriteDirty(&written);
    if (!s.ok()) {
      // The pages stay dirty for a later write, and their before-images are dropped, so this
      // change can no longer be undone.
      if (keep_on_failure) {
        txn_.clear();
        last_.clear();
      } else {
        RestoreBefore(&txn_, &written, false, nullptr);
      }
      ++txn_id_;
      return s;
    }
  }
  // The previous change's before-images are no longer needed once this one becomes the undoable
  // one.
  for (auto& b : last_) {
    if (b.data && SizeOf(b.page) == block_bytes_) spare_.push_back(std::move(b.data));
  }
  last_ = std::move(txn_);
  txn_.clear();
  ++txn_id_;
  // After the id bump every page lies outside the current change, so any clean page can be
  // dropped.
  Evict();
  return Status::OK();
}

void PageCache::Rollback() {
  if (txn_.empty()) return;
  RestoreBefore(&txn_, nullptr, false, nullptr);
  ++txn_id_;
}

Status PageCache::Undo() {
  // The uncommitted change is dropped first, so only committed bytes are restored.
  Rollback();
  if (last_.empty()) return Status::OK();
  Status s;
  RestoreBefore(&last_, nullptr, true, &s);
  ++txn_id_;
  return s;
}

Status PageCache::Flush() {
  if (dirty_count_ == 0) return Status::OK();
  Status s = WriteDirty(nullptr);
  if (s.ok()) Evict();
  return s;
}

void PageCache::Clear() {
  last_.clear();
  chunks_.clear();
  spare_.clear();
  cached_bytes_ = 0;
  dirty_count_ = 0;
  dirty_bytes_ = 0;
  ++txn_id_;
  ++generation_;
}

void PageCache::Evict(size_t max_bytes) {
  // Once past the bound, every clean page outside the current change is dropped, not just enough
  // to get back under it, and the recycled buffers go too.
  if (cached_bytes_ <= max_bytes) return;
  for (size_t c = 0; c < chunks_.size(); ++c) {
    if (!chunks_[c]) continue;
    for (uint32_t i = 0; i < kChunkPages; ++i) {
      Entry& e = chunks_[c]->entries[i];
      if (e.data && !e.dirty && e.txn != txn_id_) {
        cached_bytes_ -= SizeOf(static_cast<uint32_t>(c << kChunkBits) + i);
        e.data.reset();
        chunks_[c]->ptrs[i] = nullptr;
      }
    }
  }
  spare_.clear();
}

}  // namespace dbe::mdx
