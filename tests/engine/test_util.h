// Helpers shared by the engine tests: a temporary directory per test, sample files copied into
// it, whole-file reads, and a table's records as raw bytes. Thread-compatible.
#ifndef TESTS_ENGINE_TEST_UTIL_H_
#define TESTS_ENGINE_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "file.h"
#include "table.h"

namespace dbe::testing {

// A fresh directory under TMPDIR, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The sample folder (SAMPLES_DIR at build time).
std::string SamplesDir();
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// Copies a file; returns the new path.
std::string CopyFile(const std::string& from, const std::string& to);

// Every record of the table at path, read through fs, as raw bytes (deletion flag included);
// empty and ok false when the table does not open.
struct Contents {
  bool ok = false;
  std::vector<std::string> records;
};
Contents ReadTable(FileSystem* fs, const std::string& path);

// The fields most tests use: C(10), N(5,0), N(8,2), D, L.
std::vector<FieldSpec> PlainFields();

}  // namespace dbe::testing

#endif  // TESTS_ENGINE_TEST_UTIL_H_
