// libFuzzer entry of one fuzz program; FUZZ_ENTRY names its entry point (see fuzz_targets.h).
#include <cstddef>
#include <cstdint>

#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dbe_fuzz::FUZZ_ENTRY(data, size);
  return 0;
}
