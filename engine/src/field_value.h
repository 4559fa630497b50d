// Field values: how the bytes of one field of a record read as text and take text in, the way a
// dBASE user expects. Numbers are handled as decimal digit strings, never as binary floating
// point, so no value changes on its way through. Pure functions; safe from any thread.
//
// Storing text into a field (StoreText):
//   C     left-aligned, padded with blanks; longer text is cut only where the cut part is blank
//   N, F  a decimal number, right-aligned, exactly the field's decimals (zero-filled, or rounded
//         half away from zero); blank text stores a blank field; no room or no number: refused
//   D     YYYYMMDD of a real date, or blank
//   L     T/t/Y/y store T, F/f/N/n store F, ? and blank as they are
// A refused value leaves the field's bytes as they were.
#ifndef ENGINE_SRC_FIELD_VALUE_H_
#define ENGINE_SRC_FIELD_VALUE_H_

#include <cstdint>
#include <string_view>

#include "record_layout.h"

namespace dbe {

// The field's value as text: C, D, L their bytes as stored; N and F without surrounding blanks.
// REQUIRES: f is not a memo type. Points into bytes.
std::string_view FieldText(const FieldInfo& f, const uint8_t* bytes);

// Writes text into the field's bytes as the type reads it. False when the field cannot hold the
// value without loss (bytes unchanged). REQUIRES: f is not a memo type.
bool StoreText(const FieldInfo& f, std::string_view text, uint8_t* bytes);

// Copies a value from a field laid out as from (its bytes at src) into a field laid out as to
// (at dst). Fields of the same type, width and decimals: the bytes as they are. Any other pair:
// what StoreText(to, FieldText(from, src), dst) does, false (dst unchanged) where it refuses.
// REQUIRES: neither field is a memo type; src and dst do not overlap unless they are the same.
bool CopyFieldValue(const FieldInfo& to, const FieldInfo& from, const uint8_t* src, uint8_t* dst);

// Reads text (blanks around it allowed) as a 32-bit integer: blank is 0; a number with a
// fraction of zeros counts ("4.00"). False when the text holds no integer or one out of range.
bool ParseInteger(std::string_view text, int32_t* value);

// The number of a memo block held in a memo field's 10 bytes: 0 for none. False when the bytes
// are neither blank nor a number.
bool ParseMemoBlock(const uint8_t* bytes, size_t length, uint32_t* block);

// Writes a memo block number right-aligned (0 writes a blank field).
void StoreMemoBlock(uint32_t block, uint8_t* bytes, size_t length);

}  // namespace dbe

#endif  // ENGINE_SRC_FIELD_VALUE_H_
