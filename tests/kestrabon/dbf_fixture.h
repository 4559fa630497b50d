// Writes small dBASE tables for the tools' tests, byte by byte: five character fields, no memo
// file, no production index (header byte 28 = 0).
#ifndef TESTS_KESTRABON_DBF_FIXTURE_H_
#define TESTS_KESTRABON_DBF_FIXTURE_H_

#include <QString>

namespace testing_support {

// Writes a table with `records` records at `path`; returns false when the file cannot be written.
bool WriteSmallTable(const QString& path, int records);

}  // namespace testing_support

#endif  // TESTS_KESTRABON_DBF_FIXTURE_H_
