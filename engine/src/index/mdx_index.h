// MdxIndex: the production index of one open table, over a PageCache of its .MDX file.
//
// Each tag is a B+-tree of fixed-length keys (see mdx_format.h). Tags are compiled at open from
// the tag headers (key and FOR expressions) without reading any tree node, so opening costs the
// same whatever the table's size. Every page number, count and length read from the file is
// checked before use; a damaged tree gives Corrupt, never a crash or an endless walk.
// Thread-compatible: one thread at a time, like the table that owns it.
#ifndef ENGINE_SRC_INDEX_MDX_INDEX_H_
#define ENGINE_SRC_INDEX_MDX_INDEX_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file.h"
#include "index/expression.h"
#include "index/mdx_format.h"
#include "index/page_cache.h"
#include "record_layout.h"
#include "status.h"
#include "table_index.h"

namespace dbe {

namespace mdx {
constexpr int kMaxDepth = 32;

// A position in a tag: the node and entry index at each level, root first.
struct Path {
  int depth = 0;
  uint32_t page[kMaxDepth] = {};
  uint32_t idx[kMaxDepth] = {};
};
}  // namespace mdx

// The entries of appended records that wait for a tag's tree (item layout: record number, key):
// bytes that grow by a whole entry at a time without being cleared first, since the caller
// writes every byte of it.
class PendingEntries {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  void clear() { size_ = 0; }
  void Truncate(size_t n) { size_ = std::min(size_, n); }
  uint8_t* Extend(size_t n) {
    if (n > capacity_ - size_) Grow(size_ + n);
    uint8_t* at = data_.get() + size_;
    size_ += n;
    return at;
  }

 private:
  void Grow(size_t need);
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0, capacity_ = 0;
};

class IndexTag {
 public:
  std::string name;
  uint32_t slot = 0;  // 0-based
  uint32_t header_page = 0;
  mdx::TagHeader header;  // fixed attributes; root, size and flags live in the header block
  uint8_t key_format = mdx::kFlagData;
  std::unique_ptr<expr::Expression> key_expr;
  std::unique_ptr<expr::Expression> for_expr;
  bool touched = false;  // change counter already bumped in this session

  // Entries of appended records (item layout: record number, key) not yet in the tree; only
  // with write buffering on. Every read of the tree applies them first.
  PendingEntries pending;

  // Walking state of First/Seek/Next, valid while the cache generation is unchanged.
  mdx::Path cursor;
  uint64_t cursor_generation = ~uint64_t{0};

  uint32_t key_length() const { return header.key_length; }
  uint32_t item_length() const { return header.item_length; }
  uint32_t capacity = 0;  // entries that fit a node
};

class MdxIndex : public TableIndex {
 public:
  ~MdxIndex() override;

  static Status OpenIndex(FileSystem* fs, const std::string& path, const RecordLayout& layout,
                          bool writable, std::unique_ptr<MdxIndex>* out);

  IndexTag* FindTag(std::string_view name) override;
  Status Insert(uint32_t recno, const uint8_t* record) override;
  Status Replace(uint32_t recno, const uint8_t* old_record, const uint8_t* new_record) override;
  Status Rebuild(RecordSource* records) override;
  Status HoldsKeys(bool* any) override;
  Status Commit() override;
  Status Undo() override;
  void SetWriteBuffering(bool on) override;
  Status Flush() override;
  Status Sync() override;
  Status Close(bool trim = true) override;
  Status Refresh() override;
  Status BeginCachedRead(bool* fresh) override;
  bool EndCachedRead() override;
  void SetRecordSource(RecordSource* records) override { records_ = records; }
  Status Seek(IndexTag* tag, std::string_view key, uint32_t* recno) override;
  Status First(IndexTag* tag, uint32_t* recno) override;
  Status Next(IndexTag* tag, uint32_t recno, const uint8_t* record, uint32_t* next) override;

  Status Verify(IndexTag* tag, RecordSource* records);
  const std::vector<std::unique_ptr<IndexTag>>& tags() const { return tags_; }

 private:
  MdxIndex() = default;

  // Keys.
  int Compare(const IndexTag& t, const uint8_t* a, const uint8_t* b) const;
  // A prefix of a key's place in the tag's order: prefix(a) < prefix(b) only when a sorts before
  // b; equal prefixes say nothing.
  uint64_t SortPrefix(const IndexTag& t, const uint8_t* key) const;
  // Eight bytes of a character key from offset on, as an order-keeping number.
  uint64_t CharPrefix(const IndexTag& t, const uint8_t* key, uint32_t offset) const;
  // True when equal prefixes mean equal keys.
  bool PrefixIsKey(const IndexTag& t) const;
  void MakeKey(const IndexTag& t, const uint8_t* record, uint32_t recno, uint8_t* key) const;
  bool Passes(const IndexTag& t, const uint8_t* record, uint32_t recno) const;

  // Header fields through the cache.
  // Pages in the file, as header offset 32 says (kept in step with page 0 of the cache).
  Status FilePages(uint32_t* pages);
  void SetFilePages(uint8_t* page0, uint32_t pages);
  Status TagRoot(const IndexTag& t, uint32_t* root);
  Status CheckPage(uint32_t page);
  Status Touch(IndexTag* t);
  Status Allocate(IndexTag* t, uint32_t* page, uint8_t** data);
  Status NewBlock(uint32_t page, uint32_t old_pages, uint8_t** data);
  Status RefreshTagPages();

  // Tree reading.
  Status ReadNode(const IndexTag& t, uint32_t page, const uint8_t** d, uint32_t* n, bool* leaf);
  enum class Mode { kFirstGE, kFirstGT, kLeftmost };
  Status Descend(IndexTag* t, const uint8_t* key, Mode mode, mdx::Path* path);
  Status NextLeaf(IndexTag* t, mdx::Path* path, bool* found);
  Status Settle(IndexTag* t, mdx::Path* path, bool* found);
  Status Locate(IndexTag* t, const uint8_t* key, uint32_t recno, mdx::Path* path, bool* exact);
  Status CurrentRecno(IndexTag* t, const mdx::Path& path, uint32_t* recno, const uint8_t** key);

  // Tree changes.
  Status AddKey(IndexTag* t, const uint8_t* key, uint32_t recno, bool appended);
  Status RemoveKey(IndexTag* t, const uint8_t* key, uint32_t recno);
  Status InsertEntry(IndexTag* t, mdx::Path* path, int level, uint32_t idx, uint32_t ptr,
                     const uint8_t* key);
  Status PropagateLastKey(IndexTag* t, const mdx::Path& path, int level, const uint8_t* key);
  Status SetHasKeys(IndexTag* t, bool has);
  Status CollectEntries(IndexTag* t, std::vector<uint8_t>* items, std::vector<uint32_t>* pages,
                        bool strict);
  Status RebuildTagInPlace(IndexTag* t);
  struct BuildResult {
    uint32_t root = 0, first_leaf = 0, last_node = 0, nodes = 0;
  };
  // A tag's entries in the tag's order: each call copies up to `max` of the next ones (item
  // layout) to `out` and returns how many; 0 after the last one.
  using EntryStream = std::function<size_t(uint8_t* out, size_t max)>;
  // Lays a tag's entries out bottom-up (full leaves in order, then the branches above them).
  Status BulkBuild(IndexTag* t, const EntryStream& entries,
                   const std::function<Status(uint32_t*)>& alloc, uint32_t old_pages,
                   BuildResult* out);
  Status BulkBuild(IndexTag* t, const std::vector<uint8_t>& items, size_t count,
                   const std::function<Status(uint32_t*)>& alloc, uint32_t old_pages,
                   BuildResult* out);
  // Writes every tag anew, the way a pack lays out the file: for each tag in slot order its
  // header block, then its nodes from BulkBuild over the entries that entries_of(i) gives
  // (equal keys of a unique tag: the first one only); then the file header and tag table. Dirty
  // blocks are written as they fill (at most kBuildDirtyBytes held). A failed write keeps the
  // rest in memory for the next flush or the close (*complete true); a failure before the layout
  // is complete leaves *complete false.
  Status LayOutTags(const std::function<Status(size_t, EntryStream*)>& entries_of,
                    bool* complete, const std::function<Status()>& stream_status = {});
  // Sorts a tag's items (item layout, record order) into the tag's order, equal keys in record
  // order: order[k].second is the index of the k-th item.
  void SortItems(const IndexTag& t, const uint8_t* base, size_t count,
                 std::vector<std::pair<uint64_t, uint32_t>>* order) const;
  Status RemoveFromUnique(IndexTag* t, const uint8_t* key, uint32_t recno);

  // Batched appends (write buffering on): sorted into the trees at once, committed on their own.
  static constexpr size_t kMaxPending = size_t{1} << 18;
  Status ApplyPending();

  // Bulk load: a buffered append run that began with every tag empty. The batch of each tag is
  // sorted and written as a run to a scratch file next to the index whenever kBulkRunEntries
  // entries wait; the first read, change, flush or close merges each tag's runs and lays the
  // whole file out anew (LayOutTags), as a pack would.
  static constexpr size_t kBulkRunEntries = size_t{1} << 19;
  static constexpr size_t kBuildDirtyBytes = size_t{8} << 20;
  struct Run {
    uint64_t offset = 0;
    uint32_t count = 0;
  };
  Status BeginBulkIfEmpty();
  Status SpillRuns();
  Status FinishBulk();
  void EndBulk();
  std::string SpillPath() const { return path_ + ".run"; }
  bool bulk_ = false;
  std::unique_ptr<File> spill_;
  uint64_t spill_end_ = 0;
  std::vector<std::vector<Run>> runs_;  // per tag
  void TruncatePending(const std::vector<size_t>& sizes);
  // Every tag's batch gone (in the trees, in spilled runs, or replaced by a rebuild).
  void ClearBatches();

  std::string path_;
  FileSystem* fs_ = nullptr;
  std::unique_ptr<File> file_;
  std::unique_ptr<mdx::PageCache> cache_;
  mdx::FileHeader header_;  // fixed attributes (block size); live fields are read from page 0
  RecordLayout layout_;
  bool writable_ = false;
  bool closed_ = false;
  bool header_touched_ = false;
  uint32_t block_pages_ = 2;
  uint32_t pages_ = 0;
  std::vector<std::unique_ptr<IndexTag>> tags_;
  RecordSource* records_ = nullptr;
  bool buffering_ = false;
  size_t pending_entries_ = 0;
  std::vector<size_t> committed_pending_;  // batch sizes at the last Commit
  std::vector<size_t> previous_pending_;   // ... and at the one before (for Undo)
};

}  // namespace dbe

#endif  // ENGINE_SRC_INDEX_MDX_INDEX_H_
