/*
 * Converts the index file's structures and key values between raw bytes and plain values. Header,
 * slot and tag-header codecs read and write fixed offsets. Their decoders check the fields a
 * reader relies on and return Corrupt or NotSupported rather than a partial value. Numeric keys
 * are decimal floating point: a biased exponent byte, a length and sign byte and up to 20 packed
 * decimal digits, built from text or doubles and ordered by CompareNumeric or, more cheaply, by
 * NumericOrderPrefix. Date keys are Julian day numbers stored as little-endian doubles, with
 * conversions to and from calendar dates.
 */
#include "index/mdx_format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "coding.h"

namespace dbe::mdx {

namespace {

// Reads up to n bytes, stopping at the first NUL; a field filled to its full width has no
// terminator and yields all n bytes.
std::string ReadName(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// Zeroes the whole field and copies at most n bytes, so a longer string is cut and a string of
// exactly n bytes ends without a NUL.
void WriteName(uint8_t* p, size_t n, std::string_view s) {
  std::memset(p, 0, n);
  std::memcpy(p, s.data(), std::min(n, s.size()));
}

Ymd GetYmd(const uint8_t* p) { return Ymd{p[0], p[1], p[2]}; }
void PutYmd(uint8_t* p, Ymd d) {
  p[0] = d.y;
  p[1] = d.m;
  p[2] = d.d;
}

}  // namespace

// tm_year already counts from 1900, the Y-1900 byte the format stores; the month moves from 0-11
// to 1-12.
Ymd Ymd::Today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return Ymd{static_cast<uint8_t>(tm.tm_year), static_cast<uint8_t>(tm.tm_mon + 1),
             static_cast<uint8_t>(tm.tm_mday)};
}

// Fills a local header and assigns *out only after every check passes, so on failure *out keeps
// its old value. Block pages must be 1 to 64, and block bytes must equal pages times 512.
Status FileHeader::Decode(const uint8_t* p, FileHeader* out) {
  FileHeader h;
  h.version = p[kHdrVersion];
  if (h.version != kVersion) return Status::Corrupt("index: unknown version");
  h.created = GetYmd(p + kHdrCreated);
  h.table_name = ReadName(p + kHdrTableName, kHdrTableNameLength);
  h.block_pages = GetU16(p + kHdrBlockPages);
  h.block_bytes = GetU16(p + kHdrBlockBytes);
  if (h.block_pages == 0 || h.block_pages > 64 ||
      static_cast<uint32_t>(h.block_bytes) != h.block_pages * kPageSize) {
    return Status::Corrupt("index: bad block size");
  }
  // The FOR expression ends at 762 + 221 = 983 bytes, so a smaller block cannot hold a tag header;
  // TagHeader::Decode relies on this.
  if (h.block_bytes < kTagHeaderUsedBytes) {
    return Status::NotSupported("index: blocks smaller than a tag header");
  }
  h.production = p[kHdrProduction];
  if (p[kHdrSlots] != kSlots || p[kHdrSlotLength] != kSlotLength) {
    return Status::Corrupt("index: bad tag table geometry");
  }
  h.tag_count = GetU16(p + kHdrTagCount);
  if (h.tag_count > kMaxTags) return Status::Corrupt("index: too many tags");
  h.language = p[kHdrLanguage];
  h.pages = GetU32(p + kHdrPages);
  if (h.pages < kHeaderPages) return Status::Corrupt("index: page count too small");
  h.updated = GetYmd(p + kHdrUpdated);
  *out = std::move(h);
  return Status::OK();
}

void FileHeader::Encode(uint8_t* p) const {
  // Clearing bytes 0-543 first also resets the free list, blocks available and the change stamp at
  // offset 48 to zero, since no line below writes them.
  std::memset(p, 0, kTagTableOffset);
  p[kHdrVersion] = version;
  PutYmd(p + kHdrCreated, created);
  WriteName(p + kHdrTableName, kHdrTableNameLength, table_name);
  PutU16(p + kHdrBlockPages, block_pages);
  PutU16(p + kHdrBlockBytes, block_bytes);
  p[kHdrProduction] = production;
  p[kHdrSlots] = kSlots;
  p[kHdrSlotLength] = kSlotLength;
  PutU16(p + kHdrTagCount, tag_count);
  p[kHdrNextTag] = static_cast<uint8_t>(tag_count + 1);
  p[kHdrLanguage] = language;
  PutU32(p + kHdrPages, pages);
  PutYmd(p + kHdrUpdated, updated);
  p[kPseudoSlotOffset + 17] = 1;
}

TagSlot TagSlot::Decode(const uint8_t* s) {
  TagSlot t;
  t.header_page = GetU32(s + kSlotHeaderPage);
  // The name field is 11 bytes while PrepareTag allows 10 characters, so names it writes always
  // keep a terminating NUL.
  t.name = ReadName(s + kSlotName, 11);
  t.key_format = s[kSlotKeyFormat];
  t.less = s[kSlotLess];
  t.greater = s[kSlotGreater];
  t.parent = s[kSlotParent];
  t.key_type = static_cast<char>(s[kSlotKeyType]);
  return t;
}

void TagSlot::Encode(uint8_t* s) const {
  std::memset(s, 0, kSlotLength);
  PutU32(s + kSlotHeaderPage, header_page);
  WriteName(s + kSlotName, 11, name);
  s[kSlotKeyFormat] = key_format;
  s[kSlotLess] = less;
  s[kSlotGreater] = greater;
  s[kSlotParent] = parent;
  s[kSlotConstant] = 2;
  s[kSlotKeyType] = static_cast<uint8_t>(key_type);
}

// Reads every field first and validates afterwards; the FOR text is read only when the has-FOR
// byte is set, so it stays empty otherwise.
Status TagHeader::Decode(const uint8_t* b, uint32_t block_bytes, TagHeader* out) {
  TagHeader t;
  t.root = GetU32(b + kTagRoot);
  t.size = GetU32(b + kTagSize);
  t.flags = b[kTagFlags];
  t.key_type = static_cast<char>(b[kTagKeyType]);
  t.language = b[kTagLanguage];
  t.key_length = GetU16(b + kTagKeyLength);
  t.max_keys = GetU16(b + kTagMaxKeys);
  t.secondary_type = GetU16(b + kTagSecondaryType);
  t.item_length = GetU16(b + kTagItemLength);
  t.counter = b[kTagCounter];
  t.unique_flag = b[kTagUniqueFlag];
  t.expression = ReadName(b + kTagExpression, kMaxExpressionLength + 1);
  t.has_for = b[kTagHasFor] != 0;
  t.has_keys = b[kTagHasKeys] != 0;
  t.first_node = GetU32(b + kTagFirstNode);
  t.last_node = GetU32(b + kTagLastNode);
  t.date = GetYmd(b + kTagDate);
  t.single_field = b[kTagSingleField] != 0;
  if (t.has_for) t.for_expression = ReadName(b + kTagForExpression, kMaxExpressionLength + 1);

  if (t.key_type != 'C' && t.key_type != 'N' && t.key_type != 'D') {
    return Status::NotSupported("index: unknown key type");
  }
  if (t.key_length == 0 || t.key_length > kMaxKeyLength) {
    return Status::Corrupt("index: bad key length");
  }
  // An item must hold the 4-byte record or page number plus the key, be a multiple of 4, and leave
  // 12 bytes for the node's 8-byte header and 4-byte tail word. With 1024-byte blocks and key
  // length 12, item length 16 passes.
  if (t.item_length < 4 + t.key_length || t.item_length % 4 != 0 ||
      t.item_length > block_bytes - 12) {
    return Status::Corrupt("index: bad key item length");
  }
  uint16_t capacity = MaxKeys(block_bytes, t.item_length);
  // A node must take at least two keys and no more than fit in a block: item length 16 in 1024
  // bytes allows max_keys up to 63.
  if (t.max_keys < 2 || t.max_keys > capacity) {
    return Status::Corrupt("index: bad node capacity");
  }
  *out = std::move(t);
  return Status::OK();
}

void TagHeader::Encode(uint8_t* b) const {
  PutU32(b + kTagRoot, root);
  PutU32(b + kTagSize, size);
  b[kTagFlags] = flags;
  b[kTagKeyType] = static_cast<uint8_t>(key_type);
  // Bytes 10, 21, 22, 247 and 256 are written as zero. Bytes neither named nor inside a field keep
  // whatever the caller's block holds.
  b[10] = 0;
  b[kTagLanguage] = language;
  PutU16(b + kTagKeyLength, key_length);
  PutU16(b + kTagMaxKeys, max_keys);
  PutU16(b + kTagSecondaryType, secondary_type);
  PutU16(b + kTagItemLength, item_length);
  b[kTagCounter] = counter;
  b[21] = 0;
  b[22] = 0;
  b[kTagUniqueFlag] = unique_flag;
  WriteName(b + kTagExpression, kMaxExpressionLength + 1, expression);
  b[kTagHasFor] = has_for ? 1 : 0;
  b[kTagHasKeys] = has_keys ? 1 : 0;
  b[247] = 0;
  PutU32(b + kTagFirstNode, first_node);
  PutU32(b + kTagLastNode, last_node);
  b[256] = 0;
  PutYmd(b + kTagDate, date);
  b[kTagSingleField] = single_field ? 1 : 0;
  // With has_for false the FOR field is zeroed, so no earlier expression stays in the block.
  WriteName(b + kTagForExpression, kMaxExpressionLength + 1, has_for ? for_expression : "");
}

// ---------------------------------------------------------------------------------------------
// Numeric keys.

bool EncodeNumericText(std::string_view text, uint8_t out[kNumericKeyLength]) {
  // Trims spaces, then reads an optional sign, digits with at most one point and an optional
  // exponent, keeping the value as 0.d1d2... times ten to the exponent. "-12.50" gives digits 1250
  // with exponent 2; the trailing zero goes, out[0] = 0x34 + 2 = 0x36, out[1] = (1 + 8 * 2) | 0x80
  // = 0x91, and out[2], out[3] = 0x12, 0x50.
  size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  while (n > i && text[n - 1] == ' ') --n;
  std::memset(out, 0, kNumericKeyLength);
  // Zero is exponent byte 0x34, length byte 0x01 and all digit nibbles zero; every early true
  // return leaves exactly this.
  out[0] = 0x34;
  out[1] = 0x01;
  if (i == n) return true;  // blank is zero
  bool negative = false;
  if (text[i] == '-' || text[i] == '+') {
    negative = text[i] == '-';
    ++i;
  }
  char digits[24];
  int nd = 0;
  int exponent = 0;       // digits before the point, relative to the first significant digit
  bool seen_digit = false, seen_point = false, significant = false;
  for (; i < n; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      seen_digit = true;
      // Leading zeros are skipped, and after the point each lowers the exponent: "0.05" reaches 5
      // with exponent -1, that is 0.5 times 10^-1.
      if (!significant && c == '0') {
        if (seen_point) --exponent;
        continue;
      }
      significant = true;
      if (!seen_point) ++exponent;
      // Only the first 20 significant digits are stored; later digits before the point still raise
      // the exponent, and the rest are dropped without rounding.
      if (nd < 20) digits[nd++] = c;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (!seen_digit) return false;
  if (i < n) {
    if (text[i] != 'e' && text[i] != 'E') return false;
    ++i;
    bool eneg = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) eneg = text[i++] == '-';
    if (i == n) return false;
    int e = 0;
    for (; i < n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      // Once e reaches 10000, further digits are consumed but no longer added, so e stays below
      // 100000; such exponents then fail the range check below.
      if (e < 10000) e = e * 10 + (text[i] - '0');
    }
    exponent += eneg ? -e : e;
  }
  while (nd > 0 && digits[nd - 1] == '0') --nd;
  if (nd == 0) return true;  // zero, whatever its sign
  // The biased exponent must fit a byte, so the exponent must lie in -52..203. "1e+300" has
  // exponent 301 and is rejected.
  if (exponent < -0x34 || exponent > 0xFF - 0x34) return false;
  out[0] = static_cast<uint8_t>(0x34 + exponent);
  // Digits pack two to a byte, rounding up: three digits take two bytes. Even-indexed digits go in
  // the high nibble and odd-indexed ones in the low nibble.
  int bytes = (nd + 1) / 2;
  out[1] = static_cast<uint8_t>((1 + 8 * bytes) | (negative ? 0x80 : 0));
  for (int k = 0; k < nd; ++k) {
    uint8_t d = static_cast<uint8_t>(digits[k] - '0');
    out[2 + k / 2] |= (k % 2 == 0) ? static_cast<uint8_t>(d << 4) : d;
  }
  return true;
}

void EncodeNumber(double value, uint8_t out[kNumericKeyLength]) {
  // NaN and infinities become zero. So does any value whose text is rejected, such as 1e300, whose
  // exponent is beyond the byte range.
  if (!std::isfinite(value)) value = 0;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", value);
  if (!EncodeNumericText(buf, out)) EncodeNumericText("0", out);
}

namespace {

// Sign class (-1, 0, 1), exponent and 20 digit nibbles, first digit non-zero.
struct Decimal {
  int sign = 0;
  int exponent = 0;
  uint8_t digits[20] = {};
};

// Finds the first non-zero nibble, shifts it to the front and lowers the exponent by the number
// skipped, so a key with leading zero nibbles compares equal to its normalised form. All-zero
// digits give sign 0 whatever bit 7 says.
Decimal Normalize(const uint8_t* k) {
  Decimal d;
  int first = -1;
  for (int i = 0; i < 20; ++i) {
    uint8_t nib = (i % 2 == 0) ? (k[2 + i / 2] >> 4) : (k[2 + i / 2] & 0x0F);
    if (nib > 9) nib = 9;  // a damaged nibble still orders somewhere
    d.digits[i] = nib;
    if (first < 0 && nib != 0) first = i;
  }
  if (first < 0) return d;
  d.sign = (k[1] & 0x80) ? -1 : 1;
  d.exponent = static_cast<int>(k[0]) - 0x34 - first;
  if (first > 0) {
    for (int i = 0; i < 20; ++i) d.digits[i] = i + first < 20 ? d.digits[i + first] : 0;
  }
  return d;
}

}  // namespace

// The fast path needs both first nibbles in 1..9. Then equal exponent bytes mean equal scale, and
// comparing bytes 2-11 in order compares the packed digits. Otherwise both keys are normalised and
// compared by sign, exponent and digits. For negatives the magnitude result is reversed.
int CompareNumeric(const uint8_t* a, const uint8_t* b) {
  // Fast path: both normalised (first digit non-zero) and non-zero.
  if ((a[2] >> 4) != 0 && (b[2] >> 4) != 0 && (a[2] >> 4) <= 9 && (b[2] >> 4) <= 9) {
    int sa = (a[1] & 0x80) ? -1 : 1, sb = (b[1] & 0x80) ? -1 : 1;
    if (sa != sb) return sa < sb ? -1 : 1;
    int c = 0;
    if (a[0] != b[0]) {
      c = a[0] < b[0] ? -1 : 1;
    } else {
      for (int i = 2; i < 12; ++i) {
        if (a[i] != b[i]) {
          c = a[i] < b[i] ? -1 : 1;
          break;
        }
      }
    }
    return sa < 0 ? -c : c;
  }
  Decimal x = Normalize(a), y = Normalize(b);
  if (x.sign != y.sign) return x.sign < y.sign ? -1 : 1;
  if (x.sign == 0) return 0;
  int c = 0;
  if (x.exponent != y.exponent) {
    c = x.exponent < y.exponent ? -1 : 1;
  } else {
    c = std::memcmp(x.digits, y.digits, 20);
    c = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return x.sign < 0 ? -c : c;
}

// Positive keys map above 2^62 and negative ones below 2^61, larger magnitudes lower, so the
// prefix rises with the value and zero sits at 2^61. Keys alike in sign, exponent and first 15
// digits share a prefix and still need CompareNumeric.
uint64_t NumericOrderPrefix(const uint8_t* key) {
  // The same reading as Normalize (damaged nibbles as 9, leading zero nibbles skipped), without
  // building the whole decimal: the bulk load asks this for every key it sorts and merges.
  auto nibble = [key](int i) -> uint64_t {
    const uint8_t nib = (i % 2 == 0) ? (key[2 + i / 2] >> 4) : (key[2 + i / 2] & 0x0F);
    return nib > 9 ? 9 : nib;
  };
  constexpr uint64_t kZero = uint64_t{1} << 61;
  int first = 0;
  uint64_t digits = 0;
  if ((key[2] >> 4) != 0) {  // the usual key, first digit in place: two digits a byte
    auto digit = [](unsigned nib) -> uint64_t { return nib > 9 ? 9 : nib; };
    // Bytes 2-8 give 14 digits and the high nibble of byte 9 the 15th; first stays 0.
    for (int b = 2; b < 9; ++b) {
      digits = digits * 100 + digit(key[b] >> 4) * 10 + digit(key[b] & 0x0F);
    }
    digits = digits * 10 + digit(key[9] >> 4);
  } else {
    while (first < 20 && nibble(first) == 0) ++first;
    if (first == 20) return kZero;
    const int last = std::min(first + 15, 20);
    for (int i = first; i < last; ++i) digits = digits * 10 + nibble(i);
    // Shorter digit runs are padded to 15 places, so every prefix compares digits at the same
    // scale.
    for (int i = last; i < first + 15; ++i) digits *= 10;  // < 10^15 < 2^50
  }
  // key[0] is 0..255, less 0x34 and less first (0..19), giving -71..203; plus 128 that is 57..331,
  // under 1024.
  const int exponent = static_cast<int>(key[0]) - 0x34 - first;
  // Exponents lie in -71..203: biased, they fit ten bits above the digits.
  uint64_t magnitude = (static_cast<uint64_t>(exponent + 128) << 50) | digits;  // < 2^60
  return (key[1] & 0x80) == 0 ? (kZero << 1) | magnitude : kZero - 1 - magnitude;
}

double DecodeNumber(const uint8_t* key) {
  // The 20 digits form an integer scaled by 10^(exponent - 20), that is 0.d1...d20 times
  // 10^exponent; a double keeps only its leading digits.
  Decimal d = Normalize(key);
  if (d.sign == 0) return 0;
  double v = 0;
  for (int i = 0; i < 20; ++i) v = v * 10 + d.digits[i];
  v *= std::pow(10.0, d.exponent - 20);
  return d.sign < 0 ? -v : v;
}

// ---------------------------------------------------------------------------------------------
// Date keys.

int64_t JulianDay(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Years outside 1..9999, months outside 1..12 and days past the month's end give 0, which
  // ParseDate treats as invalid; February has 29 days only in leap years.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return 0;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > last) return 0;
  // Days from 1970-01-01 of a proleptic Gregorian date.
  int64_t y = year - (month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = era * 146097 + doe - 719468;
  // Adding 2440588 turns the day count since 1970-01-01 into a Julian day number.
  return days + 2440588;
}

// Inverts JulianDay with the same March-based 400-year cycles; the last two months of a March
// year, January and February, move to the next calendar year. No range check is made, so any day
// number yields some date.
void JulianToDate(int64_t jdn, int* year, int* month, int* day) {
  int64_t z = jdn - 2440588 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(y + (m <= 2 ? 1 : 0));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

bool ParseDate(std::string_view text, int64_t* jdn) {
  bool blank = true;
  // Text of spaces only, including empty text, is a blank date with day number 0; anything else
  // must be exactly 8 digits forming a valid date.
  for (char c : text) blank = blank && c == ' ';
  if (blank) {
    *jdn = 0;
    return true;
  }
  if (text.size() != 8) return false;
  int v[8];
  for (int i = 0; i < 8; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v[i] = text[i] - '0';
  }
  int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
  int m = v[4] * 10 + v[5];
  int d = v[6] * 10 + v[7];
  int64_t j = JulianDay(y, m, d);
  if (j == 0) return false;
  *jdn = j;
  return true;
}

// Stores the double's bit pattern least significant byte first on any host. DecodeDate reverses
// this with a plain copy on little-endian machines and by assembling the bytes elsewhere.
void EncodeDate(double jdn, uint8_t out[kDateKeyLength]) {
  uint64_t bits;
  std::memcpy(&bits, &jdn, 8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

double DecodeDate(const uint8_t* key) {
  uint64_t bits;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&bits, key, 8);
  } else {
    bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(key[i]) << (8 * i);
  }
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

}  // namespace dbe::mdx
