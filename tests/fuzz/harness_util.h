// Pieces the fuzz entry points share: an engine session over a bounded in-memory file system
// holding one input's files, a scratch table that field values are copied into, and readers of
// the few raw bytes a harness needs to know (tag names, field count) to drive the flat
// operations. Not thread-safe: a session installs its file system as the engine's.
#ifndef TESTS_FUZZ_HARNESS_UTIL_H_
#define TESTS_FUZZ_HARNESS_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bounded_file_system.h"
#include "d4engine.h"
#include "fuzz_input.h"
#include "table.h"
#include "table_index.h"

namespace dbe_fuzz {

// Names of the input's files inside the in-memory file system.
inline constexpr char kTablePath[] = "FUZZ.DBF";
inline constexpr char kMemoPath[] = "FUZZ.DBT";
inline constexpr char kIndexPath[] = "FUZZ.MDX";
inline constexpr char kScratchPath[] = "SCRATCH.DBF";

// One started engine whose files live in a fresh bounded in-memory file system holding the
// input's files. The destructor closes every table still open and releases the engine.
class Session {
 public:
  explicit Session(const FuzzInput& input);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  C4ENGINE* engine() const { return engine_; }
  BoundedFileSystem& fs() { return fs_; }
  // Opens the input's table (with its memo file and index); null when the engine refuses it.
  C4TABLE* OpenTable();

 private:
  BoundedFileSystem fs_;
  ScopedEngineFileSystem scope_;
  C4ENGINE* engine_ = nullptr;
};

// Closes a table handle when it goes out of scope unless released first.
class TableCloser {
 public:
  explicit TableCloser(C4TABLE* t) : t_(t) {}
  ~TableCloser() {
    if (t_) d4close(t_);
  }
  TableCloser(const TableCloser&) = delete;
  TableCloser& operator=(const TableCloser&) = delete;
  // Closes now and returns d4close's result (0 when there is no table).
  int Close() {
    int r = t_ ? d4close(t_) : 0;
    t_ = nullptr;
    return r;
  }

 private:
  C4TABLE* t_;
};

// A table in the session holding one record with a field of each kind (C, N with and without
// decimals, F, D, L, M), so that copying a field into each of them with f4assignField runs every
// conversion and reads memo text. Copies are budgeted per input so that a table of many memo
// fields cannot make one input run for long.
class ScratchTable {
 public:
  explicit ScratchTable(Session* session);
  ~ScratchTable();
  ScratchTable(const ScratchTable&) = delete;
  ScratchTable& operator=(const ScratchTable&) = delete;

  bool ok() const { return table_ != nullptr; }
  C4TABLE* table() const { return table_; }
  int field_count() const { return table_ ? d4numFields(table_) : 0; }
  // Copies source into every scratch field (while the budget lasts) and reads it with f4int.
  void CopyFrom(C4FIELD* source);
  // Copies scratch field k (1-based) into destination: a value of that field's kind.
  int CopyTo(C4FIELD* destination, int k);

 private:
  C4TABLE* table_ = nullptr;
  int budget_ = 1024;
};

// The records of an open table, read by moving its record pointer (for the index code's
// rebuild and check).
class TableRecords : public dbe::RecordSource {
 public:
  explicit TableRecords(dbe::Table* table) : table_(table) {}
  uint32_t RecordCount() const override { return table_->record_count(); }
  dbe::Status ReadRecord(uint32_t recno, uint8_t* buf) override;

 private:
  dbe::Table* table_;
};

// Names of the tags in the tag table of an index file (the first "tags in use" slots, at most
// 47), as stored: the engine must find each or say there is none.
std::vector<std::string> TagNamesInIndex(const std::string& mdx);

// With FUZZ_VERBOSE set in the environment, prints a line of what a harness did (for triage).
void Note(const std::string& line);

// Walks the table in its current order from d4top with d4skip(1). Returns the number of
// records visited; stops at the end, on an error, or after limit records. *hit_limit (if given)
// says whether the walk was stopped by the limit.
long Walk(C4TABLE* t, long limit, bool* hit_limit = nullptr);

}  // namespace dbe_fuzz

#endif  // TESTS_FUZZ_HARNESS_UTIL_H_
