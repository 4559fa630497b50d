// Production index benchmark: a table of N records (default 1,000,000) with three tags, one per
// key type (character, numeric, date).
//   append: every record appended through the table with write buffering on, each tag kept up
//           to date (also the index alone: Insert + Commit per record);
//   seek:   a random existing key of the character tag, median per seek with a warm cache
//           (index alone and through d4seek, which also reads the record);
//   open:   opening the table with its index (median), beside the same for a 1,000-record table.
// Usage: index_bench [records] [directory] [append]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "d4engine.h"
#include "index/index_api.h"
#include "record_layout.h"
#include "table.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// CPU seconds of this process (user + system): the wall clock also counts time spent waiting
// for a core on a loaded machine.
double CpuSeconds() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

const std::vector<dbe::FieldSpec> kFields = {
    {"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 10, 0}, {"BORN", 'D', 8, 0}, {"NOTE", 'C', 20, 0}};
const std::vector<dbe::TagSpec> kTags = {{"NAME", "NAME", "", false, false},
                                         {"AMOUNT", "AMOUNT", "", false, false},
                                         {"BORN", "BORN", "", false, false}};

struct Values {
  std::string name, amount, born;
};

Values MakeValues(std::mt19937_64& rng) {
  Values v;
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  v.name.resize(10);
  for (char& c : v.name) c = kLetters[rng() % 26];
  v.amount = std::to_string(static_cast<int64_t>(rng() % 2000000000) - 1000000000);
  char b[16];
  std::snprintf(b, sizeof b, "%04d%02d%02d", 1920 + static_cast<int>(rng() % 100),
                1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
  v.born = b;
  return v;
}

void Check(const dbe::Status& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, s.ToString().c_str());
    std::exit(1);
  }
}

// An empty table with the production-index flag and its index with the three tags.
void CreateEmpty(dbe::FileSystem* fs, const std::string& dbf, const std::string& mdx) {
  dbe::CreateOptions options;
  options.production_index = true;
  options.language = 0x1B;
  Check(dbe::CreateTable(fs, dbf, kFields, options), "create table");
  dbe::RecordLayout layout;
  uint32_t offset = 1;
  for (const auto& f : kFields) {
    dbe::FieldInfo fi;
    fi.name = f.name;
    fi.type = f.type;
    fi.length = static_cast<uint8_t>(f.length);
    fi.offset = offset;
    offset += fi.length;
    layout.fields.push_back(fi);
  }
  layout.record_length = offset;
  struct None : dbe::RecordSource {
    uint32_t RecordCount() const override { return 0; }
    dbe::Status ReadRecord(uint32_t, uint8_t*) override { return dbe::Status::OK(); }
  } none;
  Check(dbe::CreateProductionIndex(fs, mdx, layout, "BENCH", kTags, &none, 0x1B), "create index");
}

double MedianOpenMicros(const std::string& dbf) {
  std::vector<double> t;
  for (int i = 0; i < 201; ++i) {
    auto a = Clock::now();
    std::unique_ptr<dbe::Table> table;
    Check(dbe::Table::Open(dbe::PosixFileSystem(), dbf, dbe::TableOptions(), &table), "open");
    auto b = Clock::now();
    table->Close();
    t.push_back(Seconds(a, b) * 1e6);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t n = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
  std::string dir = argc > 2 ? argv[2] : (std::filesystem::temp_directory_path() / "index_bench").string();
  std::filesystem::create_directories(dir);
  dbe::FileSystem* fs = dbe::PosixFileSystem();
  const std::string dbf = dir + "/BENCH.DBF", mdx = dir + "/BENCH.MDX";
  const std::string small_dbf = dir + "/SMALL.DBF", small_mdx = dir + "/SMALL.MDX";
  std::printf("records: %u, directory: %s\n", n, dir.c_str());

  // Values made beforehand, so that the timings hold only the engine's work.
  std::mt19937_64 rng(42);
  std::vector<Values> values(n);
  for (auto& v : values) v = MakeValues(rng);
  if (std::getenv("INDEX_BENCH_SORTED") != nullptr) {
    // Keys in ascending order in every tag (a best case: each insertion goes to the last leaf).
    std::vector<std::string> names(n), amounts(n), borns(n);
    for (uint32_t i = 0; i < n; ++i) {
      names[i] = values[i].name;
      amounts[i] = std::to_string(i);
      borns[i] = values[i].born;
    }
    std::sort(names.begin(), names.end());
    std::sort(borns.begin(), borns.end());
    for (uint32_t i = 0; i < n; ++i) values[i] = Values{names[i], amounts[i], borns[i]};
    std::printf("keys in ascending order (INDEX_BENCH_SORTED)\n");
  }

  // 1. Append through the table, write buffering on, three tags kept up to date.
  CreateEmpty(fs, dbf, mdx);
  {
    std::unique_ptr<dbe::Table> table;
    Check(dbe::Table::Open(fs, dbf, dbe::TableOptions(), &table), "open");
    // INDEX_BENCH_INSERT: the first record goes in alone, so that the tags are not empty and the
    // timed appends go into the trees instead of the bulk load of empty tags.
    const bool insert = std::getenv("INDEX_BENCH_INSERT") != nullptr;
    uint32_t first = 0;
    if (insert && n > 0) {
      Check(table->AppendStart(false), "append start");
      Check(table->Blank(), "blank");
      Check(table->AssignText(0, values[0].name), "name");
      Check(table->AssignText(1, values[0].amount), "amount");
      Check(table->AssignText(2, values[0].born), "born");
      Check(table->Append(), "append");
      first = 1;
      std::printf("appends into tags that hold a key (INDEX_BENCH_INSERT)\n");
    }
    Check(table->SetWriteBuffering(true), "buffering");
    double ca = CpuSeconds();
    auto a = Clock::now();
    for (uint32_t i = first; i < n; ++i) {
      Check(table->AppendStart(false), "append start");
      Check(table->Blank(), "blank");
      Check(table->AssignText(0, values[i].name), "name");
      Check(table->AssignText(1, values[i].amount), "amount");
      Check(table->AssignText(2, values[i].born), "born");
      Check(table->Append(), "append");
    }
    Check(table->Close(), "close");
    auto b = Clock::now();
    double cb = CpuSeconds();
    std::printf("append via table, 3 tags:   %.2f s, %.0f records/s (close included); "
                "CPU %.2f s, %.0f records/CPU-s\n",
                Seconds(a, b), n / Seconds(a, b), cb - ca, n / (cb - ca));
  }

  // The same records into the index alone (Insert + Commit per record, buffered).
  {
    std::unique_ptr<dbe::Table> table;
    Check(dbe::Table::Open(fs, dbf, dbe::TableOptions(), &table), "open");
    dbe::RecordLayout layout = table->layout();
    table->Close();
    table.reset();
    std::string copy = dir + "/COPY.MDX";
    CreateEmpty(fs, dir + "/COPY.DBF", copy);
    std::unique_ptr<dbe::TableIndex> index;
    Check(dbe::TableIndex::Open(fs, copy, layout, true, &index), "open index");
    index->SetWriteBuffering(true);
    std::vector<uint8_t> rec(layout.record_length, ' ');
    double ca = CpuSeconds();
    auto a = Clock::now();
    for (uint32_t i = 0; i < n; ++i) {
      std::copy(values[i].name.begin(), values[i].name.end(), rec.begin() + layout.fields[0].offset);
      std::fill(rec.begin() + layout.fields[1].offset, rec.begin() + layout.fields[1].offset + 10, ' ');
      std::copy(values[i].amount.begin(), values[i].amount.end(),
                rec.begin() + layout.fields[1].offset + 10 - values[i].amount.size());
      std::copy(values[i].born.begin(), values[i].born.end(), rec.begin() + layout.fields[2].offset);
      Check(index->Insert(i + 1, rec.data()), "insert");
      Check(index->Commit(), "commit");
    }
    Check(index->Close(), "close");
    auto b = Clock::now();
    double cb = CpuSeconds();
    std::printf("append to index alone:      %.2f s, %.0f records/s; CPU %.2f s, %.0f "
                "records/CPU-s\n",
                Seconds(a, b), n / Seconds(a, b), cb - ca, n / (cb - ca));
  }

  if (argc > 3 && std::string(argv[3]) == "append") return 0;  // profiling the appends only

  // 2. Seeks of random existing keys, warm cache.
  {
    std::unique_ptr<dbe::Table> table;
    Check(dbe::Table::Open(fs, dbf, dbe::TableOptions(), &table), "open");
    dbe::TableIndex* index = table->index();
    dbe::IndexTag* tag = index->FindTag("NAME");
    std::mt19937_64 pick(7);
    for (int i = 0; i < 200000; ++i) {  // warm the cache
      uint32_t r;
      Check(index->Seek(tag, values[pick() % n].name, &r), "seek");
    }
    std::vector<double> t;
    const int kSeeks = 200000;
    t.reserve(kSeeks);
    for (int i = 0; i < kSeeks; ++i) {
      const std::string& key = values[pick() % n].name;
      uint32_t r;
      auto a = Clock::now();
      dbe::Status s = index->Seek(tag, key, &r);
      auto b = Clock::now();
      Check(s, "seek");
      t.push_back(Seconds(a, b) * 1e9);
    }
    std::sort(t.begin(), t.end());
    std::printf("seek (index), C tag:         median %.0f ns, p99 %.0f ns\n", t[t.size() / 2],
                t[t.size() * 99 / 100]);
    dbe::IndexTag* ntag = index->FindTag("AMOUNT");
    t.clear();
    for (int i = 0; i < kSeeks; ++i) {
      const std::string& key = values[pick() % n].amount;
      uint32_t r;
      auto a = Clock::now();
      dbe::Status s = index->Seek(ntag, key, &r);
      auto b = Clock::now();
      Check(s, "seek");
      t.push_back(Seconds(a, b) * 1e9);
    }
    std::sort(t.begin(), t.end());
    std::printf("seek (index), N tag:         median %.0f ns, p99 %.0f ns\n", t[t.size() / 2],
                t[t.size() * 99 / 100]);
    table->Close();
  }
  {
    C4ENGINE* engine = code4initP();
    code4singleOpen(engine, 0);
    C4TABLE* t = d4open(engine, dbf.c_str());
    if (t == nullptr) return 1;
    d4tagSelectP(t, d4tag(t, "NAME"));
    std::mt19937_64 pick(9);
    for (int i = 0; i < 200000; ++i) d4seek(t, values[pick() % n].name.c_str());
    std::vector<double> times;
    for (int i = 0; i < 200000; ++i) {
      const char* key = values[pick() % n].name.c_str();
      auto a = Clock::now();
      int rc = d4seek(t, key);
      auto b = Clock::now();
      if (rc != 0) return 1;
      times.push_back(Seconds(a, b) * 1e9);
    }
    std::sort(times.begin(), times.end());
    std::printf("d4seek (flat, reads record): median %.0f ns, p99 %.0f ns\n",
                times[times.size() / 2], times[times.size() * 99 / 100]);
    d4close(t);
    code4initUndo(engine);
  }

  // 3. Opening: the big table against a small one.
  CreateEmpty(fs, small_dbf, small_mdx);
  {
    std::unique_ptr<dbe::Table> table;
    Check(dbe::Table::Open(fs, small_dbf, dbe::TableOptions(), &table), "open");
    for (uint32_t i = 0; i < 1000; ++i) {
      Check(table->AppendStart(false), "append start");
      Check(table->Blank(), "blank");
      Check(table->AssignText(0, values[i].name), "name");
      Check(table->Append(), "append");
    }
    table->Close();
  }
  std::printf("open table + index:          median %.1f us (%u records), %.1f us (1000 records)\n",
              MedianOpenMicros(dbf), n, MedianOpenMicros(small_dbf));
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak memory: %ld MiB; index file: %.1f MiB\n", ru.ru_maxrss / 1024,
              static_cast<double>(std::filesystem::file_size(mdx)) / 1048576.0);
  return 0;
}
