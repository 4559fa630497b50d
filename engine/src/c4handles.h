// The objects behind the flat API's handles, and the way from a handle to the internal C++
// objects for code inside the project (tests, tools' own checks, benchmarks).
//
// An engine owns its open tables; a table owns its field handles, made once when it opens, so a
// field handle stays valid until its table is closed. Thread-compatible: one thread at a time.
#ifndef ENGINE_SRC_C4HANDLES_H_
#define ENGINE_SRC_C4HANDLES_H_

#include <memory>
#include <vector>

#include "d4engine.h"
#include "table.h"

struct C4Field {
  C4Table* table = nullptr;
  size_t index = 0;  // 0-based position in the record layout
};

struct C4Table {
  C4Engine* engine = nullptr;
  std::unique_ptr<dbe::Table> table;
  std::vector<C4Field> fields;
  bool optimize_write = false;  // asked for by d4optimizeWrite; active once code4optStart ran
};

struct C4Engine {
  int err_open = 1;
  int safety = 1;
  int single_open = 0;
  int unlock_auto = 1;
  int lock_delay = 0;
  int lock_attempts = 1;
  bool opt_started = false;
  int error = C4E_NONE;
  std::vector<std::unique_ptr<C4Table>> tables;
};

namespace dbe {

// The table behind a handle; nullptr for a null handle. Owned by the handle: valid until
// d4close or code4close.
Table* TableOf(C4TABLE* table);

}  // namespace dbe

#endif  // ENGINE_SRC_C4HANDLES_H_
