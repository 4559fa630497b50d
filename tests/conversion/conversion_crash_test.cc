// Crashes: the update tool (conversion_driver, the program block with an operator's hand) is
// killed with SIGKILL at random moments of a large conversion, many times. After each kill,
// FILEDBF.DBF is a whole table holding all the old records or all the converted ones, and a new
// run of the tool completes the upgrade. The seed is printed; CRASH_SEED repeats a run.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "conversion_support.h"
#include "kestrabon/conversion_run.h"
#include "kestrabon/kestrabon1.h"
#include "sample_data.h"
#include "tests/ui/gui_test_support.h"

namespace {

namespace fs = std::filesystem;
using conversion_testing::Before;
using conversion_testing::ReadTable;
using conversion_testing::TableContents;

constexpr uint32_t kRecords = 20000;
constexpr int kKills = 20;

// Starts the driver in the current directory; returns once it has pressed "Start".
bool StartDriver(QProcess& driver) {
  driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  driver.start(QStringLiteral(CONVERSION_DRIVER_PATH), {});
  if (!driver.waitForStarted(10000)) return false;
  while (driver.waitForReadyRead(30000)) {
    while (driver.canReadLine()) {
      if (driver.readLine().trimmed() == "START") return true;
    }
  }
  return false;
}

// Runs the driver to its end; returns its box texts.
QStringList RunDriverToEnd() {
  QProcess driver;
  driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  driver.start(QStringLiteral(CONVERSION_DRIVER_PATH), {});
  EXPECT_TRUE(driver.waitForFinished(300000));
  EXPECT_EQ(driver.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(driver.exitCode(), 0);
  QStringList boxes;
  for (const QByteArray& line : driver.readAllStandardOutput().split('\n')) {
    if (line.startsWith("BOX ")) boxes << QString::fromLocal8Bit(line.mid(4));
  }
  return boxes;
}

void CopyDirectory(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    fs::copy_file(entry.path(), to / entry.path().filename(), fs::copy_options::overwrite_existing);
  }
}

TEST(CrashTest, AKillAtAnyMomentLeavesAWholeTableAndANewRunCompletes) {
  testing_support::TempDirectory master;
  ASSERT_TRUE(sample_data::MakeSampleDirectory(master.Path().toStdString(), kRecords).ok());
  const Before before = conversion_testing::TakeBefore();
  const fs::path masterPath = master.Path().toStdString();

  // One whole run gives the time scale of the kills.
  double runSeconds = 0;
  {
    testing_support::TempDirectory work;
    CopyDirectory(masterPath, work.Path().toStdString());
    QProcess driver;
    ASSERT_TRUE(StartDriver(driver));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(driver.waitForFinished(300000));
    runSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    conversion_testing::ExpectConverted(before);
  }
  std::printf("  one run after Start: %.2f s\n", runSeconds);

  const char* seedText = std::getenv("CRASH_SEED");
  const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                                 : std::random_device{}();
  std::printf("  CRASH_SEED=%u\n", seed);
  std::mt19937 random(seed);
  int old = 0, converted = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    // Half of the kills anywhere in the run, half around its end, where the files are swapped.
    std::uniform_real_distribution<double> anywhere(0.0, runSeconds);
    std::uniform_real_distribution<double> nearEnd(0.92 * runSeconds, 1.02 * runSeconds);
    const double delay = kill % 2 ? nearEnd(random) : anywhere(random);
    SCOPED_TRACE("kill " + std::to_string(kill) + " after " + std::to_string(delay) + " s");

    testing_support::TempDirectory work;
    CopyDirectory(masterPath, work.Path().toStdString());
    QProcess driver;
    ASSERT_TRUE(StartDriver(driver));
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    driver.kill();  // SIGKILL
    ASSERT_TRUE(driver.waitForFinished(10000));

    // FILEDBF.DBF is whole: the old table byte for byte, or the converted one entire.
    const std::string table = conversion_testing::FileBytes("FILEDBF.DBF");
    if (table == before.bytes.at("FILEDBF.DBF")) {
      ++old;
    } else {
      ++converted;
      const TableContents now = ReadTable("FILEDBF.DBF");
      ASSERT_TRUE(now.status.ok()) << now.status.ToString();
      EXPECT_EQ(now.fieldNames, before.templ.fieldNames);
      ASSERT_EQ(now.records.size(), before.file.records.size());
    }

    // A new start completes the upgrade; when the killed run had already completed it (no
    // template and no journal left), the new start stops at activation.
    const bool complete = !conversion_testing::Exists("KESTRABON.DBF") &&
                          !conversion_testing::Exists("KESTRABON.SWAP");
    const QStringList boxes = RunDriverToEnd();
    EXPECT_EQ(boxes,
              QStringList{QString::fromLatin1(complete ? kNoTemplateMessage : kConvertedMessage)});
    conversion_testing::ExpectConverted(before);
    conversion_testing::ExpectDictionaryMarked(before, 4);
  }
  std::printf("  after the kills: %d x the old table, %d x the converted one\n", old, converted);
}

}  // namespace
