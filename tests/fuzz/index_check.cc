/*
 * Maps the flat handle to its table and runs the index code's VerifyIndex over the table's
 * records; a table without an index passes.
 */
#include "index_check.h"

#include "c4handles.h"
#include "harness_util.h"
#include "index/index_api.h"

namespace dbe_fuzz {

bool CheckEveryTag(C4TABLE* table, std::string* why) {
  dbe::Table* t = dbe::TableOf(table);
  if (!t) {
    *why = "no table";
    return false;
  }
  if (!t->index()) return true;
  TableRecords records(t);
  dbe::Status s = dbe::VerifyIndex(t->index(), &records);
  if (!s.ok()) *why = s.ToString();
  return s.ok();
}

}  // namespace dbe_fuzz
