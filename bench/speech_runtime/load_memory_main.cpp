// Peak memory of loading a large int8-weight model: `write <folder> [layers]` makes the bundle,
// `load <folder>` loads it in a fresh process and prints the peak resident size.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "speech/foundation/ml/runtime/compiled_model.h"
#include "synthetic_models.h"

int main(int argc, char** argv) {
  using namespace sonvexa::runtime::bench;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s write|load <folder> [layers]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "write") {
    EncoderShape s;
    s.int8Weights = true;
    if (argc > 3) s.layers = std::atoi(argv[3]);
    const long long params = writeSyntheticEncoder(argv[2], s);
    std::printf("parameters %lld, fp32 size %.1f MB\n", params, static_cast<double>(params) * 4 / 1e6);
    return 0;
  }
  const long long before = peakResidentBytes();
  auto model = sonvexa::CompiledModel::load(argv[2], {}, sonvexa::RuntimeOptions{8, false});
  if (!model) {
    std::fprintf(stderr, "load failed: %s\n", model.error().detail.c_str());
    return 1;
  }
  std::printf("peak resident before load %.1f MB, after load %.1f MB\n", static_cast<double>(before) / 1e6,
              static_cast<double>(peakResidentBytes()) / 1e6);
  return 0;
}
