// KeyProbe: the search text that finds a given record in a tag, made the way the tag makes the
// record's key (its key expression evaluated on the record), for seeking every record's own key
// and checking that a sound tag finds it. Not thread-safe; valid while its table is open.
#ifndef TESTS_FUZZ_KEY_PROBE_H_
#define TESTS_FUZZ_KEY_PROBE_H_

#include <cstdint>
#include <string>

#include "d4engine.h"

namespace dbe_fuzz {

// The text d4seek takes for record's key in tag (of table). False when there is no text that stands for
// exactly that key (a key with a NUL byte, a number or date whose text would not encode to the
// same key); then no search can be expected to find it.
bool SeekTextFor(C4TABLE* table, C4TAG* tag, const uint8_t* record, uint32_t recno,
                 std::string* text);

// True when record belongs in tag by its FOR expression (always, without one).
bool PassesFor(C4TAG* tag, const uint8_t* record, uint32_t recno);

// Seeks the key of each of the first max_records records in tag (selecting it). With
// must_find, a search for a key of a record that belongs in the tag must succeed, or the
// harness fails. Returns the number of keys found.
int SeekEveryKey(C4TABLE* table, C4TAG* tag, const std::string& name, bool must_find,
                 int max_records);

// True when the index code's own check passes for tag against the table's records.
bool TagIsSound(C4TABLE* table, C4TAG* tag, std::string* why);

// The current record's bytes of an open table; nullptr when there is no current record.
const uint8_t* CurrentRecord(C4TABLE* table);

}  // namespace dbe_fuzz

#endif  // TESTS_FUZZ_KEY_PROBE_H_
