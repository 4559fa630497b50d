// Internal C++ operations on production indexes that are not flat engine operations: creating
// an index for a table, renaming the table an index names inside, and checking a tag against its
// table. Used by tests, benchmarks, demo data and the update tool's own tests. Each function is
// self-contained and thread-compatible (one call per file at a time).
#ifndef ENGINE_SRC_INDEX_INDEX_API_H_
#define ENGINE_SRC_INDEX_INDEX_API_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "file.h"
#include "record_layout.h"
#include "status.h"
#include "table_index.h"

namespace dbe {

// One tag of a new production index.
struct TagSpec {
  std::string name;            // up to 10 characters; stored upper case
  std::string key_expression;  // character, numeric or date result; key length <= 100
  std::string for_expression;  // empty: every record; else a logical expression
  bool descending = false;
  bool unique = false;         // keeps the first record of each key
};

// Writes a production index at path (replacing any file there) with the given tags, built from
// records in the layout that zap and pack use. table_name (base name, no extension) is stored
// inside; language is the table's language driver byte (DBF header byte 29). Fails with
// InvalidArgument for a bad tag (name, expression with its position, more than 47 tags, duplicate
// names) and leaves no file behind on any failure. The caller sets the table's production-index
// flag (DBF header byte 28).
Status CreateProductionIndex(FileSystem* fs, const std::string& path, const RecordLayout& layout,
                             std::string_view table_name, const std::vector<TagSpec>& tags,
                             RecordSource* records, uint8_t language = 0);

// Rewrites the table name stored inside the index at path (header offset 4, 16 bytes, upper
// case), as a rename of the table's files needs. Corrupt when path is not a production index.
Status SetIndexTableName(FileSystem* fs, const std::string& path, std::string_view table_name);

// Checks one tag against the records: tree shape (all leaves at one depth, branch key = last key
// of its child, leaf tail words zero, page numbers inside the file, no cycles), order (key, then
// record number), and contents: exactly one entry per record that passes the FOR expression,
// with its current key (unique tags: the first record of each key). Corrupt with the first
// difference found. REQUIRES: index was opened by TableIndex::Open; tag belongs to it.
Status VerifyTag(TableIndex* index, IndexTag* tag, RecordSource* records);
// VerifyTag for every tag of the index.
Status VerifyIndex(TableIndex* index, RecordSource* records);

// The names of an index's tags in slot order.
std::vector<std::string> IndexTagNames(TableIndex* index);

}  // namespace dbe

#endif  // ENGINE_SRC_INDEX_INDEX_API_H_
