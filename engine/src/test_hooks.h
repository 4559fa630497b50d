// Hooks that let tests drive the engine into situations a real machine rarely shows. Exported
// from the library; only tests include this header. Not thread-safe: call before the engine is
// started on the thread that starts it.
#ifndef ENGINE_SRC_TEST_HOOKS_H_
#define ENGINE_SRC_TEST_HOOKS_H_

#include <cstddef>

namespace dbe {

// The next code4initP returns null, as when the engine cannot start; later calls work again.
void FailNextEngineStartForTesting();

// Buffered appends into empty tags are sorted into runs of this many entries (all tags together)
// before they go to the scratch file; 0 restores the default.
void SetIndexBulkRunEntriesForTesting(size_t entries);

}  // namespace dbe

#endif  // ENGINE_SRC_TEST_HOOKS_H_
