// Sample data for the update tool: tables described as values (fields, rows of field texts,
// deleted marks, index tags) and written through the engine, and the realistic data directory
// that the tests, the benchmark, scripts/run.sh and the end-to-end tests start from:
//   FILEDBF.DBF/.MDX/.DBT   the table to upgrade: numbers, text, dates, logicals, a float, memos
//   KESTRABON.DBF/.MDX/.DBT the template: FILEDBF's first five fields with GRADE widened from
//                           N(3,0) to N(4,0) and NAME from C(20) to C(30), then six more fields
//   FILEDICT.DBF/.MDX       the data dictionary: 15 fields, tag FIELD_NAME (and tags on fields
//                           5 and 14), the entry "DBF_START_FNUM" with 3 in fields 5 and 14
// Single-threaded; writes through dbe::EngineFileSystem().
#ifndef TESTS_DATA_SAMPLE_DATA_H_
#define TESTS_DATA_SAMPLE_DATA_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "status.h"
#include "table.h"

namespace sample_data {

struct TagSpec {
  std::string name;
  std::string expression;
};

struct TableSpec {
  std::vector<dbe::FieldSpec> fields;
  std::vector<TagSpec> tags;  // a production index when not empty
  // Records: either rows of field texts (blank = "")...
  std::vector<std::vector<std::string>> rows;
  std::vector<uint32_t> deleted;  // 1-based record numbers marked deleted
  // ...or `generated` records made by `row` (record number from 1); rows must then be empty.
  uint32_t generated = 0;
  std::function<std::vector<std::string>(uint32_t)> row;
};

// Creates the table at path (".DBF" included), fills it and builds its production index.
dbe::Status WriteTable(const std::string& path, const TableSpec& spec);

// Opens the table at path and checks its production index against its records (every tag's
// order, shape and contents). OK for a table without an index.
dbe::Status CheckIndex(const std::string& path);

// The three tables of the sample directory. FileTable's record i holds values computed from i
// (FileTableRow), every 97th record marked deleted, a memo in every 10th.
TableSpec FileTable(uint32_t records);
std::vector<std::string> FileTableRow(uint32_t i);
TableSpec TemplateTable(uint32_t records = 0);
TableSpec Dictionary();

// Writes FILEDBF, KESTRABON and FILEDICT into dir (which must exist).
dbe::Status MakeSampleDirectory(const std::string& dir, uint32_t records,
                                uint32_t template_records = 3);

}  // namespace sample_data

#endif  // TESTS_DATA_SAMPLE_DATA_H_
