/*
 * Rebuilds the search text for a record's key in a tag by evaluating the tag's key expression,
 * outside the engine. It also tests the tag's FOR expression and seeks each record's own key,
 * failing the harness when a tag that passed VerifyTag misses a record it should hold.
 * SeekEveryKey selects the tag and moves the record pointer, so the caller's position is lost.
 */
#include "key_probe.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "bounded_file_system.h"
#include "harness_util.h"
#include "index/index_api.h"

#include "c4handles.h"
#include "index/expression.h"
#include "index/mdx_format.h"
#include "index/mdx_index.h"

namespace dbe_fuzz {

namespace {

// The flat operations hand out a tag as its IndexTag.
const dbe::IndexTag* TagOf(C4TAG* tag) { return reinterpret_cast<const dbe::IndexTag*>(tag); }

}  // namespace

bool SeekTextFor(C4TABLE* table, C4TAG* tag, const uint8_t* record, uint32_t recno,
                 std::string* text) {
  const dbe::IndexTag* t = TagOf(tag);
  const dbe::Table* table_of = dbe::TableOf(table);
  // Without a key expression or a table, no text can be built.
  if (!t || !t->key_expr || !table_of) return false;
  dbe::expr::Value v;
  t->key_expr->Evaluate(record, recno, &v);
  switch (t->header.key_type) {
    case 'C':
      if (v.type != dbe::expr::Type::kCharacter) return false;
      // d4seek takes a C string, so a NUL would end the text early and name a different key.
      if (v.text.find('\0') != std::string::npos) return false;
      // The tag keeps the first key-length characters (the header's length is not checked
      // against the expression's width, see bench/README.md).
      *text = v.text.substr(0, t->key_length());
      return true;
    case 'N': {
      if (v.type != dbe::expr::Type::kNumber) return false;
      int sf = t->key_expr->single_field();
      uint8_t want[dbe::mdx::kNumericKeyLength], got[dbe::mdx::kNumericKeyLength];
      char buf[64];
      // The number is printed, encoded back and compared with the key the tag stores. For example,
      // 2.5 prints as "2.5" and is kept only if that text encodes to the same key.
      std::snprintf(buf, sizeof buf, "%.15g", v.number);
      if (sf >= 0) {
        // A numeric field keys by its own digits (zero when it holds no number).
        const dbe::FieldInfo& f = table_of->layout().fields[static_cast<size_t>(sf)];
        std::string_view digits(reinterpret_cast<const char*>(record) + f.offset, f.length);
        if (!dbe::mdx::EncodeNumericText(digits, want)) return false;
      } else {
        dbe::mdx::EncodeNumber(v.number, want);
      }
      if (!dbe::mdx::EncodeNumericText(buf, got) || dbe::mdx::CompareNumeric(want, got) != 0) {
        return false;
      }
      *text = buf;
      return true;
    }
    case 'D': {
      if (v.type != dbe::expr::Type::kDate || v.jdn <= 0) return false;
      int y, m, d;
      dbe::mdx::JulianToDate(v.jdn, &y, &m, &d);
      // Years outside 1 to 9999 do not fit the eight-digit YYYYMMDD text, and the text must parse
      // back to the same day number.
      if (y < 1 || y > 9999) return false;
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
      int64_t jdn = 0;
      if (!dbe::mdx::ParseDate(buf, &jdn) || jdn != v.jdn) return false;
      *text = buf;
      return true;
    }
    default:
      return false;
  }
}

bool PassesFor(C4TAG* tag, const uint8_t* record, uint32_t recno) {
  const dbe::IndexTag* t = TagOf(tag);
  if (!t || !t->for_expr) return true;
  dbe::expr::Value v;
  t->for_expr->Evaluate(record, recno, &v);
  // A FOR expression whose result is not logical counts as not passing.
  return v.type == dbe::expr::Type::kLogical && v.logical;
}

int SeekEveryKey(C4TABLE* table, C4TAG* tag, const std::string& name, bool must_find,
                 int max_records) {
  if (d4tagSelectP(table, tag) != 0) return 0;
  int count = d4recCountDo(table);
  int found = 0;
  for (int r = 1; r <= count && r <= max_records; ++r) {
    if (d4go(table, r) != 0) break;
    const uint8_t* rec = CurrentRecord(table);
    if (!rec) break;
    // The bytes are copied because d4seek moves the table to the record it finds.
    std::vector<uint8_t> record(rec, rec + dbe::TableOf(table)->layout().record_length);
    std::string text;
    if (!SeekTextFor(table, tag, record.data(), static_cast<uint32_t>(r), &text)) continue;
    int result = d4seek(table, text.c_str());
    if (result == 0) ++found;
    // A miss is a failure only for a record that passes the FOR expression, since other records do
    // not belong in the tag.
    if (must_find && result != 0 && PassesFor(tag, record.data(), static_cast<uint32_t>(r))) {
      FuzzFailure("tag " + name + " passes its check but d4seek('" + text + "') for record " +
                  std::to_string(r) + " gives " + std::to_string(result));
    }
  }
  Note("seek: " + std::to_string(found) + " record keys found in tag " + name);
  return found;
}

bool TagIsSound(C4TABLE* table, C4TAG* tag, std::string* why) {
  dbe::Table* t = dbe::TableOf(table);
  if (!t || !t->index() || !tag) return false;
  TableRecords records(t);
  dbe::Status s =
      dbe::VerifyTag(t->index(), reinterpret_cast<dbe::IndexTag*>(tag), &records);
  if (!s.ok() && why) *why = s.ToString();
  return s.ok();
}

const uint8_t* CurrentRecord(C4TABLE* table) {
  dbe::Table* t = dbe::TableOf(table);
  // Also null when the handle has no table behind it.
  return t && t->has_record() ? t->record() : nullptr;
}

}  // namespace dbe_fuzz
