// Fuzz target: writing after reading. Opens a fuzzed table with its memo file and index, appends
// a record, changes the fields (and so the keys) of record 1, marks it deleted, packs, closes,
// reopens and checks every tag against the table. Every step may be refused; but once the
// engine has accepted the files and reported each step done, the result must reopen, hold
// exactly the records that were not deleted, and have every tag agree with the table.
#include <string>
#include <vector>

#include "fuzz_targets.h"
#include "harness_util.h"
#include "index_check.h"
#include "key_probe.h"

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
  C4TABLE* again = session.OpenTable();
  if (!again) FuzzFailure("a table that was appended to, packed and closed does not reopen");
  TableCloser closer2(again);
  if (d4recCountDo(again) != active) {
    FuzzFailure("after pack the table holds " + std::to_string(d4recCountDo(again)) +
                " records, " + std::to_string(active) + " were not deleted");
  }
  std::string why;
  if (!CheckEveryTag(again, &why)) FuzzFailure("index check after pack: " + why);
  for (const auto& name : tags) {
    C4TAG* tag = d4tag(again, name.c_str());
    if (!tag || d4tagSelectP(again, tag) != 0) continue;
    bool hit_limit = false;
    Walk(again, active, &hit_limit);
    if (hit_limit) FuzzFailure("tag " + name + " holds more entries than the table has records");
    SeekEveryKey(again, tag, name, true, 64);
  }
  return true;
}

}  // namespace dbe_fuzz
