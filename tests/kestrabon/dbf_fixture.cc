/*
 * Builds a whole dBASE table in memory and writes it in one call. The table has a 32-byte header,
 * one 32-byte descriptor per field, the 0x0D end of the header, fixed-width records each led by a
 * blank deletion byte, and a final 0x1A.
 */
#include "tests/kestrabon/dbf_fixture.h"

#include <QFile>

namespace testing_support {

namespace {

constexpr int kFields = 5;
constexpr int kFieldLength = 10;

// Writes value low byte first: 300 in two bytes gives 0x2C, 0x01.
void PutLittleEndian(QByteArray& bytes, int offset, quint32 value, int size) {
  for (int i = 0; i < size; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

bool WriteSmallTable(const QString& path, int records) {
  // 32 + 5 * 32 + 1 = 193 bytes.
  const int headerLength = 32 + 32 * kFields + 1;
  // One deletion byte plus five fields of ten bytes: 51.
  const int recordLength = 1 + kFields * kFieldLength;
  QByteArray bytes(headerLength, '\0');
  bytes[0] = 0x03;  // dBASE III PLUS / IV without memo
  bytes[1] = static_cast<char>(126);
  bytes[2] = 12;
  bytes[3] = 17;
  PutLittleEndian(bytes, 4, static_cast<quint32>(records), 4);
  PutLittleEndian(bytes, 8, headerLength, 2);
  PutLittleEndian(bytes, 10, recordLength, 2);
  for (int f = 0; f < kFields; ++f) {
    const int at = 32 + 32 * f;
    const QByteArray name = "FIELD" + QByteArray::number(f + 1);
    for (int i = 0; i < name.size(); ++i) bytes[at + i] = name[i];
    bytes[at + 11] = 'C';
    bytes[at + 16] = kFieldLength;
  }
  bytes[headerLength - 1] = 0x0D;
  for (int r = 0; r < records; ++r) {
    QByteArray record(" ");
    // Record 1, field 1 holds "R1F1" padded to ten bytes.
    for (int f = 0; f < kFields; ++f)
      record += QByteArray("R" + QByteArray::number(r + 1) + "F" + QByteArray::number(f + 1))
                    .leftJustified(kFieldLength, ' ');
    bytes += record;
  }
  bytes += '\x1A';
  QFile file(path);
  // Also false when fewer bytes were written than were built.
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace testing_support
