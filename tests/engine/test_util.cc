/*
 * Helpers for the engine tests. TempDir makes a unique directory with mkdtemp and removes it, with
 * everything in it, when destroyed. The file helpers read, write and copy whole files as raw
 * bytes. ReadTable opens a table through a FileSystem and copies out each record's bytes in
 * record-number order.
 */
#include "test_util.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dbe::testing {

TempDir::TempDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/engine_test_XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated buffer,
  // and path_ is read back from that buffer afterwards.
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error_code overload of remove_all cannot throw, so the destructor never throws. A failed
  // removal is ignored.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string SamplesDir() {
  return SAMPLES_DIR;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string CopyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  // This sets the copy's mode to owner read and write only, whatever the source's mode, so tests
  // can modify a copy of a read-only sample.
  std::filesystem::permissions(
      to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return to;
}

Contents ReadTable(FileSystem* fs, const std::string& path) {
  Contents c;
  std::unique_ptr<Table> t;
  if (!Table::Open(fs, path, TableOptions(), &t).ok()) return c;
  uint32_t n = 0;
  if (!t->RecordCount(&n).ok()) return c;
  size_t len = t->layout().record_length;
  // Record numbers run from 1 to n inclusive. If Go fails, the records read so far are returned
  // and ok stays false.
  for (uint32_t r = 1; r <= n; ++r) {
    if (!t->Go(r).ok()) return c;
    c.records.emplace_back(reinterpret_cast<const char*>(t->record()), len);
  }
  // ok becomes true only when the open, the count, every Go and the Close all succeed.
  c.ok = t->Close().ok();
  return c;
}

std::vector<FieldSpec> PlainFields() {
  return {{"NAME", 'C', 10, 0},
          {"QTY", 'N', 5, 0},
          {"PRICE", 'N', 8, 2},
          {"DAY", 'D', 8, 0},
          {"OK", 'L', 1, 0}};
}

}  // namespace dbe::testing
