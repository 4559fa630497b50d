// The on-disk structures of a dBASE IV production index (.MDX), as small value types.
//
// Every pointer in the file is a page number (512 bytes); nodes and tag headers occupy one block
// (block_pages pages, normally 2 = 1024 bytes). Pages 0-3 hold the file header and the tag table.
// Each type decodes from and encodes to raw bytes; no struct is ever laid over file bytes. Plain
// values, thread-compatible.
//
// File header (page 0):
//   off size
//     0    1  version (2)
//     1    3  creation date Y-1900, M, D
//     4   16  base name of the table, NUL padded
//    20    2  block size in pages          22  2  block size in bytes
//    24    1  production flag              25  1  tag-table slots (48)
//    26    1  slot length (32)             27  1  0
//    28    2  tags in use                  30  1  next tag (= tags + 1)
//    31    1  language driver              32  4  pages in file
//    36    4  free list (0)                40  4  blocks available (0)
//    44    3  date of last update          48  4  change stamp (ours; see below)
//   512   32  pseudo slot 0 (byte 529 = 1)
//   544 32*47 tag table
// The change stamp lies in bytes that the format leaves unused (dBASE IV leaves junk there, so no
// reader looks at them): every write session of this engine that changes the index adds one, so
// that another process holding pages in memory knows, from the header alone, that they are stale.
// Tag table slot (32 bytes):
//     0    4  page of the tag header block    4  11  tag name, NUL padded
//    15    1  key format (0x10 field, 0x00 expression)
//    16    1  tree link "less"   17  1  tree link "greater"   18  1  tree link "parent"
//    19    1  0x02               20  1  key type C, N or D
// Tag header block:
//     0    4  root page            4  4  pages of nodes (2 per node)
//     8    1  flags 0x10 | 0x08 descending | 0x40 unique
//     9    1  key type             11  1  0x1B (language)
//    12    2  key length           14  2  maximum keys per node
//    16    2  secondary key type (1 for D)   18  2  item length
//    20    1  change counter       23  1  unique flag
//    24  221  key expression       245 1  has FOR expression
//   246    1  has keys             248 4  first leaf   252 4  last node allocated
//   257    3  date                 480 1  key is a single field
//   762  221  FOR expression
// Node (one block):
//     0    4  number of entries n   4  4  previous node allocated for this tag
//     8  n*item entries: u32 record number (leaf) or child page (branch), then the key
//  8+n*item 4  branch: last child page; leaf: 0
#ifndef ENGINE_SRC_INDEX_MDX_FORMAT_H_
#define ENGINE_SRC_INDEX_MDX_FORMAT_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "status.h"

namespace dbe::mdx {

constexpr uint32_t kPageSize = 512;
constexpr uint32_t kHeaderPages = 4;           // pages 0-3: header and tag table
constexpr uint32_t kHeaderBytes = kHeaderPages * kPageSize;
constexpr uint8_t kVersion = 2;
constexpr uint32_t kMaxTags = 47;
constexpr uint32_t kSlots = 48;
constexpr uint32_t kSlotLength = 32;
constexpr uint32_t kPseudoSlotOffset = 512;
constexpr uint32_t kTagTableOffset = 544;
constexpr uint32_t kMaxKeyLength = 100;
constexpr uint32_t kMaxExpressionLength = 220;
constexpr uint32_t kMaxTagNameLength = 10;
constexpr uint32_t kNodeHeaderBytes = 8;       // entry count and previous-node link
constexpr uint32_t kDefaultBlockPages = 2;

// File header offsets.
constexpr uint32_t kHdrVersion = 0;
constexpr uint32_t kHdrCreated = 1;
constexpr uint32_t kHdrTableName = 4;
constexpr uint32_t kHdrTableNameLength = 16;
constexpr uint32_t kHdrBlockPages = 20;
constexpr uint32_t kHdrBlockBytes = 22;
constexpr uint32_t kHdrProduction = 24;
constexpr uint32_t kHdrSlots = 25;
constexpr uint32_t kHdrSlotLength = 26;
constexpr uint32_t kHdrTagCount = 28;
constexpr uint32_t kHdrNextTag = 30;
constexpr uint32_t kHdrLanguage = 31;
constexpr uint32_t kHdrPages = 32;
constexpr uint32_t kHdrFreeList = 36;
constexpr uint32_t kHdrBlocksAvailable = 40;
constexpr uint32_t kHdrUpdated = 44;
constexpr uint32_t kHdrChangeStamp = 48;

// Tag table slot offsets.
constexpr uint32_t kSlotHeaderPage = 0;
constexpr uint32_t kSlotName = 4;
constexpr uint32_t kSlotKeyFormat = 15;
constexpr uint32_t kSlotLess = 16;
constexpr uint32_t kSlotGreater = 17;
constexpr uint32_t kSlotParent = 18;
constexpr uint32_t kSlotConstant = 19;  // always 0x02
constexpr uint32_t kSlotKeyType = 20;

// Tag header block offsets.
constexpr uint32_t kTagRoot = 0;
constexpr uint32_t kTagSize = 4;
constexpr uint32_t kTagFlags = 8;
constexpr uint32_t kTagKeyType = 9;
constexpr uint32_t kTagLanguage = 11;
constexpr uint32_t kTagKeyLength = 12;
constexpr uint32_t kTagMaxKeys = 14;
constexpr uint32_t kTagSecondaryType = 16;
constexpr uint32_t kTagItemLength = 18;
constexpr uint32_t kTagCounter = 20;
constexpr uint32_t kTagUniqueFlag = 23;
constexpr uint32_t kTagExpression = 24;
constexpr uint32_t kTagHasFor = 245;
constexpr uint32_t kTagHasKeys = 246;
constexpr uint32_t kTagFirstNode = 248;
constexpr uint32_t kTagLastNode = 252;
constexpr uint32_t kTagDate = 257;
constexpr uint32_t kTagSingleField = 480;
constexpr uint32_t kTagForExpression = 762;
constexpr uint32_t kTagHeaderUsedBytes = 983;  // a block must hold at least this much

constexpr uint8_t kFlagData = 0x10;
constexpr uint8_t kFlagDescending = 0x08;
constexpr uint8_t kFlagUnique = 0x40;

// Date bytes Y-1900, M, D.
struct Ymd {
  uint8_t y = 0, m = 0, d = 0;
  static Ymd Today();
};

struct FileHeader {
  uint8_t version = kVersion;
  Ymd created;
  std::string table_name;  // up to 16 bytes
  uint16_t block_pages = kDefaultBlockPages;
  uint16_t block_bytes = kDefaultBlockPages * kPageSize;
  uint8_t production = 1;
  uint16_t tag_count = 0;
  uint8_t language = 0;
  uint32_t pages = kHeaderPages;
  Ymd updated;

  // Checks what a reader depends on (version, block size, slot geometry, tag count).
  static Status Decode(const uint8_t* page0, FileHeader* out);
  // Writes the header fields, the pseudo slot and zero elsewhere in bytes 0-543.
  void Encode(uint8_t* page0) const;
};

struct TagSlot {
  uint32_t header_page = 0;
  std::string name;
  uint8_t key_format = kFlagData;
  uint8_t less = 0, greater = 0, parent = 0;
  char key_type = 'C';

  static TagSlot Decode(const uint8_t* slot);
  void Encode(uint8_t* slot) const;
};

struct TagHeader {
  uint32_t root = 0;
  uint32_t size = 0;
  uint8_t flags = kFlagData;
  char key_type = 'C';
  uint8_t language = 0x1B;
  uint16_t key_length = 0;
  uint16_t max_keys = 0;
  uint16_t secondary_type = 0;
  uint16_t item_length = 0;
  uint8_t counter = 0;
  uint8_t unique_flag = 0;
  std::string expression;
  bool has_for = false;
  bool has_keys = false;
  uint32_t first_node = 0;
  uint32_t last_node = 0;
  Ymd date;
  bool single_field = false;
  std::string for_expression;

  bool descending() const { return (flags & kFlagDescending) != 0; }
  // Unique when either the flags or the unique byte say so (DOS dBASE sets only the flags).
  bool unique() const { return (flags & kFlagUnique) != 0 || unique_flag != 0; }

  // REQUIRES: block holds at least kTagHeaderUsedBytes.
  static Status Decode(const uint8_t* block, uint32_t block_bytes, TagHeader* out);
  // Writes every field; bytes not described stay as they are in block.
  void Encode(uint8_t* block) const;
};

// Key item length and node capacity for a key length and block size.
inline uint16_t ItemLength(uint32_t key_length) {
  return static_cast<uint16_t>(4 + ((key_length + 3) / 4) * 4);
}
inline uint16_t MaxKeys(uint32_t block_bytes, uint32_t item_length) {
  return static_cast<uint16_t>((block_bytes - 12) / item_length);
}

// ---- Numeric keys: 12-byte decimal floating point ----
constexpr uint32_t kNumericKeyLength = 12;
constexpr uint32_t kDateKeyLength = 8;

// Encodes a decimal text ("-12.50", " 3", "1e5"); false when it is no number. Blank text is 0.
// Byte 1 follows the BDE rule: 1 + 8 * digit bytes, bit 7 for negatives.
bool EncodeNumericText(std::string_view text, uint8_t out[kNumericKeyLength]);
// Encodes a double through its shortest exact-enough decimal form (15 significant digits).
void EncodeNumber(double value, uint8_t out[kNumericKeyLength]);
// Compares two numeric keys by value (byte 1 only for its sign bit).
int CompareNumeric(const uint8_t* a, const uint8_t* b);
// The value of a key, for display and tests.
double DecodeNumber(const uint8_t* key);
// A number that never orders two keys against their values (a < b gives prefix(a) <= prefix(b)):
// sign, exponent and the first 15 digits. Sorting by it first spares most value comparisons.
uint64_t NumericOrderPrefix(const uint8_t* key);

// ---- Date keys: Julian day number as a little-endian double ----
// Julian day number of a proleptic Gregorian date; 0 when the date is not valid.
int64_t JulianDay(int year, int month, int day);
// Parses YYYYMMDD; *jdn = 0 for blanks. False when it is neither a date nor blank.
bool ParseDate(std::string_view text, int64_t* jdn);
void JulianToDate(int64_t jdn, int* year, int* month, int* day);
void EncodeDate(double jdn, uint8_t out[kDateKeyLength]);
double DecodeDate(const uint8_t* key);

}  // namespace dbe::mdx

#endif  // ENGINE_SRC_INDEX_MDX_FORMAT_H_
