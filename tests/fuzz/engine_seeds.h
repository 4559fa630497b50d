// Seed inputs made from tables and indexes that the engine itself writes: sound files of each
// kind the readers handle (dBASE III and IV memo files, block sizes 512 and 1024, indexes with
// character, numeric and date tags, descending, unique and FOR tags, trees of two levels), with
// extra texts that name real keys and expressions. Built in a private in-memory file system.
// Not thread-safe: installs that file system as the engine's while it runs.
#ifndef TESTS_FUZZ_ENGINE_SEEDS_H_
#define TESTS_FUZZ_ENGINE_SEEDS_H_

#include <string>
#include <vector>

#include "fuzz_input.h"

namespace dbe_fuzz {

struct Seed {
  std::string target;  // fuzz target folder: table, index, expression, write
  std::string name;    // file name without the "valid-" prefix
  FuzzInput input;
};

// Appends the seeds to *seeds. False with *error set when the engine fails to write a table.
bool MakeEngineSeeds(std::vector<Seed>* seeds, std::string* error);

}  // namespace dbe_fuzz

#endif  // TESTS_FUZZ_ENGINE_SEEDS_H_
