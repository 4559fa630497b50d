/*
 * Decodes and encodes the table file's fixed 32-byte header and 32-byte field descriptors at the
 * offsets named in dbf_format.h, checks each descriptor's type against the lengths it allows, and
 * builds a record layout from a table's header bytes. DecodeTableHeader is the path that ties them
 * together: it decodes the header, refuses version bytes and encryption it does not handle, then
 * decodes and checks descriptors one by one until the terminator. It then confirms that the field
 * lengths add up to the record length. Its outputs are written only when every check passes.
 */
#include "dbf_format.h"

#include <cstring>

#include "coding.h"

namespace dbe {

// p must point at 32 readable bytes; the multi-byte counts are read with the GetU32/GetU16 helpers
// from coding.h.
DbfHeader DbfHeader::Decode(const uint8_t* p) {
  DbfHeader h;
  h.version = p[kVersion];
  h.year = p[kYear];
  h.month = p[kMonth];
  h.day = p[kDay];
  h.record_count = GetU32(p + kRecordCount);
  h.header_length = GetU16(p + kHeaderLength);
  h.record_length = GetU16(p + kRecordLength);
  h.transaction = p[kTransaction];
  h.encrypted = p[kEncrypted];
  h.production_index = p[kProductionIndex];
  h.language = p[kLanguage];
  return h;
}

// Only the named offsets are written, so reserved bytes already in the buffer survive a decode,
// change and encode.
void DbfHeader::EncodeInto(uint8_t* p) const {
  p[kVersion] = version;
  p[kYear] = year;
  p[kMonth] = month;
  p[kDay] = day;
  PutU32(p + kRecordCount, record_count);
  PutU16(p + kHeaderLength, header_length);
  PutU16(p + kRecordLength, record_length);
  p[kTransaction] = transaction;
  p[kEncrypted] = encrypted;
  p[kProductionIndex] = production_index;
  p[kLanguage] = language;
}

FieldDescriptor FieldDescriptor::Decode(const uint8_t* p) {
  FieldDescriptor d;
  size_t n = 0;
  while (n < kNameSize && p[kName + n] != 0) ++n;
  d.name.assign(reinterpret_cast<const char*>(p + kName), n);
  d.type = static_cast<char>(p[kType]);
  d.length = p[kLength];
  d.decimals = p[kDecimals];
  d.index_flag = p[kIndexFlag];
  return d;
}

void FieldDescriptor::Encode(uint8_t* p) const {
  std::memset(p, 0, kDbfDescriptorSize);
  // At most 10 name bytes are copied, so byte 10 stays zero from the memset; a 12-letter name such
  // as "CUSTOMERNAME" is stored as "CUSTOMERNA".
  std::memcpy(p + kName, name.data(), name.size() < kNameSize - 1 ? name.size() : kNameSize - 1);
  p[kType] = static_cast<uint8_t>(type);
  p[kLength] = length;
  p[kDecimals] = decimals;
  p[kIndexFlag] = index_flag;
}

Status CheckDescriptor(const FieldDescriptor& d) {
  if (d.name.empty()) return Status::Corrupt("field without a name");
  switch (d.type) {
    case 'C':
      if (d.length < 1) return Status::Corrupt("character field of length 0");
      return Status::OK();
    case 'N':
    case 'F':
      if (d.length < 1 || d.length > 20) return Status::Corrupt("numeric field width not 1-20");
      // With decimals, the width must also hold at least one more digit and the point: length 5
      // with 3 decimals passes (3 + 2 = 5), with 4 decimals fails.
      if (d.decimals != 0 && d.decimals + 2 > d.length) {
        return Status::Corrupt("numeric field with more decimals than its width allows");
      }
      return Status::OK();
    case 'D':
      if (d.length != 8) return Status::Corrupt("date field not 8 bytes");
      return Status::OK();
    case 'L':
      if (d.length != 1) return Status::Corrupt("logical field not 1 byte");
      return Status::OK();
    case 'M':
    case 'B':
    case 'G':
      if (d.length != 10) return Status::Corrupt("memo field not 10 bytes");
      return Status::OK();
    default:
      return Status::Corrupt(std::string("unknown field type '") + d.type + "'");
  }
}

Status DecodeTableHeader(const std::vector<uint8_t>& bytes, DbfHeader* header,
                         RecordLayout* layout) {
  // Checked before Decode, which reads all 32 header bytes.
  if (bytes.size() < kDbfHeaderSize) return Status::Corrupt("table header cut short");
  DbfHeader h = DbfHeader::Decode(bytes.data());
  if (h.version != kVersionDbase3 && h.version != kVersionDbase3Memo &&
      h.version != kVersionDbase4Memo) {
    return Status::NotSupported("table version byte of another family or level");
  }
  if (h.encrypted != 0) return Status::NotSupported("encrypted table");
  // The smallest valid header is 32 + 32 + 1 = 65 bytes: the header, one descriptor and the
  // terminator; the upper bound keeps every read in the loop inside bytes.
  if (h.header_length < kDbfHeaderSize + kDbfDescriptorSize + 1 || h.header_length > bytes.size()) {
    return Status::Corrupt("header length out of range");
  }
  RecordLayout l;
  // Byte 0 of each record is the deletion flag, so fields start at 1: a C field of 10 and an N
  // field of 5 get offsets 1 and 11 and a record length of 16.
  uint32_t offset = 1;
  size_t pos = kDbfHeaderSize;
  bool terminated = false;
  while (pos < h.header_length) {
    // The terminator test comes before the fit test, so a terminator in the very last header byte
    // is still found.
    if (bytes[pos] == kDbfTerminator) {
      terminated = true;
      break;
    }
    // A descriptor cut short by the header length ends the loop without a terminator, which
    // becomes Corrupt below.
    if (pos + kDbfDescriptorSize > h.header_length) break;
    FieldDescriptor d = FieldDescriptor::Decode(bytes.data() + pos);
    DBE_RETURN_IF_ERROR(CheckDescriptor(d));
    FieldInfo f;
    f.name = d.name;
    f.type = d.type;
    f.length = d.length;
    f.decimals = d.decimals;
    f.offset = offset;
    offset += d.length;
    l.fields.push_back(std::move(f));
    pos += kDbfDescriptorSize;
  }
  if (!terminated) return Status::Corrupt("field descriptors without terminator");
  if (l.fields.empty()) return Status::Corrupt("table without fields");
  if (offset != h.record_length) {
    return Status::Corrupt("record length disagrees with the field lengths");
  }
  bool has_memo = false;
  for (const FieldInfo& f : l.fields) has_memo = has_memo || IsMemoType(f.type);
  // Version 0x03 has no memo file, so a memo, binary or general field would point at blocks that
  // cannot exist.
  if (has_memo && h.version == kVersionDbase3) {
    return Status::Corrupt("memo field in a table flagged without memo file");
  }
  l.record_length = offset;
  *header = h;
  *layout = std::move(l);
  return Status::OK();
}

}  // namespace dbe
