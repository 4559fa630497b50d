// The .DBF table file's fixed structures as small value types: the 32-byte file header and the
// 32-byte field descriptor, each decoded from and encoded to file bytes. Pure values; no I/O;
// safe to use from any thread.
//
// File header (offset 0):            Field descriptor (32 bytes each, from offset 32):
//   off size                            off size
//     0   1  version byte                 0  11  name, ASCII, 0x00-padded
//     1   3  last update Y-1900, M, D    11   1  type letter
//     4   4  record count (u32)          12   4  reserved (junk from some writers)
//     8   2  header length (u16)         16   1  length in bytes
//    10   2  record length (u16)         17   1  decimal count
//    12   2  reserved                    18  14  reserved; 31 = production-index field flag
//    14   1  incomplete transaction
//    15   1  encryption flag            The descriptors end with kTerminator (0x0D); record 1
//    16  12  reserved (LAN)             starts at the header length; 0x1A follows the last
//    28   1  production index flag      record.
//    29   1  language driver
//    30   2  reserved
#ifndef ENGINE_SRC_DBF_FORMAT_H_
#define ENGINE_SRC_DBF_FORMAT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "record_layout.h"
#include "status.h"

namespace dbe {

constexpr size_t kDbfHeaderSize = 32;
constexpr size_t kDbfDescriptorSize = 32;
constexpr uint8_t kDbfTerminator = 0x0D;
constexpr uint8_t kDbfEndOfFile = 0x1A;
constexpr uint8_t kRecordActive = ' ';
constexpr uint8_t kRecordDeleted = '*';

// Version bytes this engine reads and writes.
constexpr uint8_t kVersionDbase3 = 0x03;      // dBASE III PLUS / IV without memo
constexpr uint8_t kVersionDbase3Memo = 0x83;  // dBASE III PLUS with a dBASE III memo file
constexpr uint8_t kVersionDbase4Memo = 0x8B;  // dBASE IV with a dBASE IV memo file

struct DbfHeader {
  static constexpr size_t kVersion = 0;
  static constexpr size_t kYear = 1;
  static constexpr size_t kMonth = 2;
  static constexpr size_t kDay = 3;
  static constexpr size_t kRecordCount = 4;
  static constexpr size_t kHeaderLength = 8;
  static constexpr size_t kRecordLength = 10;
  static constexpr size_t kTransaction = 14;
  static constexpr size_t kEncrypted = 15;
  static constexpr size_t kProductionIndex = 28;
  static constexpr size_t kLanguage = 29;

  uint8_t version = kVersionDbase3;
  uint8_t year = 0;  // years since 1900
  uint8_t month = 1;
  uint8_t day = 1;
  uint32_t record_count = 0;
  uint16_t header_length = 0;
  uint16_t record_length = 0;
  uint8_t transaction = 0;
  uint8_t encrypted = 0;
  uint8_t production_index = 0;
  uint8_t language = 0;

  // Reads the fields from 32 bytes. Never fails: checking the values is the table's job.
  static DbfHeader Decode(const uint8_t* p);
  // Writes the fields over 32 bytes, leaving the reserved bytes as they are.
  void EncodeInto(uint8_t* p) const;
};

struct FieldDescriptor {
  static constexpr size_t kName = 0;
  static constexpr size_t kNameSize = 11;
  static constexpr size_t kType = 11;
  static constexpr size_t kLength = 16;
  static constexpr size_t kDecimals = 17;
  static constexpr size_t kIndexFlag = 31;

  std::string name;
  char type = 'C';
  uint8_t length = 0;
  uint8_t decimals = 0;
  uint8_t index_flag = 0;

  static FieldDescriptor Decode(const uint8_t* p);
  // Writes all 32 bytes (reserved ones as zero).
  void Encode(uint8_t* p) const;
};

// True for the field types that hold a block number of the memo file.
inline bool IsMemoType(char type) {
  return type == 'M' || type == 'B' || type == 'G';
}

// Checks one descriptor: a known type and a length and decimal count that the type allows.
// Corrupt otherwise.
Status CheckDescriptor(const FieldDescriptor& d);

// Decodes and checks the header bytes [0, header_length) of a table: the descriptors up to the
// terminator, their lengths against the record length. Fills layout. Corrupt on any
// disagreement; NotSupported for a version of another family or level.
Status DecodeTableHeader(const std::vector<uint8_t>& bytes, DbfHeader* header,
                         RecordLayout* layout);

}  // namespace dbe

#endif  // ENGINE_SRC_DBF_FORMAT_H_
