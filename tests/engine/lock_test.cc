// Locks on real files: an open table holds the open marker (the "nobody else holds it" probe
// sees it), writes fail with C4_LOCKED or an error when another holder has their lock and leave
// the table as it was, two shared openers both append, and no lock outlives its table.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "c4handles.h"
#include "d4engine.h"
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
