// Helpers of the index tests: temporary directories, a small reader and writer of .DBF files
// (enough to give the index its records without the table code), record sources over memory,
// walking a tag, and the order in which Perl's XBase::Index reads a tag.
#ifndef TESTS_INDEX_INDEX_TEST_UTIL_H_
#define TESTS_INDEX_INDEX_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "file.h"
#include "record_layout.h"
#include "status.h"
#include "table_index.h"

namespace dbe::testing {

std::string SamplePath(const std::string& name);  // e.g. "master.dbf"

// A directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// Records held in memory, 1-based as the index reads them.
class VectorRecords : public RecordSource {
 public:
  uint32_t RecordCount() const override { return static_cast<uint32_t>(records.size()); }
  Status ReadRecord(uint32_t recno, uint8_t* buf) override;
  std::vector<std::vector<uint8_t>> records;
};

// A .DBF file: its layout and records.
struct Dbf {
  RecordLayout layout;
  VectorRecords rows;
  std::string header;  // the header bytes
};
bool ReadDbf(const std::string& bytes, Dbf* out);

// Builds a record for layout from field texts (padded with blanks, numbers right-aligned).
std::vector<uint8_t> MakeRecord(const RecordLayout& layout, const std::vector<std::string>& values,
                                bool deleted = false);
// A layout from (name, type, length, decimals) descriptions.
struct FieldDesc {
  std::string name;
  char type;
  int length;
  int decimals;
};
RecordLayout MakeLayout(const std::vector<FieldDesc>& fields);
// The bytes of a dBASE IV table file with these records, production-index flag set.
std::string DbfBytes(const std::vector<FieldDesc>& fields,
                     const std::vector<std::vector<uint8_t>>& records);

// The record numbers of a tag in our order (First/Next).
Status WalkTag(TableIndex* index, IndexTag* tag, RecordSource* records,
               std::vector<uint32_t>* order);
// The record numbers of a tag in XBase::Index's order; false when perl fails.
bool PerlOrder(const std::string& mdx_path, const std::string& tag, std::vector<uint32_t>* order);

}  // namespace dbe::testing

#endif  // TESTS_INDEX_INDEX_TEST_UTIL_H_
