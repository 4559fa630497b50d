/*
 * Writes FILEDICT.DBF and FILEDBF.DBF into a directory from sample_data specs. MakeDictionary
 * first alters the sample dictionary as a DictionarySpec asks. Both return an empty string on
 * success, or an error text otherwise.
 */
#include "tests/vellumark/dictionary_fixture.h"

#include <algorithm>
#include <vector>

#include "sample_data.h"

namespace vellumark_test {

std::string MakeDictionary(const std::string& directory, const DictionarySpec& spec) {
  sample_data::TableSpec dictionary = sample_data::Dictionary();
  // Index 4 is the fifth field, the one whose type and entry value the spec controls.
  constexpr size_t kField5 = 4;
  if (spec.field5IsCharacter) dictionary.fields[kField5] = {"FIELD_LEN", 'C', 6, 0};
  if (!spec.fieldNameTag) dictionary.tags.clear();
  auto& rows = dictionary.rows;
  const auto entry = std::find_if(rows.begin(), rows.end(), [](const auto& row) {
    return row.at(1) == "DBF_START_FNUM";
  });
  if (entry == rows.end()) return "the sample dictionary has no entry DBF_START_FNUM";
  // Without entryField5 the DBF_START_FNUM row is removed entirely.
  if (spec.entryField5) {
    entry->at(kField5) = *spec.entryField5;
  } else {
    rows.erase(entry);
  }
  const dbe::Status s = sample_data::WriteTable(directory + "/FILEDICT.DBF", dictionary);
  return s.ok() ? std::string() : s.ToString();
}

std::string MakeFileTable(const std::string& directory) {
  const dbe::Status s =
      sample_data::WriteTable(directory + "/FILEDBF.DBF", sample_data::FileTable(5));
  return s.ok() ? std::string() : s.ToString();
}

}  // namespace vellumark_test
