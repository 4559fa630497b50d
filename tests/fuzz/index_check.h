// Checks every tag of an open table's production index against the table with the index
// code's own check (order, one entry per record that passes the FOR expression, leaves at one
// depth, branch keys equal to the last key of their child). Not thread-safe.
#ifndef TESTS_FUZZ_INDEX_CHECK_H_
#define TESTS_FUZZ_INDEX_CHECK_H_

#include <string>

#include "d4engine.h"

namespace dbe_fuzz {

// True when the table has no index or every tag passes; else false with *why set.
bool CheckEveryTag(C4TABLE* table, std::string* why);

}  // namespace dbe_fuzz

#endif  // TESTS_FUZZ_INDEX_CHECK_H_
