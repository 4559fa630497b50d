/*
 * Builds sample dBASE tables from a TableSpec and checks their indexes. A spec gives either
 * literal rows or a row generator with a count, plus record numbers to mark deleted and index
 * tags. WriteTable creates the table, appends and marks the records, builds the production index
 * over the finished records through TableRecords, and then sets the header flag so later opens
 * load that index. MakeSampleDirectory writes the item table, the template and the dictionary, in
 * that order, and stops at the first failure.
 */
#include "sample_data.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "file.h"
#include "index/index_api.h"

namespace sample_data {

namespace {

std::string Number(long long v) {
  return std::to_string(v);
}

// A civil date `days` after 1990-01-01 as YYYYMMDD.
std::string DateText(uint32_t days) {
  // Days from 1970-01-01 to the date, then the proleptic Gregorian calendar.
  long z = 7305 + static_cast<long>(days) + 719468;
  // Counts in 400-year eras of 146097 days, with each year starting in March, so the leap day
  // falls at the end of a year.
  const long era = z / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long y = yoe + era * 400;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long d = doy - (153 * mp + 2) / 5 + 1;
  const long m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next calendar year. Worked case: days 0 gives z 726773, era
  // 4, yoe 389, doy 306, mp 10, so d 1, m 1 and y 1990, which prints "19900101".
  if (m <= 2) ++y;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04ld%02ld%02ld", y, m, d);
  return buf;
}

const char* const kNames[] = {"Anchor bolt",  "Brass hinge", "Cable tie",  "Dowel pin",
                              "Eye bolt",     "Flat washer", "Gate latch", "Hex nut",
                              "Iron bracket", "Jack chain",  "Kick plate", "Lag screw"};

dbe::FieldSpec F(const char* name, char type, int length = 0, int decimals = 0) {
  dbe::FieldSpec f;
  f.name = name;
  f.type = type;
  f.length = length;
  f.decimals = decimals;
  return f;
}

dbe::Status FillRecord(dbe::Table* table, const std::vector<std::string>& row) {
  // Blank() clears the new record, so fields whose text is empty stay blank. Row entries beyond
  // the table's fields are ignored.
  DBE_RETURN_IF_ERROR(table->AppendStart(false));
  DBE_RETURN_IF_ERROR(table->Blank());
  for (size_t j = 0; j < row.size() && j < table->layout().fields.size(); ++j) {
    if (row[j].empty()) continue;
    dbe::Status s = table->AssignText(j, row[j]);
    if (!s.ok()) {
      // The error names the field 1-based and quotes the text that was refused.
      return dbe::Status::InvalidArgument("field " + std::to_string(j + 1) + " refuses \"" +
                                          row[j] + "\": " + s.ToString());
    }
  }
  return table->Append();
}

// The records of an open table, for building and checking its index.
class TableRecords : public dbe::RecordSource {
 public:
  explicit TableRecords(dbe::Table* table) : table_(table) {}
  uint32_t RecordCount() const override { return table_->record_count(); }
  // Reading moves the table's current record to recno. buf must hold record_length bytes.
  dbe::Status ReadRecord(uint32_t recno, uint8_t* buf) override {
    DBE_RETURN_IF_ERROR(table_->Go(recno));
    std::memcpy(buf, table_->record(), table_->layout().record_length);
    return dbe::Status::OK();
  }

 private:
  dbe::Table* table_;
};

std::string BaseName(const std::string& path) {
  // "dir/FILEDBF.DBF" gives "FILEDBF"; the name is cut at its first dot.
  const size_t slash = path.find_last_of('/');
  std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
  return base.substr(0, base.find('.'));
}

}  // namespace

dbe::Status CheckIndex(const std::string& path) {
  std::unique_ptr<dbe::Table> table;
  DBE_RETURN_IF_ERROR(dbe::Table::Open(dbe::EngineFileSystem(), path, dbe::TableOptions(), &table));
  // A table with no production index passes.
  if (table->index() == nullptr) return dbe::Status::OK();
  TableRecords records(table.get());
  return dbe::VerifyIndex(table->index(), &records);
}

dbe::Status WriteTable(const std::string& path, const TableSpec& spec) {
  dbe::FileSystem* fs = dbe::EngineFileSystem();
  // Records first, the index built over them afterwards (the layout a pack leaves).
  DBE_RETURN_IF_ERROR(dbe::CreateTable(fs, path, spec.fields));
  std::unique_ptr<dbe::Table> table;
  DBE_RETURN_IF_ERROR(dbe::Table::Open(fs, path, dbe::TableOptions(), &table));
  DBE_RETURN_IF_ERROR(table->SetWriteBuffering(true));
  // Literal rows take precedence; generated counts only when rows is empty. Generated rows are
  // numbered from 1.
  const uint32_t count =
      spec.rows.empty() ? spec.generated : static_cast<uint32_t>(spec.rows.size());
  for (uint32_t i = 1; i <= count; ++i) {
    DBE_RETURN_IF_ERROR(
        FillRecord(table.get(), spec.rows.empty() ? spec.row(i) : spec.rows[i - 1]));
  }
  // Deletion marks go on after every record is appended, so each number must be between 1 and
  // count.
  for (uint32_t recno : spec.deleted) {
    DBE_RETURN_IF_ERROR(table->Go(recno));
    DBE_RETURN_IF_ERROR(table->SetDeleted(true));
  }
  // The buffered writes are flushed before the index is built from the records.
  DBE_RETURN_IF_ERROR(table->Flush());
  if (!spec.tags.empty()) {
    std::vector<dbe::TagSpec> tags;
    for (const TagSpec& t : spec.tags) {
      dbe::TagSpec tag;
      tag.name = t.name;
      tag.key_expression = t.expression;
      tags.push_back(tag);
    }
    TableRecords records(table.get());
    DBE_RETURN_IF_ERROR(dbe::CreateProductionIndex(
        fs, dbe::CompanionPath(path, "MDX"), table->layout(), BaseName(path), tags, &records));
  }
  DBE_RETURN_IF_ERROR(table->Close());
  // Without tags no index is built and the flag stays unset.
  if (spec.tags.empty()) return dbe::Status::OK();
  // The header's production-index flag: the table opens with its index from now on.
  std::unique_ptr<dbe::File> file;
  // The flag is written after Close, straight into the header through a raw file at
  // kProductionIndex, then synced.
  DBE_RETURN_IF_ERROR(fs->Open(path, dbe::OpenMode::kReadWrite, &file));
  const uint8_t flag = 1;
  DBE_RETURN_IF_ERROR(file->Write(dbe::DbfHeader::kProductionIndex, &flag, 1));
  return file->Sync();
}

std::vector<std::string> FileTableRow(uint32_t i) {
  std::vector<std::string> row;
  row.push_back(Number(i));                                      // ITEM_NO N(7,0)
  // Every 50th GRADE is blank.
  row.push_back(i % 50 == 0 ? "" : Number((i * 37ull) % 1000));  // GRADE N(3,0)
  // Every 13th record gets a name that is exactly 20 characters long and ends in a blank. Other
  // names take kNames[i % 12] plus i % 1000; for example, i = 1 gives "Brass hinge 1". The
  // 20-character cut fits NAME C(20).
  std::string name = i % 13 == 0 ? "Galvanised carriage " : kNames[i % 12];
  if (i % 13 != 0) name += " " + Number(i % 1000);
  row.push_back(name.substr(0, 20));  // NAME C(20)
  const long long cents = static_cast<long long>((i * 12345ull) % 10000000);
  std::string price =
      Number(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") + Number(cents % 100);
  // Every 11th price is negative; i = 11 gives cents 135795, which prints "-1357.50".
  if (i % 11 == 0) price = "-" + Number(cents / 100 % 10000) + ".50";
  row.push_back(price);                                                  // PRICE N(10,2)
  row.push_back(i % 40 == 0 ? "" : DateText(i % 12000));                 // ADDED D
  row.push_back(i % 3 ? "T" : "F");                                      // ACTIVE L
  row.push_back("Bin " + Number(i % 400) + ", shelf " + Number(i % 7));  // NOTE C(30)
  // i = 9 gives "1.125" and i = 8 gives "1.0"; the fraction digits are i % 8 * 125 written without
  // padding.
  row.push_back(Number(i % 1000 / 8) + "." + Number(i % 8 * 125));       // RATE F(7,3)
  // Only every 10th record has a memo, and it spans two lines.
  row.push_back(i % 10 == 0 ? "Checked on delivery of lot " + Number(i) + ".\r\nNo defects."
                            : "");  // REMARK M
  return row;
}

TableSpec FileTable(uint32_t records) {
  TableSpec t;
  t.fields = {F("ITEM_NO", 'N', 7),   F("GRADE", 'N', 3),   F("NAME", 'C', 20),
              F("PRICE", 'N', 10, 2), F("ADDED", 'D'),      F("ACTIVE", 'L'),
              F("NOTE", 'C', 30),     F("RATE", 'F', 7, 3), F("REMARK", 'M')};
  t.tags = {{"ITEM_NO", "ITEM_NO"}, {"NAME", "UPPER(NAME)"}};
  t.generated = records;
  t.row = FileTableRow;
  // Every 97th record is deleted; with 1000 records that is 97, 194 and so on up to 970, ten
  // records in all.
  for (uint32_t i = 97; i <= records; i += 97) t.deleted.push_back(i);
  return t;
}

TableSpec TemplateTable(uint32_t records) {
  TableSpec t;
  t.fields = {F("ITEM_NO", 'N', 7),     F("GRADE", 'N', 4), F("NAME", 'C', 30),
              F("PRICE", 'N', 10, 2),   F("ADDED", 'D'),    F("STATUS", 'C', 1),
              F("QTY", 'N', 5),         F("UPDATED", 'D'),  F("CHECKED", 'L'),
              F("DISCOUNT", 'F', 8, 3), F("COMMENT", 'M')};
  t.tags = {{"ITEM_NO", "ITEM_NO"}, {"NAME", "UPPER(NAME)"}, {"ADDED", "ADDED"}};
  t.generated = records;
  t.row = [](uint32_t i) {
    // Item numbers start at 900001, so no template row shares an item number with the item table.
    return std::vector<std::string>{Number(900000 + i),
                                    "9999",
                                    "Template row " + Number(i),
                                    "1.00",
                                    "20200101",
                                    "A",
                                    "5",
                                    "20200102",
                                    "T",
                                    "0.500",
                                    "template memo"};
  };
  return t;
}

TableSpec Dictionary() {
  TableSpec t;
  t.fields = {F("FILE_NAME", 'C', 8), F("FIELD_NAME", 'C', 16), F("FIELD_TYPE", 'C', 1),
              F("FIELD_DEC", 'N', 2), F("FIELD_LEN", 'N', 3),   F("FIELD_POS", 'N', 4),
              F("PROMPT", 'C', 30),   F("PICTURE", 'C', 20),    F("VALID", 'C', 40),
              F("REQUIRED", 'L'),     F("MIN_VAL", 'N', 10, 2), F("MAX_VAL", 'N', 10, 2),
              F("CHANGED", 'D'),      F("DISP_LEN", 'N', 3),    F("HELP", 'C', 60)};
  // Besides FIELD_NAME, tags on the two fields that the update tool sets (5 and 14).
  t.tags = {{"FIELD_NAME", "FIELD_NAME"},
            {"FILE_NAME", "FILE_NAME"},
            {"FIELD_LEN", "FIELD_LEN"},
            {"DISP_LEN", "DISP_LEN"}};
  auto entry = [](const char* file, const char* field, const char* type, const char* dec,
                  const char* len, const char* pos, const char* prompt) {
    // DISP_LEN repeats FIELD_LEN, and REQUIRED is "T" in every entry.
    return std::vector<std::string>{file, field,  type,       dec, len,
                                    pos,  prompt, "",         "",  "T",
                                    "",   "",     "20190415", len, std::string("Help: ") + prompt};
  };
  t.rows = {entry("FILEDBF", "ITEM_NO", "N", "0", "7", "1", "Item number"),
            entry("FILEDBF", "GRADE", "N", "0", "3", "7", "Grade"),
            entry("FILEDBF", "NAME", "C", "", "20", "10", "Name"),
            entry("FILEDBF", "DBF_START_FNUM", "N", "0", "3", "0", "Start field number digits"),
            entry("FILEDBF", "PRICE", "N", "2", "10", "30", "Price"),
            entry("FILEDBF", "ADDED", "D", "", "8", "40", "Date added"),
            entry("ORDERS", "ORDER_NO", "N", "0", "8", "1", "Order number"),
            entry("ORDERS", "ZONE", "C", "", "4", "9", "Delivery zone")};
  return t;
}

dbe::Status MakeSampleDirectory(const std::string& dir, uint32_t records,
                                uint32_t template_records) {
  // An empty dir writes into the current directory.
  const std::string prefix = dir.empty() ? std::string() : dir + "/";
  DBE_RETURN_IF_ERROR(WriteTable(prefix + "FILEDBF.DBF", FileTable(records)));
  DBE_RETURN_IF_ERROR(WriteTable(prefix + "KESTRABON.DBF", TemplateTable(template_records)));
  return WriteTable(prefix + "FILEDICT.DBF", Dictionary());
}

}  // namespace sample_data
