// Locks on real files: an open table holds the open marker (the "nobody else holds it" probe
// sees it), writes fail with C4_LOCKED or an error when another holder has their lock and leave
// the table as it was, two shared openers both append, and no lock outlives its table. With a
// production index: two writers (two handles, two processes) keep every tag whole, and each
// sees the other's keys.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "c4handles.h"
#include "d4engine.h"
#include "index/index_api.h"
#include "table_locks.h"
#include "test_hooks.h"
#include "test_util.h"

namespace dbe::testing {
namespace {

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("t.dbf");
    ASSERT_TRUE(CreateTable(PosixFileSystem(), path_, PlainFields()).ok());
    engine_ = code4initP();
    code4singleOpen(engine_, 0);
    code4lockAttempts(engine_, 1);
    code4lockDelay(engine_, 0);
  }
  void TearDown() override { code4initUndo(engine_); }

  bool Append(C4TABLE* t, const char* name) {
    return d4appendStart(t, 0) == 0 && d4blank(t) == 0 && TableOf(t)->AssignText(0, name).ok() &&
           d4append(t) == 0;
  }
  // Another holder of the table's file, as another program would be.
  std::unique_ptr<File> Other() {
    std::unique_ptr<File> f;
    EXPECT_TRUE(PosixFileSystem()->Open(path_, OpenMode::kReadWrite, &f).ok());
    return f;
  }

  TempDir dir_;
  std::string path_;
  C4ENGINE* engine_ = nullptr;
};

TEST_F(LockTest, ProbeSeesEveryOpenTable) {
  EXPECT_TRUE(ProbeTableUnused(PosixFileSystem(), path_).ok());
  C4TABLE* t = d4open(engine_, path_.c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(ProbeTableUnused(PosixFileSystem(), path_).IsLocked());
  // Seen from another process too.
  pid_t child = fork();
  if (child == 0) _exit(ProbeTableUnused(PosixFileSystem(), path_).IsLocked() ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(d4close(t), 0);
  EXPECT_TRUE(ProbeTableUnused(PosixFileSystem(), path_).ok());

  // code4close releases every table's locks as well.
  ASSERT_NE(d4open(engine_, path_.c_str()), nullptr);
  ASSERT_NE(d4open(engine_, path_.c_str()), nullptr);  // shared: twice in one engine
  EXPECT_TRUE(ProbeTableUnused(PosixFileSystem(), path_).IsLocked());
  EXPECT_EQ(code4close(engine_), 0);
  EXPECT_TRUE(ProbeTableUnused(PosixFileSystem(), path_).ok());
}

TEST_F(LockTest, HeldAppendLockMakesAppendFailAndChangesNothing) {
  C4TABLE* t = d4open(engine_, path_.c_str());
  ASSERT_TRUE(Append(t, "one"));
  const std::string before = ReadFile(path_);
  auto other = Other();
  ASSERT_TRUE(other->Lock(kLockAppend, 1, true).ok());
  EXPECT_EQ(d4appendStart(t, 0), 0);
  EXPECT_EQ(d4append(t), C4_LOCKED);
  EXPECT_EQ(code4errorCode(engine_), C4E_LOCKED);
  EXPECT_EQ(ReadFile(path_), before);
  ASSERT_TRUE(other->Unlock(kLockAppend, 1).ok());
  EXPECT_TRUE(Append(t, "two"));
  EXPECT_EQ(d4recCountDo(t), 2);
}

// code4lockAttempts and code4lockDelay: with several attempts a lock released meanwhile is had;
// with one attempt the write fails at once.
TEST_F(LockTest, LockAttemptsWaitForARelease) {
  C4TABLE* t = d4open(engine_, path_.c_str());
  auto other = Other();
  ASSERT_TRUE(other->Lock(kLockAppend, 1, true).ok());
  code4lockAttempts(engine_, 50);
  code4lockDelay(engine_, 1);  // a hundredth of a second between attempts
  ASSERT_EQ(d4close(t), 0);
  t = d4open(engine_, path_.c_str());  // settings apply to tables opened after them
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    other->Unlock(kLockAppend, 1);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Append(t, "waited"));
  release.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_EQ(d4recCountDo(t), 1);
}

TEST_F(LockTest, HeldRecordLockKeepsTheRecord) {
  C4TABLE* t = d4open(engine_, path_.c_str());
  ASSERT_TRUE(Append(t, "one"));
  ASSERT_TRUE(Append(t, "two"));
  const std::string before = ReadFile(path_);
  auto other = Other();
  ASSERT_TRUE(other->Lock(kLockRecordBase - 1, 1, true).ok());
  ASSERT_EQ(d4top(t), 0);
  ASSERT_TRUE(TableOf(t)->AssignText(0, "changed").ok());
  EXPECT_EQ(d4skip(t, 1), C4_ERROR);  // the change cannot be stored
  EXPECT_EQ(code4errorCode(engine_), C4E_LOCKED);
  EXPECT_EQ(ReadFile(path_), before);
  ASSERT_TRUE(other->Unlock(kLockRecordBase - 1, 1).ok());
  EXPECT_EQ(d4skip(t, 1), 0);
  EXPECT_EQ(d4close(t), 0);
  EXPECT_NE(ReadFile(path_), before);
}

TEST_F(LockTest, ZapNeedsTheTableToItself) {
  C4TABLE* t = d4open(engine_, path_.c_str());
  ASSERT_TRUE(Append(t, "one"));
  C4ENGINE* second = code4initP();
  C4TABLE* u = d4open(second, path_.c_str());
  ASSERT_NE(u, nullptr);
  EXPECT_NE(d4zap(t, 1, 1), 0);
  EXPECT_EQ(d4recCountDo(t), 1);
  code4initUndo(second);
  EXPECT_EQ(d4zap(t, 1, 1), 0);
  EXPECT_EQ(d4recCountDo(t), 0);
}

TEST_F(LockTest, TwoSharedOpenersBothAppend) {
  C4ENGINE* second = code4initP();
  C4TABLE* a = d4open(engine_, path_.c_str());
  C4TABLE* b = d4open(second, path_.c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(Append(a, ("a" + std::to_string(i)).c_str()));
    ASSERT_TRUE(Append(b, ("b" + std::to_string(i)).c_str()));
  }
  EXPECT_EQ(d4recCountDo(a), 10);
  code4initUndo(second);
  EXPECT_EQ(d4close(a), 0);
  Contents c = ReadTable(PosixFileSystem(), path_);
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(c.records.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    std::string name = (i % 2 ? "b" : "a") + std::to_string(i / 2);
    EXPECT_EQ(c.records[i].substr(1, name.size()), name);
  }
}

TEST_F(LockTest, SingleOpenIsExclusive) {
  code4singleOpen(engine_, 1);
  C4TABLE* t = d4open(engine_, path_.c_str());
  ASSERT_NE(t, nullptr);
  C4ENGINE* second = code4initP();
  EXPECT_EQ(d4open(second, path_.c_str()), nullptr);
  EXPECT_EQ(code4errorCode(second), C4E_LOCKED);
  code4initUndo(second);
  EXPECT_TRUE(Append(t, "mine"));
  EXPECT_EQ(d4zap(t, 1, 1), 0);
}

// A table with a production index of two tags, opened by the tests below through two engines
// (two handles: their locks conflict like two processes').
class IndexedLockTest : public LockTest {
 protected:
  void SetUp() override {
    LockTest::SetUp();
    CreateOptions options;
    options.production_index = true;
    ASSERT_TRUE(CreateTable(PosixFileSystem(), path_, PlainFields(), options).ok());
    struct None : RecordSource {
      uint32_t RecordCount() const override { return 0; }
      Status ReadRecord(uint32_t, uint8_t*) override { return Status::OK(); }
    } none;
    RecordLayout layout;
    uint32_t offset = 1;
    for (const FieldSpec& f : PlainFields()) {
      FieldInfo fi;
      fi.name = f.name;
      fi.type = f.type;
      fi.length = static_cast<uint8_t>(f.type == 'D' ? 8 : f.length);
      fi.decimals = static_cast<uint8_t>(f.decimals);
      fi.offset = offset;
      offset += fi.length;
      layout.fields.push_back(fi);
    }
    layout.record_length = offset;
    ASSERT_TRUE(CreateProductionIndex(PosixFileSystem(), dir_.File("t.mdx"), layout, "T",
                                      {{"NAME", "NAME", "", false, false},
                                       {"QTYDESC", "QTY", "", true, false}},
                                      &none)
                    .ok());
  }
  // Appends a record with this name and quantity; the flat result of d4append (or of the first
  // step that failed).
  int AppendKey(C4TABLE* t, const std::string& name, int qty) {
    int rc = d4appendStart(t, 0);
    if (rc == 0) rc = d4blank(t);
    if (rc == 0 && !TableOf(t)->AssignText(0, name).ok()) rc = C4_ERROR;
    if (rc == 0) rc = f4assignInt(d4fieldJ(t, 2), qty);
    if (rc == 0) rc = d4append(t);
    return rc;
  }
  // The record d4seek finds for name in tag NAME; 0 when none, negative on an error.
  int Find(C4TABLE* t, const std::string& name) {
    d4tagSelectP(t, d4tag(t, "NAME"));
    int rc = d4seek(t, name.c_str());
    d4tagSelectP(t, nullptr);
    return rc == 0 ? d4recNo(t) : (rc == C4_NOT_FOUND ? 0 : -1);
  }
  // Reopens the table alone: every tag checks out against the records and holds count of them.
  void ExpectWhole(int count) {
    std::unique_ptr<Table> t;
    ASSERT_TRUE(Table::Open(PosixFileSystem(), path_, TableOptions(), &t).ok());
    EXPECT_EQ(t->record_count(), static_cast<uint32_t>(count));
    Status s = VerifyIndex(t->index(), t->records());
    EXPECT_TRUE(s.ok()) << s.ToString();
  }
};

// Appends, key changes and seeks from two handles, interleaved: each sees the other's keys at
// once (its cached index pages are dropped when the other wrote), and both tags stay whole.
TEST_F(IndexedLockTest, TwoHandlesInterleaveWritesAndSeeTheOthersKeys) {
  C4ENGINE* second = code4initP();
  code4lockAttempts(second, 1);
  C4TABLE* a = d4open(engine_, path_.c_str());
  C4TABLE* b = d4open(second, path_.c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const int kEach = 400;  // several leaves and a branch level in each tag
  for (int i = 0; i < kEach; ++i) {
    const std::string ka = "a" + std::to_string(i * 7919 % kEach);
    const std::string kb = "b" + std::to_string(i * 7919 % kEach);
    ASSERT_EQ(AppendKey(a, ka, i), 0) << i;
    ASSERT_EQ(Find(b, ka), 2 * i + 1) << ka;
    ASSERT_EQ(AppendKey(b, kb, -i), 0) << i;
    ASSERT_EQ(Find(a, kb), 2 * i + 2) << kb;
    if (i % 10 == 9) {
      // b renames a record a appended; a then finds it under its new name only.
      ASSERT_EQ(d4go(b, 2 * i + 1), 0);
      ASSERT_TRUE(TableOf(b)->AssignText(0, "x" + std::to_string(i)).ok());
      ASSERT_EQ(d4go(b, 1), 0);
      EXPECT_EQ(Find(a, "x" + std::to_string(i)), 2 * i + 1);
      EXPECT_EQ(Find(a, ka), 0);
    }
  }
  EXPECT_EQ(d4close(a), 0);
  EXPECT_EQ(d4close(b), 0);
  code4initUndo(second);
  ExpectWhole(2 * kEach);
}

// Two processes append at the same time, each waiting for the other's lock.
TEST_F(IndexedLockTest, TwoProcessesAppendAtOnce) {
  const int kEach = 300;
  pid_t child = fork();
  if (child == 0) {
    C4ENGINE* e = code4initP();
    code4lockAttempts(e, -1);
    C4TABLE* t = d4open(e, path_.c_str());
    int failures = t == nullptr ? 1 : 0;
    for (int i = 0; t != nullptr && i < kEach; ++i) {
      if (AppendKey(t, "c" + std::to_string(i), i) != 0) ++failures;
    }
    if (t != nullptr && d4close(t) != 0) ++failures;
    code4initUndo(e);
    _exit(failures == 0 ? 0 : 1);
  }
  code4lockAttempts(engine_, -1);
  C4TABLE* t = d4open(engine_, path_.c_str());
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < kEach; ++i) ASSERT_EQ(AppendKey(t, "p" + std::to_string(i), i), 0);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's appends failed";
  for (int i = 0; i < kEach; ++i) {
    EXPECT_GT(Find(t, "c" + std::to_string(i)), 0) << i;
    EXPECT_GT(Find(t, "p" + std::to_string(i)), 0) << i;
  }
  EXPECT_EQ(d4close(t), 0);
  ExpectWhole(2 * kEach);
}

// A writer with write buffering holds the write lock until its flush: a second writer, and a
// walk in a tag's order, find the lock taken with one attempt, and the table stays whole. A seek whose
// pages are in memory and still the file's needs no lock: it sees the table as last written.
TEST_F(IndexedLockTest, SecondWriterIsLockedOutWhileTheFirstBuffers) {
  C4ENGINE* second = code4initP();
  code4lockAttempts(second, 1);
  C4TABLE* a = d4open(engine_, path_.c_str());
  C4TABLE* b = d4open(second, path_.c_str());
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(AppendKey(b, "first", 1), 0);
  code4optStart(engine_);
  d4optimizeWrite(a, -1);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(AppendKey(a, "a" + std::to_string(i), i), 0);
  EXPECT_EQ(AppendKey(b, "blocked", 2), C4_LOCKED);
  EXPECT_EQ(code4errorCode(second), C4E_LOCKED);
  d4tagSelectP(b, d4tag(b, "NAME"));
  EXPECT_EQ(d4top(b), C4_ERROR);
  EXPECT_EQ(code4errorCode(second), C4E_LOCKED);
  EXPECT_EQ(d4seek(b, "first"), 0);
  EXPECT_EQ(d4seek(b, "a42"), C4_NOT_FOUND);  // not flushed yet
  ASSERT_EQ(d4close(a), 0);  // the flush releases the lock
  EXPECT_EQ(Find(b, "a42"), 44);
  EXPECT_EQ(AppendKey(b, "later", 3), 0);
  EXPECT_EQ(Find(b, "blocked"), 0);
  EXPECT_EQ(d4close(b), 0);
  code4initUndo(second);
  ExpectWhole(102);
}

// Start-up, settings and shut-down.
TEST(Engine, StartFailureHookSettingsAndShutDown) {
  FailNextEngineStartForTesting();
  EXPECT_EQ(code4initP(), nullptr);
  C4ENGINE* e = code4initP();  // the hook fails one start only
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(code4lockAttempts(e, 3), 1);
  EXPECT_EQ(code4lockAttempts(e, 1), 3);
  EXPECT_EQ(code4errOpen(e, 0), 1);
  EXPECT_EQ(code4errOpen(nullptr, 0), C4_ERROR);
  EXPECT_EQ(d4open(e, "/nonexistent/t.dbf"), nullptr);
  EXPECT_EQ(code4errorCode(e), C4E_NOT_FOUND);
  EXPECT_EQ(code4close(e), 0);
  EXPECT_EQ(code4initUndo(e), 0);
}

}  // namespace
}  // namespace dbe::testing
