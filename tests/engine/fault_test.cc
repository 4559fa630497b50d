// Faults: the file interface fails the N-th read, write, sync, truncate, rename or remove, for
// N = 1, 2, 3 ... during append, buffered append with close, zap, pack and close with a pending
// change. After each failure the table opens and holds either what it held before or the
// completed change, and an operation that reported success has completed.
#include <gtest/gtest.h>

#include <functional>

#include "c4handles.h"
#include "d4engine.h"
#include "test_util.h"

namespace dbe::testing {
namespace {

constexpr unsigned kFaults = FaultyFileSystem::kRead | FaultyFileSystem::kWrite |
                             FaultyFileSystem::kSync | FaultyFileSystem::kTruncate |
                             FaultyFileSystem::kRename | FaultyFileSystem::kRemove;

struct FaultCase {
  const char* name;
  // Prepares the table before the faults (no faults armed).
  std::function<void(C4TABLE*)> prepare;
  // The operation under faults: returns true when every call reported success.
  std::function<bool(C4ENGINE*, C4TABLE*)> run;
  // The records after the operation, from the records before.
  std::function<std::vector<std::string>(const std::vector<std::string>&)> expected;
};

bool Append(C4TABLE* t, const std::string& name) {
  return d4appendStart(t, 0) == 0 && d4blank(t) == 0 && TableOf(t)->AssignText(0, name).ok() &&
         TableOf(t)->AssignText(1, "7").ok() && TableOf(t)->AssignText(5, "memo of " + name).ok() &&
         d4append(t) == 0;
}

// The record bytes an append of name gives, from a record of the same table.
std::string Appended(const std::string& like, const std::string& name, size_t memo_block) {
  std::string r(like.size(), ' ');
  r.replace(1, name.size(), name);
  r.replace(11, 5, "    7");
  std::string block = std::to_string(memo_block);
  r.replace(r.size() - block.size(), block.size(), block);
  return r;
}

std::vector<std::string> Without(std::vector<std::string> v, std::vector<size_t> drop) {
  for (auto it = drop.rbegin(); it != drop.rend(); ++it) v.erase(v.begin() + *it);
  return v;
}

const FaultCase kCases[] = {
    {"append", nullptr, [](C4ENGINE*, C4TABLE* t) { return Append(t, "new"); },
     [](const std::vector<std::string>& v) {
       auto r = v;
       r.push_back(Appended(v[0], "new", 7));
       return r;
     }},
    {"buffered_append_and_close", nullptr,
     [](C4ENGINE* e, C4TABLE* t) {
       bool ok = code4optStart(e) == 0 && d4optimizeWrite(t, -1) == 0;
       for (int i = 0; i < 3 && ok; ++i) ok = Append(t, "b" + std::to_string(i));
       return d4close(t) == 0 && ok;
     },
     [](const std::vector<std::string>& v) {
       auto r = v;
       for (size_t i = 0; i < 3; ++i) r.push_back(Appended(v[0], "b" + std::to_string(i), 7 + i));
       return r;
     }},
    {"zap_all", nullptr, [](C4ENGINE*, C4TABLE* t) { return d4zap(t, 1, 6) == 0; },
     [](const std::vector<std::string>&) { return std::vector<std::string>(); }},
    {"zap_middle", nullptr, [](C4ENGINE*, C4TABLE* t) { return d4zap(t, 2, 3) == 0; },
     [](const std::vector<std::string>& v) {
       return Without(v, {1, 2});
     }},
    {"pack",
     [](C4TABLE* t) {
       for (int r : {2, 4}) {
         ASSERT_EQ(d4go(t, r), 0);
         ASSERT_EQ(d4delete(t), 0);
       }
       ASSERT_EQ(d4top(t), 0);
     },
     [](C4ENGINE*, C4TABLE* t) { return d4pack(t) == 0; },
     [](const std::vector<std::string>& v) {
       return Without(v, {1, 3});
     }},
    {"close_with_change", nullptr,
     [](C4ENGINE*, C4TABLE* t) {
       return d4go(t, 2) == 0 && TableOf(t)->AssignText(0, "changed").ok() && d4close(t) == 0;
     },
     [](const std::vector<std::string>& v) {
       auto r = v;
       r[1].replace(1, 10, "changed   ");
       return r;
     }},
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, FailureLeavesOldOrNewContent) {
  const FaultCase& c = GetParam();
  // Six records with memos, made once; every round starts from these bytes.
  MemoryFileSystem base;
  std::vector<FieldSpec> fields = PlainFields();
  fields.push_back({"NOTE", 'M', 10, 0});
  ASSERT_TRUE(CreateTable(&base, "t.dbf", fields).ok());
  FaultyFileSystem faulty(&base);
  SetEngineFileSystemForTesting(&faulty);
  C4ENGINE* engine = code4initP();
  C4TABLE* t = d4open(engine, "t.dbf");
  ASSERT_NE(t, nullptr);
  for (int i = 1; i <= 6; ++i) ASSERT_TRUE(Append(t, "r" + std::to_string(i)));
  if (c.prepare) c.prepare(t);
  ASSERT_EQ(d4close(t), 0);
  const std::string dbf = base.Contents("t.dbf"), dbt = base.Contents("t.dbt");
  const std::vector<std::string> before = ReadTable(&base, "t.dbf").records;
  const std::vector<std::string> after = c.expected(before);

  int failures = 0;
  for (bool sticky : {false, true}) {
    for (int n = 1; n < 500; ++n) {
      SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n) + (sticky ? " sticky" : ""));
      base.SetContents("t.dbf", dbf);
      base.SetContents("t.dbt", dbt);
      base.Remove("t.dbf.new");
      t = d4open(engine, "t.dbf");
      ASSERT_NE(t, nullptr);
      faulty.Arm(kFaults, n, sticky);
      bool ok = c.run(engine, t);
      faulty.Disarm();
      bool fired = faulty.fired();
      code4close(engine);  // also a table the operation closed itself is gone by now
      Contents now = ReadTable(&base, "t.dbf");
      ASSERT_TRUE(now.ok) << "the table no longer opens";
      if (ok || !fired) {
        EXPECT_EQ(now.records, after) << "reported success without the change";
      } else {
        EXPECT_TRUE(now.records == before || now.records == after)
            << "neither the old nor the new content (" << now.records.size() << " records)";
      }
      if (!fired) break;  // the operation ran to its end without meeting the fault
      ++failures;
    }
  }
  EXPECT_GE(failures, 4) << "the operation met too few faults to test anything";
  code4initUndo(engine);
  SetEngineFileSystemForTesting(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace dbe::testing
