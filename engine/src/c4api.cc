// The flat operations: each is a short shim that checks its handles, calls the table code and
// turns the Status into the documented int or null. Nothing thrown inside passes the boundary.
#include <atomic>
#include <new>
#include <string>

#include "c4handles.h"
#include "d4engine.h"
#include "field_value.h"
#include "file.h"
#include "table.h"
#include "test_hooks.h"

namespace dbe {

namespace {

// One-shot: code4initP clears it with exchange(false), so only the next start fails and later ones
// succeed.
std::atomic<bool> g_fail_next_start{false};

// Corrupt and NotSupported share C4E_CORRUPT; a code outside the switch ends at C4E_IO below.
int ErrorCodeOf(const Status& s) {
  switch (s.code()) {
    case Status::Code::kOk:
      return C4E_NONE;
    case Status::Code::kNotFound:
      return C4E_NOT_FOUND;
    case Status::Code::kCorrupt:
    case Status::Code::kNotSupported:
      return C4E_CORRUPT;
    case Status::Code::kIOError:
      return C4E_IO;
    case Status::Code::kLocked:
      return C4E_LOCKED;
    case Status::Code::kInvalidArgument:
      return C4E_ARGUMENT;
  }
  return C4E_IO;
}

// Records a failure on the engine and gives the int result for it.
int Fail(C4Engine* engine, const Status& s) {
  // A null engine (a field handle without a table) records nothing, but the caller still gets its
  // result; only a Locked status gives C4_LOCKED.
  if (engine != nullptr) engine->error = ErrorCodeOf(s);
  return s.IsLocked() ? C4_LOCKED : C4_ERROR;
}

int Result(C4Engine* engine, const Status& s) {
  return s.ok() ? C4_OK : Fail(engine, s);
}

void Record(C4Engine* engine, int code) {
  if (engine != nullptr) engine->error = code;
}

// Null when the field or its table link is null, which makes Record and Fail skip recording.
C4Engine* EngineOf(C4FIELD* f) {
  return f && f->table ? f->table->engine : nullptr;
}

// Runs body; anything thrown becomes fallback with C4E_IO recorded.
template <typename R, typename F>
R Guard(C4Engine* engine, R fallback, F body) {
  // catch (...) keeps every exception, including bad_alloc, from crossing the extern "C" boundary.
  try {
    return body();
  } catch (...) {
    Record(engine, C4E_IO);
    return fallback;
  }
}

// A move's Status and position as the documented result.
// A lock that cannot be had is a failure here too (negative), not a third positive value.
int MoveResult(C4Engine* engine, const Status& s, Position where) {
  if (!s.ok()) {
    Fail(engine, s);
    return C4_ERROR;
  }
  // where starts as kEnd in every caller, so any position other than kOnRecord, including one
  // never set, gives C4_EOF.
  return where == Position::kOnRecord ? C4_OK : C4_EOF;
}

Status ApplyBuffering(C4Table* t) {
  // Buffering needs both the table's wish and a started engine, so d4optimizeWrite and
  // code4optStart work in either order.
  return t->table->SetWriteBuffering(t->optimize_write && t->engine->opt_started);
}

// Returns the previous value; with a null engine the setting pointer is never touched.
int SetSetting(C4Engine* engine, int* setting, int value) {
  if (engine == nullptr) return C4_ERROR;
  int old = *setting;
  *setting = value;
  return old;
}

int CloseTable(C4Table* t) {
  Status s = t->table->Close();
  // The engine is read before the erase, because erasing destroys the C4Table that t points to;
  // the handle is removed even when Close failed.
  C4Engine* engine = t->engine;
  for (auto it = engine->tables.begin(); it != engine->tables.end(); ++it) {
    if (it->get() == t) {
      engine->tables.erase(it);
      break;
    }
  }
  return Result(engine, s);
}

}  // namespace

Table* TableOf(C4TABLE* table) {
  return table ? table->table.get() : nullptr;
}

void FailNextEngineStartForTesting() {
  g_fail_next_start = true;
}

}  // namespace dbe

using dbe::Guard;
using dbe::Position;
using dbe::Status;

extern "C" {

C4ENGINE* code4initP(void) {
  try {
    // Not even an engine exists yet, so a failed start can only be told by the null result.
    if (dbe::g_fail_next_start.exchange(false)) return nullptr;
    return new C4Engine();
  } catch (...) {
    return nullptr;
  }
}

// Each setting call returns the old value; d4open copies lock_attempts, lock_delay and single_open
// into a table's options, so a change reaches only tables opened after it.
int code4errOpen(C4ENGINE* e, int on) {
  return dbe::SetSetting(e, e ? &e->err_open : nullptr, on);
}
int code4safety(C4ENGINE* e, int on) {
  return dbe::SetSetting(e, e ? &e->safety : nullptr, on);
}
int code4singleOpen(C4ENGINE* e, int on) {
  return dbe::SetSetting(e, e ? &e->single_open : nullptr, on);
}
int code4unlockAutoSetCB(C4ENGINE* e, int mode) {
  return dbe::SetSetting(e, e ? &e->unlock_auto : nullptr, mode);
}
int code4lockDelay(C4ENGINE* e, int hundredths) {
  return dbe::SetSetting(e, e ? &e->lock_delay : nullptr, hundredths);
}
int code4lockAttempts(C4ENGINE* e, int tries) {
  return dbe::SetSetting(e, e ? &e->lock_attempts : nullptr, tries);
}

int code4optStart(C4ENGINE* e) {
  if (e == nullptr) return C4_ERROR;
  return Guard(e, C4_ERROR, [&] {
    e->opt_started = true;
    Status first;
    for (auto& t : e->tables) {
      Status s = dbe::ApplyBuffering(t.get());
      // Only the first failure is kept, but every later table still gets its buffering applied.
      if (first.ok()) first = s;
    }
    return dbe::Result(e, first);
  });
}

int code4close(C4ENGINE* e) {
  if (e == nullptr) return C4_ERROR;
  return Guard(e, C4_ERROR, [&] {
    int result = C4_OK;
    // CloseTable erases the last handle even on failure, so the loop always ends; every table is
    // closed and the first non-OK result is returned.
    while (!e->tables.empty()) {
      int r = dbe::CloseTable(e->tables.back().get());
      if (result == C4_OK) result = r;
    }
    return result;
  });
}

int code4initUndo(C4ENGINE* e) {
  if (e == nullptr) return C4_ERROR;
  // The engine is deleted even when closing failed; e is invalid afterwards.
  int r = code4close(e);
  delete e;
  return r;
}

int code4errorCode(C4ENGINE* e) {
  // A null engine yields C4_ERROR, which is never mistaken for a recorded error code.
  return e ? e->error : C4_ERROR;
}

C4TABLE* d4open(C4ENGINE* e, const char* name) {
  if (e == nullptr) return nullptr;
  if (name == nullptr) {
    dbe::Record(e, C4E_ARGUMENT);
    return nullptr;
  }
  return Guard(e, static_cast<C4TABLE*>(nullptr), [&]() -> C4TABLE* {
    dbe::TableOptions options;
    options.lock.attempts = e->lock_attempts;
    options.lock.delay_hundredths = e->lock_delay;
    options.exclusive = e->single_open != 0;
    // The handle is held in a unique_ptr until it is pushed, so a failed open or a throw frees it.
    auto t = std::make_unique<C4Table>();
    t->engine = e;
    Status s = dbe::Table::Open(dbe::EngineFileSystem(), name, options, &t->table);
    if (!s.ok()) {
      dbe::Fail(e, s);
      return nullptr;
    }
    size_t n = t->table->layout().fields.size();
    t->fields.resize(n);
    // Field handles point at the heap C4Table, which the move into tables does not relocate, and
    // fields is never resized later, so pointers from d4fieldJ stay valid until close.
    for (size_t i = 0; i < n; ++i) t->fields[i] = C4Field{t.get(), i};
    e->tables.push_back(std::move(t));
    return e->tables.back().get();
  });
}

int d4close(C4TABLE* t) {
  if (t == nullptr) return C4_ERROR;
  return Guard(t->engine, C4_ERROR, [&] { return dbe::CloseTable(t); });
}

int d4recCountDo(C4TABLE* t) {
  if (t == nullptr) return C4_ERROR;
  return Guard(t->engine, C4_ERROR, [&] {
    uint32_t n = 0;
    Status s = t->table->RecordCount(&n);
    if (!s.ok()) return dbe::Fail(t->engine, s);
    // A count above the largest int would turn negative and look like an error result, so it is
    // reported as InvalidArgument.
    if (n > 0x7FFFFFFFu) return dbe::Fail(t->engine, Status::InvalidArgument("count too big"));
    return static_cast<int>(n);
  });
}

int d4recNo(C4TABLE* t) {
  if (t == nullptr) return C4_ERROR;
  // Not guarded: recno() is assumed not to throw.
  return static_cast<int>(t->table->recno());
}

int d4optimizeWrite(C4TABLE* t, int on) {
  if (t == nullptr) return C4_ERROR;
  return Guard(t->engine, C4_ERROR, [&] {
    // The wish is stored even before code4optStart, when ApplyBuffering keeps buffering off.
    t->optimize_write = on != 0;
    return dbe::Result(t->engine, dbe::ApplyBuffering(t));
  });
}

int d4top(C4TABLE* t) {
  if (t == nullptr) return C4_ERROR;
  return Guard(t->engine, C4_ERROR, [&] {
    Position where = Position::kEnd;
    Status s = t->table->Top(&where);
    return dbe::MoveResult(t->engine, s, where);
  });
}

int d4skip(C4TABLE* t, int n) {
  if (t == nullptr) return C4_ERROR;
  return Guard(t->engine, C4_ERROR, [&] {
    Position where = Position::kEnd;
    Status s = t->table->Skip(n, &where);
    return dbe::MoveResult(t->engine, s, where);
  });
}

int d4go(C4TABLE* t, int recNo) {
  if (t == nullptr) return C4_ERROR;
  return Guard(t->engine, C4_ERROR, [&] {
    // Checked before the cast, since a negative recNo would become a huge unsigned record number.
    if (recNo < 1) return dbe::Fail(t->engine, Status::InvalidArgument("no such record"));
    return dbe::Result(t->engine, t->table->Go(static_cast<uint32_t>(recNo)));
  });
}

int d4deleted(C4TABLE* t) {
  if (t == nullptr) return C4_ERROR;
  return t->table->Deleted() ? 1 : 0;
}

int d4delete(C4TABLE* t) {
  if (t == nullptr) return C4_ERROR;
  return Guard(t->engine, C4_ERROR,
               [&] { return dbe::Result(t->engine, t->table->SetDeleted(true)); });
}

int d4recall(C4TABLE* t) {
  if (t == nullptr) return C4_ERROR;
  return Guard(t->engine, C4_ERROR,
               [&] { return dbe::Result(t->engine, t->table->SetDeleted(false)); });
}

int d4appendStart(C4TABLE* t, int useMemoEntries) {
  if (t == nullptr) return C4_ERROR;
  return Guard(t->engine, C4_ERROR,
               [&] { return dbe::Result(t->engine, t->table->AppendStart(useMemoEntries != 0)); });
}

int d4blank(C4TABLE* t) {
  if (t == nullptr) return C4_ERROR;
  return Guard(t->engine, C4_ERROR, [&] { return dbe::Result(t->engine, t->table->Blank()); });
}

int d4append(C4TABLE* t) {
  if (t == nullptr) return C4_ERROR;
  return Guard(t->engine, C4_ERROR, [&] { return dbe::Result(t->engine, t->table->Append()); });
}

int d4zap(C4TABLE* t, int first, int last) {
  if (t == nullptr) return C4_ERROR;
  return Guard(t->engine, C4_ERROR, [&] {
    // An empty range or one entirely below 1 succeeds doing nothing; first is clamped, so (-5, 3)
    // zaps 1 to 3 and (5, 2) does nothing.
    if (last < first || last < 1) return C4_OK;
    uint32_t f = first < 1 ? 1u : static_cast<uint32_t>(first);
    return dbe::Result(t->engine, t->table->Zap(f, static_cast<uint32_t>(last)));
  });
}

int d4pack(C4TABLE* t) {
  if (t == nullptr) return C4_ERROR;
  return Guard(t->engine, C4_ERROR, [&] { return dbe::Result(t->engine, t->table->Pack()); });
}

int d4numFields(C4TABLE* t) {
  if (t == nullptr) return C4_ERROR;
  return static_cast<int>(t->fields.size());
}

C4FIELD* d4fieldJ(C4TABLE* t, int j) {
  if (t == nullptr) return nullptr;
  // j is 1-based: j = 1 gives fields[0], and 0 or anything past the count records C4E_ARGUMENT.
  if (j < 1 || static_cast<size_t>(j) > t->fields.size()) {
    dbe::Record(t->engine, C4E_ARGUMENT);
    return nullptr;
  }
  return &t->fields[static_cast<size_t>(j) - 1];
}

int f4assignField(C4FIELD* destination, C4FIELD* source) {
  if (destination == nullptr || source == nullptr) {
    // The argument error goes to the engine of whichever handle is not null.
    dbe::Record(dbe::EngineOf(destination ? destination : source), C4E_ARGUMENT);
    return C4_ERROR;
  }
  C4Engine* e = dbe::EngineOf(destination);
  return Guard(e, C4_ERROR, [&] {
    Status s = destination->table->table->AssignField(destination->index,
                                                      source->table->table.get(), source->index);
    // InvalidArgument counts as a refused value only when both tables are on a record and the
    // destination is writable; otherwise it is an ordinary error.
    if (s.IsInvalidArgument() && destination->table->table->has_record() &&
        source->table->table->has_record() && !destination->table->table->read_only()) {
      dbe::Record(e, C4E_ARGUMENT);
      return C4_REFUSED;
    }
    return dbe::Result(e, s);
  });
}

int f4assignInt(C4FIELD* field, int value) {
  if (field == nullptr) return C4_ERROR;
  C4Engine* e = dbe::EngineOf(field);
  return Guard(e, C4_ERROR, [&] {
    dbe::Table* t = field->table->table.get();
    const dbe::FieldInfo& f = t->layout().fields[field->index];
    if (f.type != 'N' && f.type != 'F' && f.type != 'C') {
      return dbe::Fail(e, Status::InvalidArgument("not a numeric or character field"));
    }
    // The int is written as decimal text, so -42 becomes "-42" and the table decides whether it
    // fits the field.
    Status s = t->AssignText(field->index, std::to_string(value));
    if (s.IsInvalidArgument() && t->has_record() && !t->read_only()) {
      dbe::Record(e, C4E_ARGUMENT);
      return C4_REFUSED;
    }
    return dbe::Result(e, s);
  });
}

int f4int(C4FIELD* field) {
  // 0 is also a valid value, so callers tell failure apart only through code4errorCode.
  if (field == nullptr) return 0;
  C4Engine* e = dbe::EngineOf(field);
  return Guard(e, 0, [&] {
    dbe::Table* t = field->table->table.get();
    const dbe::FieldInfo& f = t->layout().fields[field->index];
    std::string text;
    Status s = t->FieldValueText(field->index, &text);
    if (!s.ok()) {
      dbe::Fail(e, s);
      return 0;
    }
    int32_t v = 0;
    // Memo and logical fields are refused even when their text would parse as an integer.
    if (dbe::IsMemoType(f.type) || f.type == 'L' || !dbe::ParseInteger(text, &v)) {
      dbe::Record(e, C4E_NO_INTEGER);
      return 0;
    }
    return static_cast<int>(v);
  });
}

C4TAG* d4tag(C4TABLE* t, const char* name) {
  if (t == nullptr) return nullptr;
  if (name == nullptr) {
    dbe::Record(t->engine, C4E_ARGUMENT);
    return nullptr;
  }
  return Guard(t->engine, static_cast<C4TAG*>(nullptr), [&]() -> C4TAG* {
    dbe::TableIndex* index = t->table->index();
    dbe::IndexTag* tag = index ? index->FindTag(name) : nullptr;
    if (tag == nullptr) dbe::Record(t->engine, C4E_NOT_FOUND);
    // The IndexTag pointer itself serves as the handle; d4tagSelectP casts it back.
    return reinterpret_cast<C4TAG*>(tag);
  });
}

int d4tagSelectP(C4TABLE* t, C4TAG* tag) {
  if (t == nullptr) return C4_ERROR;
  return Guard(t->engine, C4_ERROR, [&] {
    // The tag handle is passed through unchecked; what a null tag selects is up to SelectTag.
    return dbe::Result(t->engine, t->table->SelectTag(reinterpret_cast<dbe::IndexTag*>(tag)));
  });
}

int d4seek(C4TABLE* t, const char* key) {
  if (t == nullptr) return C4_ERROR;
  if (key == nullptr) {
    dbe::Record(t->engine, C4E_ARGUMENT);
    return C4_ERROR;
  }
  return Guard(t->engine, C4_ERROR, [&] {
    Status s = t->table->Seek(key);
    // A missing key returns C4_NOT_FOUND without recording an error code.
    if (s.IsNotFound()) return C4_NOT_FOUND;
    return dbe::Result(t->engine, s);
  });
}

}  // extern "C"
