// Fuzz target: key and FOR expressions. The extra text holds expressions, one per line (the
// first as a key, the second as a FOR expression, a few more after them); each is compiled for
// the layout of the input's table (or, when the table header does not decode, a fixed layout
// with a field of each kind) and evaluated against its records (or fixed records). The first
// line then keys an index (the second its FOR expression) built over those records, which must
// open and pass the index code's check.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dbf_format.h"
#include "file.h"
#include "fuzz_targets.h"
#include "harness_util.h"
#include "index/expression.h"
#include "index/index_api.h"
#include "index/mdx_format.h"
#include "table_index.h"

namespace dbe_fuzz {

namespace {

constexpr size_t kMaxExpressions = 8;
constexpr size_t kMaxRecords = 32;

dbe::RecordLayout FixedLayout() {
  dbe::RecordLayout layout;
  struct F {
    const char* name;
    char type;
    uint8_t length, decimals;
  };
  const F fields[] = {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2}, {"QTY", 'N', 4, 0},
                      {"RATE", 'F', 6, 1},  {"WHEN", 'D', 8, 0},   {"OK", 'L', 1, 0},
                      {"NOTE", 'M', 10, 0}, {"CODE", 'C', 100, 0}};
  uint32_t offset = 1;
  for (const F& f : fields) {
    dbe::FieldInfo info;
    info.name = f.name;
    info.type = f.type;
    info.length = f.length;
    info.decimals = f.decimals;
    info.offset = offset;
    offset += f.length;
    layout.fields.push_back(info);
  }
  layout.record_length = offset;
  return layout;
}

// Records of the fixed layout: ordinary, blank and odd values.
std::vector<std::string> FixedRecords(const dbe::RecordLayout& layout) {
  std::vector<std::string> records;
  const char* rows[][8] = {
      {"Angel Fish", "   12.50", "   3", "  -2.5", "19940630", "T", "         1", "A"},
      {"", "", "", "", "", "", "", ""},
      {"zz  x", "-9999.99", "9999", "999999", "20000229", "?", "", "\xff\x80 tail"},
      {"   lead", "  0.0000", "  -0", "  1e30", "00000000", "f", "xx", "1234"},
  };
  for (const auto& row : rows) {
    std::string rec(layout.record_length, ' ');
    for (size_t i = 0; i < layout.fields.size(); ++i) {
      std::string v = row[i];
      v.resize(std::min<size_t>(v.size(), layout.fields[i].length));
      rec.replace(layout.fields[i].offset, v.size(), v);
    }
    records.push_back(rec);
  }
  records[1][0] = '*';
  return records;
}

// Decodes the input's table header; false when it does not decode.
bool TableLayout(const std::string& dbf, dbe::RecordLayout* layout, std::vector<std::string>* records) {
  if (dbf.size() < dbe::kDbfHeaderSize) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(dbf.data());
  size_t header_length = p[8] | (p[9] << 8);
  if (header_length > dbf.size()) return false;
  std::vector<uint8_t> bytes(p, p + header_length);
  dbe::DbfHeader header;
  if (!dbe::DecodeTableHeader(bytes, &header, layout).ok()) return false;
  if (layout->record_length == 0) return false;
  for (size_t at = header_length; records->size() < kMaxRecords && at < dbf.size();
       at += layout->record_length) {
    std::string rec = dbf.substr(at, layout->record_length);
    rec.resize(layout->record_length, ' ');
    records->push_back(rec);
  }
  return true;
}

// Records held in memory, for building and checking an index.
class MemoryRecords : public dbe::RecordSource {
 public:
  explicit MemoryRecords(const std::vector<std::string>& records) : records_(records) {}
  uint32_t RecordCount() const override { return static_cast<uint32_t>(records_.size()); }
  dbe::Status ReadRecord(uint32_t recno, uint8_t* buf) override {
    if (recno == 0 || recno > records_.size()) return dbe::Status::InvalidArgument("recno");
    const std::string& r = records_[recno - 1];
    std::copy(r.begin(), r.end(), buf);
    return dbe::Status::OK();
  }

 private:
  const std::vector<std::string>& records_;
};

// Builds an index with the key (and FOR) expression over the records, in both directions, then
// opens it and checks it: keys of every value the expression can give must order and compare
// consistently, whatever the values (huge, tiny, negative, blank dates).
void BuildAndCheckIndex(const std::string& key, const std::string& for_expression,
                        const dbe::RecordLayout& layout, const std::vector<std::string>& records) {
  dbe::MemoryFileSystem fs;
  MemoryRecords source(records);
  std::vector<dbe::TagSpec> tags = {{"UP", key, for_expression, false, false},
                                    {"DOWN", key, "", true, false},
                                    {"FIRST", key, "", false, true}};
  if (!dbe::CreateProductionIndex(&fs, "EXPR.MDX", layout, "EXPR", tags, &source).ok()) {
    tags[0].for_expression.clear();  // perhaps only the FOR expression was refused
    if (!dbe::CreateProductionIndex(&fs, "EXPR.MDX", layout, "EXPR", tags, &source).ok()) return;
  }
  std::unique_ptr<dbe::TableIndex> index;
  dbe::Status s = dbe::TableIndex::Open(&fs, "EXPR.MDX", layout, false, &index);
  if (!s.ok()) FuzzFailure("an index just built does not open: " + s.ToString());
  s = dbe::VerifyIndex(index.get(), &source);
  if (!s.ok()) FuzzFailure("an index just built for '" + key + "' fails its check: " + s.ToString());
  Note("expression: index keyed on '" + key + "' built and checked");
}

void CheckValue(const dbe::expr::Expression& e, const dbe::expr::Value& v) {
  if (v.type != e.type()) {
    FuzzFailure("expression '" + e.text() + "' evaluated to another type than it compiled to");
  }
  if (v.type == dbe::expr::Type::kCharacter && v.text.size() > e.width()) {
    FuzzFailure("expression '" + e.text() + "' gave " + std::to_string(v.text.size()) +
                " characters, wider than its width " + std::to_string(e.width()));
  }
}

}  // namespace

bool FuzzExpression(const uint8_t* data, size_t size) {
  FuzzInput input = FuzzInput::Split(data, size);
  dbe::RecordLayout layout;
  std::vector<std::string> records;
  if (!input.table() || !TableLayout(*input.table(), &layout, &records)) {
    layout = FixedLayout();
    records = FixedRecords(layout);
  }
  bool any = false;
  std::vector<std::string> lines = Lines(input.extra(), kMaxExpressions);
  for (auto& text : lines) {
    // Every way an expression reaches the compiler (a tag header, a new tag) holds at most
    // this many characters.
    if (text.size() > dbe::mdx::kMaxExpressionLength) text.resize(dbe::mdx::kMaxExpressionLength);
    std::unique_ptr<dbe::expr::Expression> e;
    size_t position = 0;
    dbe::Status s = dbe::expr::Expression::Compile(text, layout, &e, &position);
    Note("expression '" + text + "': " + s.ToString());
    if (!s.ok()) {
      if (position > text.size()) {
        FuzzFailure("parse error position " + std::to_string(position) + " beyond the text of " +
                    std::to_string(text.size()) + " characters");
      }
      continue;
    }
    if (!e) FuzzFailure("Compile succeeded without an expression");
    any = true;
    uint32_t recno = 1;
    for (const auto& rec : records) {
      dbe::expr::Value v;
      e->Evaluate(reinterpret_cast<const uint8_t*>(rec.data()), recno++, &v);
      CheckValue(*e, v);
    }
  }
  // The first line as the key of an index, the second as its FOR expression.
  if (any && !lines.empty()) {
    BuildAndCheckIndex(lines[0], lines.size() > 1 ? lines[1] : std::string(), layout, records);
  }
  return any;
}

}  // namespace dbe_fuzz
