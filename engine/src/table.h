// Table: one open dBASE table, its .DBT memo file and its production index.
//
// The table keeps one current record in memory. Field assignments change that copy; the change
// is stored (index first, then the record bytes) when the record pointer moves on or the table
// is closed. Records are reached in physical order, deleted ones included, or in a selected
// tag's order. Writes take the byte-range locks described in table_locks.h; an open table holds
// the shared open marker until it is closed. With write buffering on, appended records collect in
// the block layer and the header's count is written when the buffers are flushed (at the latest
// by Close()); a failure found then is returned by that call and by every later one.
// Thread-compatible: one thread at a time.
#ifndef ENGINE_SRC_TABLE_H_
#define ENGINE_SRC_TABLE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "buffered_file.h"
#include "dbf_format.h"
#include "file.h"
#include "memo_file.h"
#include "record_layout.h"
#include "status.h"
#include "table_index.h"
#include "table_locks.h"

namespace dbe {

struct TableOptions {
  LockPolicy lock;
  bool exclusive = false;  // hold the whole-table lock while open (no other opener)
};

// Result of a move: on a record, or past an end of the table.
enum class Position { kOnRecord, kEnd };

class Table {
 public:
  // Opens the table at path (".DBF"/".dbf" added when the name has no extension), its memo
  // file when it has memo fields, and its production index when the header flags one.
  // Corrupt/NotSupported for damaged files and tables of another family or level, NotFound for
  // a missing table or memo file. A file that cannot be opened for writing opens read-only; so
  // does a table whose production index this build cannot keep up to date.
  static Status Open(FileSystem* fs, const std::string& path, const TableOptions& options,
                     std::unique_ptr<Table>* table);

  ~Table();  // closes, ignoring failures; call Close() to see them
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const RecordLayout& layout() const { return layout_; }
  const std::string& path() const { return path_; }
  bool read_only() const { return read_only_; }
  uint8_t version() const { return header_.version; }
  TableIndex* index() const { return index_.get(); }
  // The records as the index code reads them (for a rebuild or a check). Owned by the table.
  RecordSource* records();

  // Number of records, deleted ones included; rereads the header's count from the file when no
  // header change of ours is pending (another process may have appended).
  Status RecordCount(uint32_t* count);
  uint32_t record_count() const { return count_; }
  // Current record number; 0 when there is none (empty table, past the end).
  uint32_t recno() const { return recno_; }
  // The current record's bytes (record_length); valid while on a record or appending.
  const uint8_t* record() const { return record_.data(); }
  bool has_record() const { return recno_ != 0 || appending_; }

  // Moves: each first stores a pending change. In the selected tag's order when one is selected.
  Status Top(Position* where);
  Status Skip(int n, Position* where);
  Status Go(uint32_t recno);
  Status SelectTag(IndexTag* tag);  // nullptr: physical order
  // Positions on the record the selected tag finds for key: NotFound when none.
  Status Seek(std::string_view key);

  bool Deleted() const { return has_record() && record_[0] == kRecordDeleted; }
  Status SetDeleted(bool deleted);

  // Appending: AppendStart begins a new record (a copy of the current one, memo references
  // dropped unless use_memo_entries), Blank clears it, Append writes it at the end.
  Status AppendStart(bool use_memo_entries);
  Status Blank();
  Status Append();

  // Removes records first..last (clamped to the table) and moves later ones down.
  Status Zap(uint32_t first, uint32_t last);
  // Removes every record marked deleted.
  Status Pack();

  // Field values of the current record. j is 0-based.
  // REQUIRES: j < layout().fields.size().
  Status FieldBytes(size_t j, std::string_view* bytes) const;
  // The text of field j: memo values are read from the memo file.
  Status FieldValueText(size_t j, std::string* text);
  // Stores text into field j of the current record (memo fields: a new memo). InvalidArgument
  // when the field cannot hold it without loss (the record is unchanged then).
  Status AssignText(size_t j, std::string_view text);
  // Copies field sj of table src's current record into field j here, converting as
  // field_value.h says. InvalidArgument (nothing changed) when the value does not fit.
  Status AssignField(size_t j, Table* src, size_t sj);

  Status SetWriteBuffering(bool on);
  // Stores a pending change and writes everything buffered (records, index, header, memo).
  Status Flush();
  // Flush, then release every lock and close the files. Idempotent; returns the first failure
  // seen since the last successful flush.
  Status Close();

 private:
  class Records;
  Table(FileSystem* fs, std::string path, TableOptions options);

  Status OpenFiles(const std::string& path);
  Status OpenIndex();
  Status ReadRecord(uint32_t recno, uint8_t* buf);
  // Record recno, whose bytes are in record_, becomes the current record with no change pending.
  void MakeCurrent(uint32_t recno);
  Status Load(uint32_t recno);
  Status StoreChange();
  Status WriteHeader();
  Status RefreshCount();
  // Takes the write lock unless held; on taking it rereads the count and refreshes the index.
  Status BeginWrite();
  // Releases the write lock unless write buffering keeps it until the flush.
  void EndWrite();
  // A tag is about to be read: holds the write lock's byte shared (unless the write lock is ours)
  // and refreshes the index. *locked tells EndRead what to release.
  Status BeginRead(bool* locked);
  void EndRead(bool locked);
  Status StoreChangeLocked();
  // AssignField for a memo field on either side: through the value's text.
  [[gnu::noinline]] Status AssignMemoField(size_t j, Table* src, size_t sj);
  Status TakeWholeLock();
  void ReleaseWholeLock();
  Status CutToCount(uint32_t count);
  Status RewriteThroughCopy(const std::function<bool(uint32_t, const uint8_t*)>& keep);
  Status RestoreEnd(uint32_t count);
  Status FailBuffered(Status s);
  Status FollowIndex(Status s);
  Status RepairIndex();
  Status Pending() const { return pending_error_; }
  void SetDate();
  // What a change needs: an open table, writable, with no buffered failure pending.
  bool Writable() const { return !closed_ && !read_only_ && pending_error_.ok(); }
  Status CheckWritable() const { return Writable() ? Status::OK() : WhyNotWritable(); }
  Status WhyNotWritable() const;
  Status CheckRecord() const;

  FileSystem* fs_;
  std::string path_;
  TableOptions options_;
  std::unique_ptr<File> file_;
  std::unique_ptr<BufferedFile> io_;
  std::unique_ptr<MemoFile> memo_;
  std::unique_ptr<TableIndex> index_;
  std::unique_ptr<Records> records_;
  IndexTag* tag_ = nullptr;
  std::vector<uint8_t> header_bytes_;
  DbfHeader header_;
  RecordLayout layout_;
  uint32_t count_ = 0;
  uint32_t flushed_count_ = 0;  // the count in the file's header
  uint32_t recno_ = 0;
  std::vector<uint8_t> record_;  // the current record, then the end marker an append writes
  std::vector<uint8_t> old_record_;  // the file's copy of a record being replaced (scratch)
  std::vector<uint32_t> memo_fields_;  // indexes of the memo fields in layout_
  bool changed_ = false;
  bool appending_ = false;
  bool read_only_ = false;
  bool header_pending_ = false;  // count/date changed in memory, not yet in the file
  bool closed_ = false;
  bool whole_locked_ = false;
  bool wrote_ = false;
  bool index_stale_ = false;  // the records changed but the index rebuild failed
  int64_t date_time_ =
      -1;  // the second SetDate() last looked at      // something was written since the open
  // The append/header byte: held while appending; with an index, while changing anything; with
  // write buffering, from the first buffered change until the flush (table_locks.h).
  ScopedLock write_lock_;
  Status pending_error_;
};

// True-or-Locked probe for tools that must know that no other program holds a table's files
// before they delete or rename them: takes (and at once releases) the whole-table lock on the
// .DBF at path. OK when no open table anywhere holds it, Locked when one does, NotFound when
// the file does not exist. Tables the caller itself has open count as holders: close them first.
Status ProbeTableUnused(FileSystem* fs, const std::string& path);

// A field of a new table.
struct FieldSpec {
  std::string name;  // 1-10 characters
  char type = 'C';   // C N F D L M (B and G are accepted as memo-like)
  int length = 0;    // ignored for D (8), L (1), M/B/G (10)
  int decimals = 0;
};

struct CreateOptions {
  // 0: 0x03 without memo fields, 0x8B with them. Else 0x03, 0x83 or 0x8B.
  uint8_t version = 0;
  bool production_index = false;  // sets header byte 28; the index code creates the .MDX
  uint8_t language = 0;
  uint32_t memo_block_size = 512;  // dBASE IV memo files
};

// Creates an empty table at path (an existing one is replaced) and, when it has memo fields, its
// memo file beside it (".DBT" after ".DBF", ".dbt" after ".dbf"). InvalidArgument for fields a
// dBASE table cannot hold.
Status CreateTable(FileSystem* fs, const std::string& path, const std::vector<FieldSpec>& fields,
                   const CreateOptions& options = CreateOptions());

// The path of a table's companion file: path with its extension replaced by ext, in the letter
// case of path's own extension (upper case when path has none).
std::string CompanionPath(const std::string& path, std::string_view ext_upper);

}  // namespace dbe

#endif  // ENGINE_SRC_TABLE_H_
