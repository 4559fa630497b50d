/*
 * Converts between the bytes of one record field and text, by field type. StoreText picks a writer
 * per type, and each writer checks its input fully before touching the bytes, so a refused value
 * leaves them as they were. FieldText reads a field back as text. CopyFieldValue moves a value
 * between two layouts: raw bytes for an identical layout, a blank-aware cut for character to
 * character, a right-aligned move for a number already in stored form, and otherwise a round trip
 * through FieldText and StoreText. ParseInteger and the memo block helpers read and write plain
 * digit strings.
 */
#include "field_value.h"

#include <cstddef>
#include <cstring>

namespace dbe {

namespace {

// NUL counts as blank alongside the space, so trailing NUL bytes trim and pad like spaces.
bool IsBlank(char c) {
  return c == ' ' || c == '\0';
}

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal number split into its parts: digits without a sign or point.
struct Decimal {
  bool negative = false;
  std::string_view whole;     // may be empty (".5")
  std::string_view fraction;  // may be empty
};

// number: [+-]? digit* ['.' digit*], with at least one digit.
bool ParseDecimal(std::string_view t, Decimal* d) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) d->negative = t[i++] == '-';
  size_t ws = i;
  while (i < t.size() && IsDigit(t[i])) ++i;
  d->whole = t.substr(ws, i - ws);
  if (i < t.size() && t[i] == '.') {
    size_t fs = ++i;
    while (i < t.size() && IsDigit(t[i])) ++i;
    d->fraction = t.substr(fs, i - fs);
  }
  // Fails on anything after the digits and on a sign or point with no digit, so "-", "." and
  // "1.2x" are refused while "5.", ".5" and "+3" pass.
  return i == t.size() && (!d->whole.empty() || !d->fraction.empty());
}

bool StoreNumber(const FieldInfo& f, std::string_view text, uint8_t* bytes) {
  std::string_view t = Trim(text);
  if (t.empty()) {
    std::memset(bytes, ' ', f.length);
    return true;
  }
  Decimal d;
  if (!ParseDecimal(t, &d)) return false;
  while (d.whole.size() > 1 && d.whole[0] == '0') d.whole.remove_prefix(1);
  if (d.whole.size() > f.length) return false;
  // Digits of the magnitude with exactly f.decimals after the point: whole then fraction.
  char digits[64];
  size_t n = 0;
  for (char c : d.whole) digits[n++] = c;
  size_t point = n;
  for (size_t k = 0; k < f.decimals; ++k) {
    digits[n++] = k < d.fraction.size() ? d.fraction[k] : '0';
  }
  // Rounds the magnitude half away from zero by looking only at the first dropped digit: "2.345"
  // with 2 decimals drops '5' and rounds up, while "2.3449" drops '4' and does not.
  bool round_up = d.fraction.size() > f.decimals && d.fraction[f.decimals] >= '5';
  bool carry = round_up;
  // The carry runs from the last digit leftward. A carry left over means every digit was 9, as in
  // "9.96" with 1 decimal: "99" becomes "00" and a leading 1 is written, giving "10.0".
  for (size_t k = n; carry && k > 0; --k) {
    if (digits[k - 1] == '9') {
      digits[k - 1] = '0';
    } else {
      ++digits[k - 1];
      carry = false;
    }
  }
  char out[64];
  size_t m = 0;
  bool zero = true;
  for (size_t k = 0; k < n; ++k) zero = zero && digits[k] == '0';
  // No sign for a result that rounded to zero, so "-0.001" with 2 decimals stores "0.00", never
  // "-0.00". A leftover carry means the value is not zero even though every digit is '0'.
  if (d.negative && !(zero && !carry)) out[m++] = '-';
  if (carry) out[m++] = '1';
  // An empty whole part (".5") gets a leading "0", unless the carry already supplies "1": ".96"
  // with 1 decimal gives "1.0".
  if (point == 0 && !carry) out[m++] = '0';
  for (size_t k = 0; k < point; ++k) out[m++] = digits[k];
  if (f.decimals > 0) {
    out[m++] = '.';
    for (size_t k = point; k < n; ++k) out[m++] = digits[k];
  }
  // The final size counts sign and point, so "-123.45" needs a width of at least 7.
  if (m > f.length) return false;
  std::memset(bytes, ' ', f.length - m);
  std::memcpy(bytes + (f.length - m), out, m);
  return true;
}

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: divisible by 4 and not by 100, or divisible by 400, so 1900 is not a leap year
  // and 2000 is. REQUIRES month in 1..12, since kDays is indexed by month - 1.
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

bool StoreDate(std::string_view text, uint8_t* bytes) {
  std::string_view t = Trim(text);
  if (t.empty()) {
    std::memset(bytes, ' ', 8);
    return true;
  }
  if (t.size() != 8) return false;
  for (char c : t) {
    if (!IsDigit(c)) return false;
  }
  int year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
  int month = (t[4] - '0') * 10 + (t[5] - '0');
  int day = (t[6] - '0') * 10 + (t[7] - '0');
  // The month range is checked first, so DaysInMonth is reached only with a valid month. Any year
  // from 0000 to 9999 passes.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  std::memcpy(bytes, t.data(), 8);
  return true;
}

bool StoreLogical(std::string_view text, uint8_t* bytes) {
  std::string_view t = Trim(text);
  if (t.empty()) {
    bytes[0] = ' ';
    return true;
  }
  if (t.size() != 1) return false;
  switch (t[0]) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
      bytes[0] = 'T';
      return true;
    case 'F':
    case 'f':
    case 'N':
    case 'n':
      bytes[0] = 'F';
      return true;
    case '?':
      bytes[0] = '?';
      return true;
    default:
      return false;
  }
}

bool StoreCharacter(const FieldInfo& f, std::string_view text, uint8_t* bytes) {
  // Text that overflows the field is accepted only when every overflowing byte is a space or NUL:
  // "abcdef " into a width of 6 stores "abcdef", while "abcdefg" is refused. Leading blanks are
  // never trimmed.
  if (text.size() > f.length) {
    for (size_t k = f.length; k < text.size(); ++k) {
      if (!IsBlank(text[k])) return false;
    }
    text = text.substr(0, f.length);
  }
  std::memcpy(bytes, text.data(), text.size());
  std::memset(bytes + text.size(), ' ', f.length - text.size());
  return true;
}

bool IsNumeric(char type) {
  return type == 'N' || type == 'F';
}

// Where the number in a numeric field's bytes starts when they hold it exactly as StoreNumber
// writes it with this many decimals: blanks, an optional '-', the whole digits without a needless
// leading zero, the point and exactly that many decimals, nothing after them, and no "-0". The
// length of the bytes when they are all blanks; -1 for any other form.
ptrdiff_t StoredNumberStart(const uint8_t* b, size_t length, size_t decimals) {
  size_t i = 0;
  while (i < length && b[i] == ' ') ++i;
  // All blanks: the caller then moves zero bytes and blank-fills the destination, as StoreNumber
  // does for blank text.
  if (i == length) return static_cast<ptrdiff_t>(length);
  const size_t start = i;
  const bool negative = b[i] == '-';
  if (negative) ++i;
  const size_t whole = i;
  while (i < length && IsDigit(static_cast<char>(b[i]))) ++i;
  // No whole digit (StoreNumber writes "0.5", never ".5") or a needless leading zero such as "05"
  // means another form.
  if (i == whole || (i - whole > 1 && b[whole] == '0')) return -1;
  bool zero = i - whole == 1 && b[whole] == '0';
  if (decimals > 0) {
    if (i == length || b[i] != '.' || length - (i + 1) != decimals) return -1;
    for (++i; i < length; ++i) {
      if (!IsDigit(static_cast<char>(b[i]))) return -1;
      zero = zero && b[i] == '0';
    }
  }
  // With no decimals, anything after the digits, such as "12." or "12.5", rejects the form. A
  // negative zero is rejected with or without decimals.
  if (i != length || (negative && zero)) return -1;
  return static_cast<ptrdiff_t>(start);
}

}  // namespace

bool CopyFieldValue(const FieldInfo& to, const FieldInfo& from, const uint8_t* src, uint8_t* dst) {
  if (to.type == from.type && to.length == from.length && to.decimals == from.decimals) {
    std::memmove(dst, src, to.length);
    return true;
  }
  if (to.type == 'C' && from.type == 'C') {
    return StoreCharacter(to, std::string_view(reinterpret_cast<const char*>(src), from.length),
                          dst);
  }
  if (IsNumeric(to.type) && IsNumeric(from.type)) {
    // A number already in the stored form moves as it is, right-aligned; StoreNumber would
    // rebuild the same bytes.
    const ptrdiff_t start = StoredNumberStart(src, from.length, to.decimals);
    if (start >= 0) {
      const size_t n = from.length - static_cast<size_t>(start);
      if (n <= to.length) {
        std::memset(dst, ' ', to.length - n);
        std::memmove(dst + (to.length - n), src + start, n);
        return true;
      }
    }
  }
  // Every other pair, such as N to C or C to D, goes through text. Numbers arrive trimmed, so N to
  // C stores them left-aligned.
  return StoreText(to, FieldText(from, src), dst);
}

std::string_view FieldText(const FieldInfo& f, const uint8_t* bytes) {
  std::string_view raw(reinterpret_cast<const char*>(bytes), f.length);
  if (f.type == 'N' || f.type == 'F') return Trim(raw);
  return raw;
}

bool StoreText(const FieldInfo& f, std::string_view text, uint8_t* bytes) {
  switch (f.type) {
    case 'C':
      return StoreCharacter(f, text, bytes);
    case 'N':
    case 'F':
      return StoreNumber(f, text, bytes);
    case 'D':
      return StoreDate(text, bytes);
    case 'L':
      return StoreLogical(text, bytes);
    default:
      return false;
  }
}

bool ParseInteger(std::string_view text, int32_t* value) {
  std::string_view t = Trim(text);
  *value = 0;
  if (t.empty()) return true;
  Decimal d;
  if (!ParseDecimal(t, &d)) return false;
  for (char c : d.fraction) {
    if (c != '0') return false;
  }
  int64_t v = 0;
  for (char c : d.whole) {
    v = v * 10 + (c - '0');
    // Stopping just past 2^31 keeps v from overflowing on long digit strings. 2147483648 itself
    // passes here because "-2147483648" is in range; the positive case is caught below.
    if (v > 2147483648LL) return false;
  }
  if (d.negative) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

bool ParseMemoBlock(const uint8_t* bytes, size_t length, uint32_t* block) {
  std::string_view t = Trim(std::string_view(reinterpret_cast<const char*>(bytes), length));
  uint64_t v = 0;
  for (char c : t) {
    if (!IsDigit(c)) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Values past 32 bits are refused, with *block left unchanged.
    if (v > 0xFFFFFFFFull) return false;
  }
  *block = static_cast<uint32_t>(v);
  return true;
}

void StoreMemoBlock(uint32_t block, uint8_t* bytes, size_t length) {
  std::memset(bytes, ' ', length);
  if (block == 0) return;
  size_t at = length;
  while (block > 0 && at > 0) {
    // Digits are written from the last byte leftward, so the number ends up right-aligned behind
    // the blanks already in place.
    bytes[--at] = static_cast<uint8_t>('0' + block % 10);
    block /= 10;
  }
}

}  // namespace dbe
