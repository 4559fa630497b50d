// Fuzz target: a production index with its table. Opens the table (which opens its index),
// finds every tag the tag table names, walks each in its order, and seeks the keys the input's
// extra text gives (one per line) in each tag, stepping on a little after each hit.
#include <string>
#include <vector>

#include "fuzz_targets.h"
#include "harness_util.h"
#include "key_probe.h"

namespace dbe_fuzz {

namespace {
constexpr size_t kMaxKeys = 16;
constexpr int kRecordKeysSought = 32;
}  // namespace

bool FuzzIndex(const uint8_t* data, size_t size) {
  FuzzInput input = FuzzInput::Split(data, size);
  Session session(input);
  C4TABLE* t = session.OpenTable();
  if (!t) return false;
  TableCloser closer(t);

  // A tag cannot hold more entries than its file has room for: an entry takes at least 8 bytes.
  // A longer walk means the engine followed a cycle of pages.
  size_t index_bytes = input.index() ? input.index()->size() : 0;
  long max_entries = static_cast<long>(index_bytes / 8) + 1;

  std::vector<std::string> keys = Lines(input.extra(), kMaxKeys);
  std::vector<std::string> names = input.index() ? TagNamesInIndex(*input.index())
                                                 : std::vector<std::string>();
  names.push_back("NO_SUCH");
  for (const auto& name : names) {
    C4TAG* tag = d4tag(t, name.c_str());
    if (!tag) continue;
    if (d4tagSelectP(t, tag) != 0) continue;
    bool hit_limit = false;
    long entries = Walk(t, max_entries, &hit_limit);
    Note("index: tag " + name + " walked " + std::to_string(entries) + " entries");
    if (hit_limit) {
      FuzzFailure("tag " + name + " gives more entries than an index of " +
                  std::to_string(index_bytes) + " bytes holds");
    }
    for (const auto& key : keys) {
      int found = d4seek(t, key.c_str());
      Note("index: seek '" + key + "' in " + name + " gives " + std::to_string(found));
      if (found == 0) {
        for (int i = 0; i < 3 && d4skip(t, 1) == 0; ++i) {
        }
      }
    }
    d4skip(t, -1);
    // Every record's own key: a tag that passes the index code's check must find each.
    std::string why;
    bool sound = TagIsSound(t, tag, &why);
    Note("index: tag " + name + (sound ? " sound" : " unsound: " + why));
    SeekEveryKey(t, tag, name, sound, kRecordKeysSought);
  }
  // Without a tag a seek is an error, never a crash.
  d4tagSelectP(t, nullptr);
  if (d4seek(t, "A") >= 0) FuzzFailure("d4seek without a selected tag did not fail");
  return true;
}

}  // namespace dbe_fuzz
