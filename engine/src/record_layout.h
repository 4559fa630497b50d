// RecordLayout: where each field of a table's record lies, as the table header describes it.
//
// Shared by the table code (which decodes it from the .DBF header) and the index code (which
// evaluates key and FOR expressions against raw record bytes). A record is record_length bytes:
// byte 0 is the deletion flag (' ' active, '*' deleted), then the fields in descriptor order.
// Immutable once built; safe to share between threads.
#ifndef ENGINE_SRC_RECORD_LAYOUT_H_
#define ENGINE_SRC_RECORD_LAYOUT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dbe {

struct FieldInfo {
  std::string name;   // as stored, up to 10 characters, no padding
  char type = 'C';    // 'C', 'N', 'F', 'D', 'L', 'M', 'B', 'G'
  uint8_t length = 0;
  uint8_t decimals = 0;
  uint32_t offset = 0;  // of the first byte inside the record (the deletion flag is at 0)
};

struct RecordLayout {
  std::vector<FieldInfo> fields;
  uint32_t record_length = 1;

  // Index into fields of the field of that name, compared without regard to letter case; -1
  // when there is none.
  int FindField(std::string_view name) const {
    for (size_t i = 0; i < fields.size(); ++i) {
      const std::string& f = fields[i].name;
      if (f.size() != name.size()) continue;
      bool same = true;
      for (size_t k = 0; k < f.size() && same; ++k) {
        char a = f[k], b = name[k];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
        same = a == b;
      }
      if (same) return static_cast<int>(i);
    }
    return -1;
  }
};

}  // namespace dbe

#endif  // ENGINE_SRC_RECORD_LAYOUT_H_
