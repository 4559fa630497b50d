// Fuzz target: a table with its memo file. Opens the table, walks every record in physical
// order (deleted ones included), and reads every field of the first records, memo text
// included, by copying it into each field of a scratch table.
#include <string>

#include "fuzz_targets.h"
#include "harness_util.h"

namespace dbe_fuzz {

namespace {
constexpr int kRecordsCopied = 64;  // records whose fields are all copied; the rest are walked
}  // namespace

bool FuzzTable(const uint8_t* data, size_t size) {
  FuzzInput input = FuzzInput::Split(data, size);
  Session session(input);
  ScratchTable scratch(&session);
  C4TABLE* t = session.OpenTable();
  if (!t) return false;
  TableCloser closer(t);

  // Whatever the header claims, a table cannot have more records than its file has bytes.
  int count = d4recCountDo(t);
  size_t table_bytes = input.table() ? input.table()->size() : 0;
  if (count > 0 && static_cast<size_t>(count) > table_bytes) {
    FuzzFailure("record count " + std::to_string(count) + " for a table file of " +
                std::to_string(table_bytes) + " bytes");
  }

  int fields = d4numFields(t);
  if (fields < 0) FuzzFailure("an open table reports a negative field count");
  d4fieldJ(t, 0);
  d4fieldJ(t, fields + 1);

  bool hit_limit = false;
  long visited = 0;
  for (int r = d4top(t); r == 0; r = d4skip(t, 1)) {
    if (visited > count) {
      hit_limit = true;
      break;
    }
    ++visited;
    d4deleted(t);
    if (visited > kRecordsCopied) continue;
    for (int j = 1; j <= fields; ++j) scratch.CopyFrom(d4fieldJ(t, j));
  }
  if (hit_limit) {
    FuzzFailure("d4skip went on past the " + std::to_string(count) + " records of the table");
  }
  Note("table: " + std::to_string(count) + " records, " + std::to_string(fields) +
       " fields, " + std::to_string(visited) + " visited");
  // Moves that must fail cleanly.
  d4go(t, 0);
  d4go(t, count + 1);
  d4skip(t, -1);
  if (count > 0) {
    d4go(t, count);
    d4skip(t, -(count + 1));
  }
  return true;
}

}  // namespace dbe_fuzz
