// make_sample_dir: writes a sample data directory for the update tool (see sample_data.h).
//
//   make_sample_dir DIR [RECORDS]
//
// DIR is created when missing; RECORDS (default 1000) is the number of records of FILEDBF.DBF.
// Existing sample files in DIR are replaced. Exit status 0 on success, 1 with a message on failure.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sample_data.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s DIR [RECORDS]\n", argv[0]);
    return 1;
  }
  const std::string dir = argv[1];
  unsigned long records = 1000;
  if (argc == 3) {
    char* end = nullptr;
    records = std::strtoul(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || records > 100000000ul) {
      std::fprintf(stderr, "%s: RECORDS must be a number up to 100000000\n", argv[0]);
      return 1;
    }
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::perror(dir.c_str());
    return 1;
  }
  const dbe::Status s = sample_data::MakeSampleDirectory(dir, static_cast<uint32_t>(records));
  if (!s.ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], s.ToString().c_str());
    return 1;
  }
  std::printf("%s: FILEDBF.DBF (%lu records), KESTRABON.DBF, FILEDICT.DBF with their indexes\n",
              dir.c_str(), records);
  return 0;
}
