/*
 * Gives the index tests their inputs and reference results without the table code: layouts and
 * records built in memory, dBASE table bytes written and read back, scratch directories, and a
 * tag's record order both as TableIndex walks it and as an external Perl script reads it.
 * MakeLayout puts the first field at offset 1, after the deletion byte, and ReadDbf computes
 * offsets the same way, so records made by MakeRecord or DbfBytes line up with what the index
 * reads. VectorRecords hands those records out by 1-based number.
 */
#include "index_test_util.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "coding.h"

namespace dbe::testing {

std::string SamplePath(const std::string& name) {
  return std::string(SAMPLES_DIR) + "/Embarcadero__RADStudio10.4Demos/Data/" + name;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "index_test_XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the template must be a writable buffer; without a
  // directory no test could go on, hence the abort.
  char* made = mkdtemp(tmpl.data());
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // This overload of remove_all reports failure through ec, so a failed removal is ignored instead
  // of throwing from the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Record numbers run from 1 to the count, and 0 or beyond gives InvalidArgument; buf must hold the
// whole stored record.
Status VectorRecords::ReadRecord(uint32_t recno, uint8_t* buf) {
  if (recno < 1 || recno > records.size()) return Status::InvalidArgument("no such record");
  std::memcpy(buf, records[recno - 1].data(), records[recno - 1].size());
  return Status::OK();
}

// Reads the record count at byte 4 and the header and record lengths at 8 and 10, then one 32-byte
// field descriptor per step from byte 32 until 0x0D or the header's end. The name runs up to 11
// bytes or the first NUL, with type, length and decimals at bytes 11, 16 and 17; offsets are
// summed from 1. Rows stop at the first incomplete record, so there may be fewer than count; false
// only when the file is under 32 bytes or shorter than its header.
bool ReadDbf(const std::string& bytes, Dbf* out) {
  if (bytes.size() < 32) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  uint32_t count = GetU32(p + 4);
  uint16_t header_length = GetU16(p + 8), record_length = GetU16(p + 10);
  if (header_length > bytes.size()) return false;
  Dbf d;
  uint32_t offset = 1;
  for (uint32_t at = 32; at + 32 <= header_length && p[at] != 0x0D; at += 32) {
    FieldInfo f;
    size_t n = 0;
    while (n < 11 && p[at + n] != 0) ++n;
    f.name.assign(reinterpret_cast<const char*>(p + at), n);
    f.type = static_cast<char>(p[at + 11]);
    f.length = p[at + 16];
    f.decimals = p[at + 17];
    f.offset = offset;
    offset += f.length;
    d.layout.fields.push_back(f);
  }
  d.layout.record_length = record_length;
  for (uint32_t r = 0; r < count; ++r) {
    size_t at = header_length + static_cast<size_t>(r) * record_length;
    if (at + record_length > bytes.size()) break;
    d.rows.records.emplace_back(p + at, p + at + record_length);
  }
  d.header = bytes.substr(0, header_length);
  *out = std::move(d);
  return true;
}

// Fields sit back to back from offset 1, so lengths 10 and 5 give offsets 1 and 11 and a record
// length of 16.
RecordLayout MakeLayout(const std::vector<FieldDesc>& fields) {
  RecordLayout l;
  uint32_t offset = 1;
  for (const auto& f : fields) {
    FieldInfo fi;
    fi.name = f.name;
    fi.type = f.type;
    fi.length = static_cast<uint8_t>(f.length);
    fi.decimals = static_cast<uint8_t>(f.decimals);
    fi.offset = offset;
    offset += fi.length;
    l.fields.push_back(fi);
  }
  l.record_length = offset;
  return l;
}

// A value longer than its field is cut, N and F values are right-aligned and others left-aligned,
// and fields with no value stay blank; e.g. "-12.50" in an N field of 8 gets two leading blanks.
std::vector<uint8_t> MakeRecord(const RecordLayout& layout, const std::vector<std::string>& values,
                                bool deleted) {
  std::vector<uint8_t> rec(layout.record_length, ' ');
  rec[0] = deleted ? '*' : ' ';
  for (size_t i = 0; i < layout.fields.size() && i < values.size(); ++i) {
    const FieldInfo& f = layout.fields[i];
    std::string v = values[i].substr(0, f.length);
    size_t pad = f.length - v.size();
    bool right = f.type == 'N' || f.type == 'F';
    std::memcpy(rec.data() + f.offset + (right ? pad : 0), v.data(), v.size());
  }
  return rec;
}

// One 32-byte header, one 32-byte descriptor per field and a 0x0D terminator, whose total is
// stored as the header length; byte 28 is the production-index flag, the records follow, and 0x1A
// ends the file.
std::string DbfBytes(const std::vector<FieldDesc>& fields,
                     const std::vector<std::vector<uint8_t>>& records) {
  RecordLayout l = MakeLayout(fields);
  std::string h(32 + 32 * fields.size() + 1, '\0');
  h[0] = 0x03;
  h[1] = 124;
  h[2] = 1;
  h[3] = 1;
  uint8_t* p = reinterpret_cast<uint8_t*>(h.data());
  PutU32(p + 4, static_cast<uint32_t>(records.size()));
  PutU16(p + 8, static_cast<uint16_t>(h.size()));
  PutU16(p + 10, static_cast<uint16_t>(l.record_length));
  p[28] = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* d = p + 32 + 32 * i;
    // At most 10 name bytes are copied, so byte 10 of each descriptor stays NUL and ReadDbf's name
    // ends there.
    std::memcpy(d, fields[i].name.data(), std::min<size_t>(10, fields[i].name.size()));
    d[11] = static_cast<uint8_t>(fields[i].type);
    d[16] = static_cast<uint8_t>(fields[i].length);
    d[17] = static_cast<uint8_t>(fields[i].decimals);
  }
  h.back() = 0x0D;
  for (const auto& r : records) h.append(reinterpret_cast<const char*>(r.data()), r.size());
  h.push_back(0x1A);
  return h;
}

// Takes First, then Next from each record until Next gives 0; more than RecordCount() + 1 steps
// means the chain loops, and Corrupt is returned instead of running forever.
Status WalkTag(TableIndex* index, IndexTag* tag, RecordSource* records,
               std::vector<uint32_t>* order) {
  order->clear();
  uint32_t r = 0;
  DBE_RETURN_IF_ERROR(index->First(tag, &r));
  std::vector<uint8_t> rec(1);
  while (r != 0) {
    order->push_back(r);
    if (order->size() > records->RecordCount() + 1) return Status::Corrupt("walk does not end");
    // The record bytes are needed only when the cursor is lost; give them anyway.
    std::vector<uint8_t> buf(65536);
    DBE_RETURN_IF_ERROR(records->ReadRecord(r, buf.data()));
    uint32_t next = 0;
    DBE_RETURN_IF_ERROR(index->Next(tag, r, buf.data(), &next));
    r = next;
  }
  return Status::OK();
}

// Passes the script, index path and tag to perl in single quotes, drops its error output and reads
// one record number per line; false when popen fails or perl exits nonzero.
bool PerlOrder(const std::string& mdx_path, const std::string& tag, std::vector<uint32_t>* order) {
  order->clear();
  std::string cmd = "perl '" + std::string(XBASE_ORDER_SCRIPT) + "' '" + mdx_path + "' '" + tag +
                    "' 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return false;
  char line[64];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    order->push_back(static_cast<uint32_t>(std::strtoul(line, nullptr, 10)));
  }
  return pclose(f) == 0;
}

}  // namespace dbe::testing
