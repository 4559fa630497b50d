/*
 * Shared harness pieces: a session that puts the input's files in a bounded in-memory file system
 * before it starts the engine, a one-record scratch table for budgeted field copies, a record
 * reader for the index code, tag-name parsing, tracing and a walk with a limit.
 */
#include "harness_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace dbe_fuzz {

Session::Session(const FuzzInput& input) : fs_({"FUZZ", "SCRATCH"}), scope_(&fs_) {
  // Only the first three sections are files; the target reads the extra text itself.
  const char* paths[] = {kTablePath, kMemoPath, kIndexPath};
  for (size_t s = 0; s < 3; ++s) {
    if (input.sections[s]) fs_.memory().SetContents(paths[s], *input.sections[s]);
  }
  engine_ = code4initP();
  if (engine_) {
    code4errOpen(engine_, 0);
    code4lockAttempts(engine_, 1);
    code4lockDelay(engine_, 0);
  }
}

Session::~Session() {
  if (engine_) {
    code4close(engine_);
    code4initUndo(engine_);
  }
}

C4TABLE* Session::OpenTable() { return engine_ ? d4open(engine_, kTablePath) : nullptr; }

ScratchTable::ScratchTable(Session* session) {
  std::vector<dbe::FieldSpec> fields = {
      {"TEXT", 'C', 254, 0}, {"SHORT", 'C', 4, 0}, {"NUM", 'N', 12, 3}, {"INT", 'N', 4, 0},
      {"FLT", 'F', 20, 18},  {"DAY", 'D', 8, 0},   {"FLAG", 'L', 1, 0}, {"NOTE", 'M', 10, 0},
  };
  // If creating or opening fails, table_ stays null and CopyFrom and CopyTo copy nothing.
  if (!dbe::CreateTable(&session->fs(), kScratchPath, fields).ok()) return;
  table_ = d4open(session->engine(), kScratchPath);
  if (!table_) return;
  // One record to copy into; its values are given one of each kind to copy out of.
  if (d4appendStart(table_, 0) != 0 || d4blank(table_) != 0) return;
  // Fields are 1-based: 3 is NUM, 4 is INT, 5 is FLT and 2 is SHORT.
  f4assignInt(d4fieldJ(table_, 3), 1234);
  f4assignInt(d4fieldJ(table_, 4), -7);
  f4assignInt(d4fieldJ(table_, 5), 42);
  f4assignInt(d4fieldJ(table_, 2), 99);
  d4append(table_);
}

ScratchTable::~ScratchTable() {
  if (table_) d4close(table_);
}

void ScratchTable::CopyFrom(C4FIELD* source) {
  f4int(source);
  if (!table_) return;
  int n = d4numFields(table_);
  // Each field copy uses one unit of the budget of 1024, so with eight scratch fields, 128 source
  // fields use it up.
  for (int k = 1; k <= n && budget_ > 0; ++k, --budget_) {
    f4assignField(d4fieldJ(table_, k), source);
  }
}

int ScratchTable::CopyTo(C4FIELD* destination, int k) {
  if (!table_ || budget_ <= 0) return C4_ERROR;
  --budget_;
  return f4assignField(destination, d4fieldJ(table_, k));
}

dbe::Status TableRecords::ReadRecord(uint32_t recno, uint8_t* buf) {
  // Go also moves the table's record pointer. buf must hold record_length bytes.
  DBE_RETURN_IF_ERROR(table_->Go(recno));
  std::memcpy(buf, table_->record(), table_->layout().record_length);
  return dbe::Status::OK();
}

std::vector<std::string> TagNamesInIndex(const std::string& mdx) {
  std::vector<std::string> names;
  constexpr size_t kTagCount = 28, kTagTable = 544, kSlot = 32, kName = 4, kNameBytes = 11;
  if (mdx.size() < kTagCount + 2) return names;
  size_t count = static_cast<uint8_t>(mdx[kTagCount]) |
                 (static_cast<size_t>(static_cast<uint8_t>(mdx[kTagCount + 1])) << 8);
  // The count comes from two little-endian bytes of the input and is capped at 47. A slot that
  // runs past the input's end stops the loop.
  if (count > 47) count = 47;
  for (size_t i = 0; i < count; ++i) {
    size_t at = kTagTable + kSlot * i + kName;
    if (at + kNameBytes > mdx.size()) break;
    std::string name = mdx.substr(at, kNameBytes);
    name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
    names.push_back(name);
  }
  return names;
}

void Note(const std::string& line) {
  static const bool verbose = std::getenv("FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "fuzz: %s\n", line.c_str());
}

long Walk(C4TABLE* t, long limit, bool* hit_limit) {
  if (hit_limit) *hit_limit = false;
  long visited = 0;
  int r = d4top(t);
  while (r == 0) {
    // With limit 3, a fourth record sets *hit_limit and 3 is returned. A table of exactly three
    // records ends when d4skip fails, without setting it.
    if (visited == limit) {
      if (hit_limit) *hit_limit = true;
      break;
    }
    ++visited;
    r = d4skip(t, 1);
  }
  return visited;
}

}  // namespace dbe_fuzz
