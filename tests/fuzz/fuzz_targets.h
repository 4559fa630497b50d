// The fuzz entry points: one per reader of the engine.
//
// Each takes one fuzz input (see fuzz_input.h), makes its files in a fresh in-memory file
// system, and drives the engine through it the way a program does. Nothing an input holds may
// crash the engine, make it allocate or loop beyond what the input's real size allows, or write
// outside the table's own files; a broken expectation aborts the process (see
// bounded_file_system.h), which libFuzzer records as a finding and the replay test as a failure.
// The libFuzzer programs (fuzz_main.cc) and the replay test call the same functions.
// Not thread-safe: each call installs its file system as the engine's.
#ifndef TESTS_FUZZ_FUZZ_TARGETS_H_
#define TESTS_FUZZ_FUZZ_TARGETS_H_

#include <cstddef>
#include <cstdint>

namespace dbe_fuzz {

// Each returns true when the engine accepted the input's main object (the table opened, the
// expression compiled), so that tests can check that valid seeds reach the deep code.

// A table with its memo file (and index, if the header asks for one): open, walk every record,
// read every field, memo text included, by copying it into a scratch table with f4assignField.
bool FuzzTable(const uint8_t* data, size_t size);
// An index with its table: open, walk every tag in its order, seek keys (extra text lines, and
// keys made from the records).
bool FuzzIndex(const uint8_t* data, size_t size);
// Key and FOR expressions (extra text, first line the key, second the FOR expression) compiled
// for the input's table layout and evaluated against its records.
bool FuzzExpression(const uint8_t* data, size_t size);
// Write after read: open a table and index, append a record, change a key, delete and pack,
// close, reopen and check every tag against the table.
bool FuzzWrite(const uint8_t* data, size_t size);

struct FuzzTarget {
  const char* name;  // also the folder name of its seeds, corpus and regression files
  bool (*run)(const uint8_t* data, size_t size);
};
inline constexpr FuzzTarget kFuzzTargets[] = {
    {"table", FuzzTable},
    {"index", FuzzIndex},
    {"expression", FuzzExpression},
    {"write", FuzzWrite},
};

}  // namespace dbe_fuzz

#endif  // TESTS_FUZZ_FUZZ_TARGETS_H_
