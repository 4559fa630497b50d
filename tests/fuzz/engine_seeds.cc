/*
 * Builds sound tables and production indexes through the engine's own create, append and index
 * calls, all in one MemoryFileSystem. It then packs each base name's DBF, DBT and MDX contents,
 * plus an optional extra text, into FuzzInputs labelled with a target folder and a name. MakeTable
 * writes the rows. MakeIndexedTable calls MakeTable, builds the index over the table and then
 * patches the table header. Files reads whatever the memory file system holds under the base name.
 */
#include "engine_seeds.h"

#include <memory>
#include <string>
#include <vector>

#include "file.h"
#include "harness_util.h"
#include "index/index_api.h"
#include "table.h"

namespace dbe_fuzz {

namespace {

struct Row {
  std::string name, qty, price, when, ok, note;
};

// Names cycle through eight entries, including a duplicate "Boa" and an empty name, and dates
// cycle through five, including an empty one. QTY is (i*37)%200-50, so row i=1 gets -13 and i=2
// gets 24. The note depends on i%4: 1 gives a short memo ending in CRLF, 2 gives 700 repeated
// letters, and 0 and 3 give none.
std::vector<Row> Rows(size_t n) {
  const char* names[] = {"Angel Fish", "Boa", "Critters", "Ant", "zebra", "Boa", "", "Yak"};
  const char* dates[] = {"19940630", "20000229", "", "19870913", "21000101"};
  std::vector<Row> rows;
  for (size_t i = 0; i < n; ++i) {
    std::string note;
    if (i % 4 == 1) note = "First memo\r\n";
    if (i % 4 == 2) note = std::string(700, static_cast<char>('a' + i % 26));  // spans blocks
    rows.push_back({names[i % 8], std::to_string(static_cast<int>((i * 37) % 200) - 50),
                    i % 3 == 0 ? "12.50" : "-0.25", dates[i % 5], i % 2 ? "T" : "F", note});
  }
  return rows;
}

std::vector<dbe::FieldSpec> Fields(bool memo) {
  std::vector<dbe::FieldSpec> f = {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0},
                                   {"PRICE", 'N', 8, 2}, {"WHEN", 'D', 8, 0},
                                   {"OK", 'L', 1, 0}};
  // The memo field is appended last, as the sixth field, which matches the sixth value MakeTable
  // assigns.
  if (memo) f.push_back({"NOTE", 'M', 10, 0});
  return f;
}

// Creates base.DBF in fs with rows; the memo field when memo_version is not 0x03.
dbe::Status MakeTable(dbe::FileSystem* fs, const std::string& path, uint8_t version,
                      uint32_t block_size, bool production_index, size_t rows) {
  dbe::CreateOptions options;
  options.version = version;
  options.memo_block_size = block_size;
  options.production_index = production_index;
  bool memo = version != 0x03;
  DBE_RETURN_IF_ERROR(dbe::CreateTable(fs, path, Fields(memo), options));
  std::unique_ptr<dbe::Table> t;
  DBE_RETURN_IF_ERROR(dbe::Table::Open(fs, path, dbe::TableOptions(), &t));
  for (const Row& r : Rows(rows)) {
    DBE_RETURN_IF_ERROR(t->AppendStart(false));
    // Blank clears the record buffer before the fields are assigned.
    DBE_RETURN_IF_ERROR(t->Blank());
    const std::string* values[] = {&r.name, &r.qty, &r.price, &r.when, &r.ok, &r.note};
    // Field j is assigned the j-th value in Fields order. Without a memo field, the note value is
    // skipped.
    for (size_t j = 0; j < (memo ? 6u : 5u); ++j) {
      DBE_RETURN_IF_ERROR(t->AssignText(j, *values[j]));
    }
    DBE_RETURN_IF_ERROR(t->Append());
  }
  // One record marked deleted, so that pack has work.
  if (rows > 2) {
    // Record 2 holds row i=1. It is only marked when more than two rows exist, so EMPTY and other
    // small tables have no deleted record.
    DBE_RETURN_IF_ERROR(t->Go(2));
    DBE_RETURN_IF_ERROR(t->SetDeleted(true));
  }
  return t->Close();
}

// Creates base.DBF with rows and its production index with tags of every kind, then flags it.
dbe::Status MakeIndexedTable(dbe::MemoryFileSystem* fs, const std::string& base, size_t rows,
                             bool every_kind) {
  std::string path = base + ".DBF";
  // The table is always version 0x03 without a production index, so it has no memo file. The index
  // is built separately afterwards.
  DBE_RETURN_IF_ERROR(MakeTable(fs, path, 0x03, 512, false, rows));
  std::unique_ptr<dbe::Table> t;
  DBE_RETURN_IF_ERROR(dbe::Table::Open(fs, path, dbe::TableOptions(), &t));
  std::vector<dbe::TagSpec> tags = {
      {"NAME", "NAME", "", false, false},
      {"UNAME", "UPPER(NAME)+STR(QTY,5)", "", false, false},
      {"QTY", "QTY", "", false, false},
      {"QTYDESC", "QTY", "", true, false},
      {"WHEN", "WHEN", "", false, false},
      {"PRICEU", "PRICE", "", false, true},
      {"ACTIVE", "DTOS(WHEN)+LEFT(NAME,4)", "QTY > 0 .AND. .NOT. DELETED()", false, false},
  };
  // This keeps only tags 0, 3 and 6 of the list above.
  if (!every_kind) tags = {tags[0], tags[3], tags[6]};  // character, descending, FOR
  TableRecords records(t.get());
  DBE_RETURN_IF_ERROR(
      dbe::CreateProductionIndex(fs, base + ".MDX", t->layout(), base, tags, &records));
  DBE_RETURN_IF_ERROR(t->Close());
  // The flag is patched into the raw bytes after Close, directly in the memory file system's
  // contents.
  std::string dbf = fs->Contents(path);
  dbf[28] = 1;  // the production index flag
  fs->SetContents(path, dbf);
  return dbe::Status::OK();
}

FuzzInput Files(dbe::MemoryFileSystem& fs, const std::string& base, const std::string& extra) {
  FuzzInput in;
  const char* ext[] = {".DBF", ".DBT", ".MDX"};
  // Sections 0 to 2 take the DBF, DBT and MDX in that order. A missing file leaves its section
  // unset.
  for (size_t s = 0; s < 3; ++s) {
    if (fs.FileExists(base + ext[s])) in.sections[s] = fs.Contents(base + ext[s]);
  }
  // An empty extra leaves the extra section unset rather than empty.
  if (!extra.empty()) in.sections[kExtraText] = extra;
  return in;
}

// One expression per line. The expression target compiles the first line as a key and the second
// as a FOR expression.
const char kExpressions[] =
    "UPPER(NAME)+STR(QTY,5)\n"
    "QTY > 3 .AND. .NOT. DELETED() .OR. NAME = 'Bo'\n"
    "DTOS(WHEN)+SUBSTR(NAME,2,3)\n"
    "IIF(OK, LEFT(NAME,3), RIGHT(NAME,3))\n"
    "VAL(NAME)+RECNO()*2-PRICE/4\n"
    "WHEN + 30 - QTY\n"
    "TRIM(NAME)-LTRIM(NAME)+DTOC(WHEN)+LOWER(RTRIM(NAME))\n"
    "'abc' $ LOWER(NAME) .AND. PRICE <= 12.5 # QTY >= -3";

}  // namespace

bool MakeEngineSeeds(std::vector<Seed>* seeds, std::string* error) {
  dbe::MemoryFileSystem fs;
  struct TableSeed {
    const char* base;
    uint8_t version;
    uint32_t block_size;
    size_t rows;
  };
  const TableSeed tables[] = {{"MEMO3", 0x83, 512, 9}, {"MEMO4", 0x8B, 512, 9},
                         {"MEMO4K", 0x8B, 1024, 5}, {"PLAIN", 0x03, 512, 12},
                         {"EMPTY", 0x8B, 512, 0}};
  for (const TableSeed& s : tables) {
    dbe::Status st = MakeTable(&fs, std::string(s.base) + ".DBF", s.version, s.block_size,
                               false, s.rows);
    // The first failure stops the run. Seeds already appended stay in *seeds.
    if (!st.ok()) {
      *error = std::string(s.base) + ": " + st.ToString();
      return false;
    }
    std::string lower = s.base;
    // ASCII lowercasing for the seed name, for example MEMO4K becomes memo4k.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    // Each plain table seeds the table, write and expression targets. Only the expression seed
    // carries an extra text.
    seeds->push_back({"table", lower, Files(fs, s.base, "")});
    seeds->push_back({"write", lower, Files(fs, s.base, "")});
    seeds->push_back({"expression", lower, Files(fs, s.base, kExpressions)});
  }
  // A few keys to seek: found, not found, of each tag type.
  const std::string keys = "Boa\nANGEL FISH\nYak       -46\n-13\n24\n0\n19940630\n20000229\nZZZ";
  const struct {
    const char* base;
    size_t rows;
    bool every_kind;
  } indexed[] = {{"SMALLIDX", 12, true}, {"DEEPIDX", 140, false}};  // 140 keys: two levels
  for (const auto& s : indexed) {
    dbe::Status st = MakeIndexedTable(&fs, s.base, s.rows, s.every_kind);
    if (!st.ok()) {
      *error = std::string(s.base) + ": " + st.ToString();
      return false;
    }
    std::string lower = s.base;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    // Indexed tables seed index with the key list, and write both without and with the extra text
    // "bulk".
    seeds->push_back({"index", lower, Files(fs, s.base, keys)});
    seeds->push_back({"write", lower, Files(fs, s.base, "")});
    seeds->push_back({"write", lower + "-bulk", Files(fs, s.base, "bulk")});
    // Only SMALLIDX, with its 12 rows, also seeds the table target.
    if (s.rows < 100) seeds->push_back({"table", lower, Files(fs, s.base, "")});
  }
  return true;
}

}  // namespace dbe_fuzz
