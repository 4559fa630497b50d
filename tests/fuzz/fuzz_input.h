// FuzzInput: one fuzz input cut into the files of a table and a few extra texts.
//
// A fuzz input is a sequence of sections, each a 4-byte little-endian length followed by that
// many bytes. Section 0 is the table (.DBF), 1 its memo file (.DBT), 2 its production index
// (.MDX), 3 a target-specific text (search keys, an expression). A length of 0xFFFFFFFF marks a
// file that does not exist; a section whose length runs past the end of the input takes what is
// left; sections missing at the end of the input do not exist either. Any byte string is a valid
// input, so every mutation the fuzzer makes is read somehow. Values only; thread-compatible.
#ifndef TESTS_FUZZ_FUZZ_INPUT_H_
#define TESTS_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dbe_fuzz {

enum Section : size_t { kTableFile = 0, kMemoFile = 1, kIndexFile = 2, kExtraText = 3 };
constexpr size_t kSectionCount = 4;
constexpr uint32_t kAbsent = 0xFFFFFFFFu;

struct FuzzInput {
  std::optional<std::string> sections[kSectionCount];

  const std::optional<std::string>& table() const { return sections[kTableFile]; }
  const std::optional<std::string>& memo() const { return sections[kMemoFile]; }
  const std::optional<std::string>& index() const { return sections[kIndexFile]; }
  // The extra text, empty when absent.
  std::string extra() const { return sections[kExtraText].value_or(std::string()); }

  // Cuts data into sections as the layout above says. Never fails.
  static FuzzInput Split(const uint8_t* data, size_t size);
  // The inverse of Split: Split(Join()) gives back the same sections.
  std::string Join() const;
};

// The lines of text (split at '\n'), each without its line end; at most max_lines of them.
std::vector<std::string> Lines(const std::string& text, size_t max_lines);

}  // namespace dbe_fuzz

#endif  // TESTS_FUZZ_FUZZ_INPUT_H_
