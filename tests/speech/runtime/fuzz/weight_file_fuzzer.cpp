/*
 * Passes each libFuzzer input to weightInput and always returns 0.
 */
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sonvexa::runtime::fuzz::weightInput(data, size);
  return 0;
}
