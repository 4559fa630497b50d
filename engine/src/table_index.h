// TableIndex: the production index (.MDX) of one open table, as the table code sees it.
//
// The table owns its TableIndex and calls it at fixed moments so that every tag stays in step
// with the records:
//   append:  record bytes written past the old end  -> Insert()  -> Commit() -> header count
//   change:  Replace() (old and new bytes) -> Commit() -> record bytes written
//   zap/pack: records rewritten -> Rebuild()
// If the table's own write after a Commit() fails, it calls Undo(), which restores the index to
// the state before that Commit(), in memory and in the file. A failed Insert/Replace/Commit
// leaves the index as it was at the previous Commit(). With write buffering on, Commit() keeps
// changes in memory (bounded) and Flush() writes them; the table flushes its records first.
// Tags are owned by the index and live until Close(). Thread-compatible.
#ifndef ENGINE_SRC_TABLE_INDEX_H_
#define ENGINE_SRC_TABLE_INDEX_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "file.h"
#include "record_layout.h"
#include "status.h"

namespace dbe {

// The records of a table, read by the index for a rebuild or a check.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual uint32_t RecordCount() const = 0;
  // Reads record recno (1-based) into buf, which holds the layout's record_length bytes.
  virtual Status ReadRecord(uint32_t recno, uint8_t* buf) = 0;
};

class IndexTag;  // one tag; opaque outside the index code

class TableIndex {
 public:
  virtual ~TableIndex() = default;

  // Opens the production index at path for a table of the given layout. Fails (Corrupt or
  // NotSupported) when the file is damaged or a tag's expression cannot be evaluated for this
  // layout; the table must then not open. The stored table name inside is not checked.
  static Status Open(FileSystem* fs, const std::string& path, const RecordLayout& layout,
                     bool writable, std::unique_ptr<TableIndex>* index);

  // The tag of that name, any letter case; nullptr when there is none.
  virtual IndexTag* FindTag(std::string_view name) = 0;

  // Keeping in step.
  virtual Status Insert(uint32_t recno, const uint8_t* record) = 0;
  virtual Status Replace(uint32_t recno, const uint8_t* old_record,
                         const uint8_t* new_record) = 0;
  // Lays every tag out anew from records and writes it (its own Commit). Because the records
  // have already changed, a failed write keeps the new layout in memory to be written by the
  // next Flush() or Close() instead of going back to the old one; a rebuild is never undone.
  virtual Status Rebuild(RecordSource* records) = 0;
  // *any: some tag's header says that the tag holds keys.
  virtual Status HoldsKeys(bool* any) = 0;
  virtual Status Commit() = 0;
  virtual Status Undo() = 0;
  virtual void SetWriteBuffering(bool on) = 0;
  virtual Status Flush() = 0;
  virtual Status Sync() = 0;
  // Writes what is still buffered; afterwards the file is complete. Idempotent. trim: also cut
  // blocks of undone changes off the file's end; only for a caller that alone may write the
  // file (another process may be growing it).
  virtual Status Close(bool trim = true) = 0;

  // Another process may have changed the file: compares the file header (page count, update date,
  // change stamp) with the cached one and, when they differ, drops every cached page and rereads
  // the header and tag table. Also begins a new write session: its first change adds one to the
  // change stamp. Called with the table's write lock just taken, or its read lock; does nothing
  // while changes of ours are still unwritten (the lock has been held since they were made).
  virtual Status Refresh() = 0;
  // A read without the lock: *fresh when the cached pages match the file's header, and then,
  // until EndCachedRead, reads use only pages already in memory (a snapshot as of that check,
  // whatever a writer does meanwhile) and fail on any other. EndCachedRead: true when the read
  // found every page it needed in memory, so that its result stands.
  virtual Status BeginCachedRead(bool* fresh) = 0;
  virtual bool EndCachedRead() = 0;

  // Gives the index read access to the table's records (not owned; nullptr to detach). With it,
  // a unique tag whose entry for a key leaves that key (changed or filtered out) takes the next
  // record with that key, so that every unique tag keeps the first record of each key; without
  // it, such a key stays out of the tag until the next Rebuild. Records are read as the table
  // holds them before the change that Replace describes.
  virtual void SetRecordSource(RecordSource* records) { (void)records; }

  // Order of a tag. Each gives the record number through *recno, or 0 when there is none.
  // Seek: the first record (lowest record number among equal keys) whose key equals the search
  // text as the tag's type reads it (see d4seek); NotFound when none does.
  virtual Status Seek(IndexTag* tag, std::string_view key, uint32_t* recno) = 0;
  virtual Status First(IndexTag* tag, uint32_t* recno) = 0;
  // The record after (recno, record) in the tag's order.
  virtual Status Next(IndexTag* tag, uint32_t recno, const uint8_t* record, uint32_t* next) = 0;
};

}  // namespace dbe

#endif  // ENGINE_SRC_TABLE_INDEX_H_
