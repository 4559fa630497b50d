// Data directories for the check tool's tests, written through the engine's internal table and
// index code (the sample data of tests/data), never through the flat operations the tool itself
// calls. Not thread-safe.
#ifndef TESTS_VELLUMARK_DICTIONARY_FIXTURE_H_
#define TESTS_VELLUMARK_DICTIONARY_FIXTURE_H_

#include <optional>
#include <string>

namespace vellumark_test {

struct DictionarySpec {
  // Text stored in field 5 of the entry "DBF_START_FNUM"; no value: the dictionary has no entry.
  std::optional<std::string> entryField5;
  // Field 5 is numeric (N 3,0) unless this is set: then it is character (C 6).
  bool field5IsCharacter = false;
  // Without it the dictionary has no production index, so no tag "FIELD_NAME".
  bool fieldNameTag = true;
};

// Writes the sample data dictionary FILEDICT.DBF (with FILEDICT.MDX when it has its tags) into
// `directory`, its entry as `spec` says; the other entries' field 5 holds other values.
// Returns an empty string on success, else what failed.
std::string MakeDictionary(const std::string& directory, const DictionarySpec& spec);

// Writes the sample FILEDBF.DBF with its index and memo file, five records, into `directory`.
std::string MakeFileTable(const std::string& directory);

}  // namespace vellumark_test

#endif  // TESTS_VELLUMARK_DICTIONARY_FIXTURE_H_
