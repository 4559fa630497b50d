/*
 * Converts between a fuzz input's bytes and its sections, each a 4-byte little-endian length
 * followed by its bytes, and cuts the extra text into lines.
 */
#include "fuzz_input.h"

namespace dbe_fuzz {

FuzzInput FuzzInput::Split(const uint8_t* data, size_t size) {
  FuzzInput in;
  size_t pos = 0;
  // Splitting stops when fewer than 4 bytes remain for a length, so every later section stays
  // absent.
  for (size_t s = 0; s < kSectionCount && size - pos >= 4; ++s) {
    uint32_t len = static_cast<uint32_t>(data[pos]) | (static_cast<uint32_t>(data[pos + 1]) << 8) |
                   (static_cast<uint32_t>(data[pos + 2]) << 16) |
                   (static_cast<uint32_t>(data[pos + 3]) << 24);
    pos += 4;
    if (len == kAbsent) continue;
    // A length that runs past the end is clamped: a header of 03 00 00 00 followed by two bytes
    // gives a 2-byte section.
    size_t take = len < size - pos ? len : size - pos;
    in.sections[s] = std::string(reinterpret_cast<const char*>(data + pos), take);
    pos += take;
  }
  return in;
}

std::string FuzzInput::Join() const {
  std::string out;
  size_t last = kSectionCount;
  while (last > 0 && !sections[last - 1]) --last;  // trailing absent sections need no header
  for (size_t s = 0; s < last; ++s) {
    uint32_t len = sections[s] ? static_cast<uint32_t>(sections[s]->size()) : kAbsent;
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((len >> (8 * b)) & 0xFF));
    if (sections[s]) out += *sections[s];
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text, size_t max_lines) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The <= keeps a final empty line, so "a\n" gives "a" and "", and empty text gives one empty
  // line.
  while (start <= text.size() && lines.size() < max_lines) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace dbe_fuzz
