// Fuzz target: writing after reading. Opens a fuzzed table with its memo file and index, appends
// a record, changes the fields (and so the keys) of record 1, marks it deleted, packs, closes,
// reopens and checks every tag against the table. Every step may be refused; but once the
// engine has accepted the files and reported each step done, the result must reopen, hold
// exactly the records that were not deleted, and have every tag agree with the table.
// With an extra text that begins with "bulk" it runs the update tool's copy instead: write
// optimisation on, every record zapped and packed away, then buffered appends into the emptied
// tags, which the index takes as a bulk load (sorted runs spilled to a scratch file, merged and
// laid out at the close); the same checks follow. FUZZ_WRITE_BULK in the environment runs every
// input that way (a campaign on the bulk load alone).
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_targets.h"
#include "harness_util.h"
#include "index_check.h"
#include "key_probe.h"
#include "test_hooks.h"

namespace dbe_fuzz {

namespace {

// Counts the records not marked deleted, walking in physical order; -1 when the walk fails or
// runs past count.
long ActiveRecords(C4TABLE* t, long count) {
  d4tagSelectP(t, nullptr);
  long active = 0, seen = 0;
  int r = d4top(t);
  for (; r == 0; r = d4skip(t, 1)) {
    if (++seen > count) return -1;
    if (d4deleted(t) == 0) ++active;
  }
  return r == C4_EOF ? active : -1;
}

// The files were reported written: they must reopen holding `expected` records, with every tag
// in step with the table.
void CheckReopened(Session* session, const std::vector<std::string>& tags, long expected,
                   const std::string& after) {
  C4TABLE* again = session->OpenTable();
  if (!again) FuzzFailure("the table does not reopen after " + after + " and its close");
  TableCloser closer(again);
  if (d4recCountDo(again) != expected) {
    FuzzFailure("after " + after + " the table holds " + std::to_string(d4recCountDo(again)) +
                " records, not " + std::to_string(expected));
  }
  std::string why;
  if (!CheckEveryTag(again, &why)) FuzzFailure("index check after " + after + ": " + why);
  for (const auto& name : tags) {
    C4TAG* tag = d4tag(again, name.c_str());
    if (!tag || d4tagSelectP(again, tag) != 0) continue;
    bool hit_limit = false;
    Walk(again, expected, &hit_limit);
    if (hit_limit) FuzzFailure("tag " + name + " holds more entries than the table has records");
    SeekEveryKey(again, tag, name, true, 64);
  }
}

// Runs of three entries, so that a dozen appends spill and merge several of them.
class SmallBulkRuns {
 public:
  SmallBulkRuns() { dbe::SetIndexBulkRunEntriesForTesting(3); }
  ~SmallBulkRuns() { dbe::SetIndexBulkRunEntriesForTesting(0); }
};

void WriteBulk(Session* session, ScratchTable* scratch, C4TABLE* t, TableCloser* closer,
               int count, const std::vector<std::string>& tags) {
  constexpr int kAppended = 12;
  SmallBulkRuns small;
  bool all_done = code4optStart(session->engine()) >= 0 && d4optimizeWrite(t, -1) >= 0;
  if (all_done && count > 0) all_done = d4zap(t, 1, count) >= 0 && d4pack(t) >= 0;
  const int fields = d4numFields(t), kinds = scratch->field_count();
  for (int i = 0; all_done && i < kAppended; ++i) {
    all_done = d4appendStart(t, 0) >= 0 && d4blank(t) >= 0;
    for (int j = 1; all_done && j <= fields && kinds > 0; ++j) {
      scratch->CopyTo(d4fieldJ(t, j), 1 + (i * 7 + j) % kinds);  // refusals are fine
    }
    if (all_done && i % 5 == 4) all_done = d4delete(t) >= 0;
    if (all_done) all_done = d4append(t) >= 0;
  }
  if (closer->Close() != 0) all_done = false;
  Note(std::string("write (bulk): every step done: ") + (all_done ? "yes" : "no"));
  if (all_done) CheckReopened(session, tags, kAppended, "a bulk load");
}

}  // namespace

bool FuzzWrite(const uint8_t* data, size_t size) {
  FuzzInput input = FuzzInput::Split(data, size);
  Session session(input);
  ScratchTable scratch(&session);
  C4TABLE* t = session.OpenTable();
  if (!t) return false;
  TableCloser closer(t);
  int count = d4recCountDo(t);
  size_t table_bytes = input.table() ? input.table()->size() : 0;
  if (count < 0 || static_cast<size_t>(count) > table_bytes) return true;  // FuzzTable's concern
  int fields = d4numFields(t);
  std::vector<std::string> tags = input.index() ? TagNamesInIndex(*input.index())
                                                : std::vector<std::string>();
  static const bool every_input_bulk = std::getenv("FUZZ_WRITE_BULK") != nullptr;
  if (every_input_bulk || input.extra().rfind("bulk", 0) == 0) {
    WriteBulk(&session, &scratch, t, &closer, count, tags);
    return true;
  }

  // Every step must succeed for the final checks to apply.
  bool all_done = true;
  auto step = [&all_done](int r) {
    if (r < 0) all_done = false;
    return r >= 0;
  };

  // Append a record with a value of each kind in turn in every field.
  if (step(d4appendStart(t, 0)) && step(d4blank(t))) {
    for (int j = 1; j <= fields; ++j) {
      for (int k = 1; k <= scratch.field_count(); ++k) scratch.CopyTo(d4fieldJ(t, j), k);
    }
    step(d4append(t));
  }
  // Change record 1's fields (and so its keys) in another order; moving off stores the change.
  if (all_done && step(d4go(t, 1))) {
    for (int j = 1; j <= fields; ++j) {
      for (int k = scratch.field_count(); k >= 1; --k) scratch.CopyTo(d4fieldJ(t, j), k);
    }
    step(d4go(t, d4recCountDo(t)));
  }
  // Delete record 1 and pack.
  long active = -1;
  if (all_done && step(d4go(t, 1)) && step(d4delete(t))) {
    active = ActiveRecords(t, static_cast<long>(count) + 1);
    if (active < 0) all_done = false;
    step(d4pack(t));
  }
  if (closer.Close() != 0) all_done = false;
  Note("write: " + std::to_string(count) + " records, every step done: " +
       (all_done ? "yes, " + std::to_string(active) + " kept" : std::string("no")));
  if (!all_done) return true;

  // Everything was reported done: the files must reopen and agree.
  CheckReopened(&session, tags, active, "an append, a change and a pack");
  return true;
}

}  // namespace dbe_fuzz
