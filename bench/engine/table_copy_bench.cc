// Benchmark of the conversion copy: fields 1 to 5 of every record of a 12-field source table
// copied, through the flat operations and with write optimisation on as the update tool does,
// into appended records of a template whose first five fields are wider, timed beside `cp` of
// the source file. Peak memory of the copy is reported so that two sizes can be compared.
//
//   table_copy_bench make RECORDS DIR   writes DIR/SOURCE.DBF with RECORDS records
//   table_copy_bench copy DIR           times cp and the copy into a new DIR/TEMPLATE.DBF
//
// One process per step, so that the copy's peak memory is its own.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "c4handles.h"
#include "d4engine.h"
#include "table.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

long PeakKilobytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int Make(long records, const std::string& dir) {
  const std::string path = dir + "/SOURCE.DBF";
  const std::vector<dbe::FieldSpec> fields = {
      {"CODE", 'C', 20, 0},  {"QTY", 'N', 3, 0},   {"AMOUNT", 'N', 10, 2}, {"DAY", 'D', 8, 0},
      {"ACTIVE", 'L', 1, 0}, {"NAME", 'C', 30, 0}, {"CITY", 'C', 20, 0},   {"RATE", 'N', 8, 4},
      {"COUNT", 'N', 6, 0},  {"NOTE", 'C', 40, 0}, {"WHEN", 'D', 8, 0},    {"FLAG", 'L', 1, 0}};
  dbe::Status s = dbe::CreateTable(dbe::PosixFileSystem(), path, fields);
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.ToString().c_str());
    return 1;
  }
  C4ENGINE* e = code4initP();
  C4TABLE* t = d4open(e, path.c_str());
  code4optStart(e);
  d4optimizeWrite(t, -1);
  dbe::Table* table = dbe::TableOf(t);
  auto start = Clock::now();
  for (long i = 0; i < records; ++i) {
    d4appendStart(t, 0);
    d4blank(t);
    char day[9];
    std::snprintf(day, sizeof day, "%04ld%02ld%02ld", 1990 + i % 30, 1 + i % 12, 1 + i % 28);
    const std::string values[] = {"CODE" + std::to_string(i),
                                  std::to_string(i % 1000),
                                  std::to_string(i % 100000) + ".25",
                                  day,
                                  i % 2 ? "T" : "F",
                                  "Name " + std::to_string(i),
                                  "City",
                                  "1.2345",
                                  std::to_string(i % 999999),
                                  "a note",
                                  day,
                                  "F"};
    for (size_t j = 0; j < 12; ++j) table->AssignText(j, values[j]);
    if (d4append(t) != 0) {
      std::fprintf(stderr, "append failed at %ld\n", i);
      return 1;
    }
  }
  int r = code4initUndo(e);
  std::printf("made %ld records in %.2f s (%s)\n", records, Seconds(start), path.c_str());
  return r == 0 ? 0 : 1;
}

int Copy(const std::string& dir) {
  const std::string source = dir + "/SOURCE.DBF", templ = dir + "/TEMPLATE.DBF";
  const std::vector<dbe::FieldSpec> fields = {
      {"CODE", 'C', 30, 0},  {"QTY", 'N', 4, 0},     {"AMOUNT", 'N', 10, 2}, {"DAY", 'D', 8, 0},
      {"ACTIVE", 'L', 1, 0}, {"EXTRA1", 'C', 10, 0}, {"EXTRA2", 'N', 5, 0},  {"EXTRA3", 'D', 8, 0},
      {"EXTRA4", 'L', 1, 0}, {"EXTRA5", 'C', 15, 0}, {"EXTRA6", 'N', 8, 2}};
  dbe::Status s = dbe::CreateTable(dbe::PosixFileSystem(), templ, fields);
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.ToString().c_str());
    return 1;
  }

  auto cp_start = Clock::now();
  std::string cp = "cp '" + source + "' '" + dir + "/SOURCE.COPY'";
  if (std::system(cp.c_str()) != 0) return 1;
  double cp_seconds = Seconds(cp_start);

  auto start = Clock::now();
  C4ENGINE* e = code4initP();
  code4errOpen(e, 0);
  code4safety(e, 0);
  code4singleOpen(e, 0);
  code4unlockAutoSetCB(e, 2);
  code4lockDelay(e, 0);
  code4lockAttempts(e, 1);
  C4TABLE* from = d4open(e, source.c_str());
  C4TABLE* to = d4open(e, templ.c_str());
  if (from == nullptr || to == nullptr) return 1;
  code4optStart(e);
  d4optimizeWrite(to, -1);
  if (d4recCountDo(to) > 0) {
    d4zap(to, 1, d4recCountDo(to));
    d4pack(to);
  }
  long copied = 0;
  for (int r = d4top(from); r == 0; r = d4skip(from, 1)) {
    ++copied;
    d4appendStart(to, 0);
    d4blank(to);
    for (int j = 1; j <= 5; ++j) f4assignField(d4fieldJ(to, j), d4fieldJ(from, j));
    if (d4append(to) != 0) {
      std::fprintf(stderr, "append failed at record %ld\n", copied);
      return 1;
    }
  }
  double loop_seconds = Seconds(start);
  int closed = d4close(to);
  closed |= d4close(from);
  code4initUndo(e);
  double seconds = Seconds(start);
  std::printf(
      "records %ld  copy %.3f s (%.0f records/s; loop %.3f s, close %.3f s)  cp %.3f s  "
      "peak memory %ld KiB%s\n",
      copied, seconds, static_cast<double>(copied) / seconds, loop_seconds, seconds - loop_seconds,
      cp_seconds, PeakKilobytes(), closed == 0 ? "" : "  CLOSE FAILED");
  return closed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "make") return Make(std::atol(argv[2]), argv[3]);
  if (argc == 3 && std::string(argv[1]) == "copy") return Copy(argv[2]);
  std::fprintf(stderr, "usage: %s make RECORDS DIR | copy DIR\n", argv[0]);
  return 2;
}
