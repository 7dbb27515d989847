// Memory of loading a large model: `write <folder> [layers]` makes an int8-weight bundle,
// `write-fp16 <folder> [layers]` an fp16 one, `write-lut4 <folder> [layers]` one with 4-bit
// palettised weights, `write-lstm <folder>` the two-layer fp16 LSTM decoder of the step
// benchmark, `load <folder> [step]` loads one in a fresh process and prints the peak resident
// size, what stays resident, and both against the weight file's size; with `step` after one
// prediction on zero inputs (what a decoder holds once it runs).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "speech/foundation/ml/runtime/compiled_model.h"
#include "synthetic_models.h"

int main(int argc, char** argv) {
  using namespace sonvexa::runtime::bench;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s write|write-fp16|write-lut4|write-lstm|load <folder> [layers|step]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "write-lstm") {
    writeLstmDecoder(argv[2], 640);
    return 0;
  }
  if (mode == "write" || mode == "write-fp16" || mode == "write-lut4") {
    EncoderShape s;
    s.int8Weights = mode == "write";
    s.lut4Weights = mode == "write-lut4";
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
  sonvexa::runtime::ExecutionOptions exec;
  exec.threads = 8;
  auto plan = const_cast<sonvexa::runtime::CompiledBundle&>((*model)->bundle()).plan("", exec);
  const double constants = plan ? static_cast<double>((*plan)->constantBytes()) : 0.0;
  if (plan && argc > 3 && std::string(argv[3]) == "step") {
    std::map<std::string, sonvexa::runtime::Tensor> inputs;
    for (const auto& in : (*plan)->inputs()) {
      sonvexa::runtime::Shape shape;
      for (int64_t d : in.type.dims) shape.push_back(std::max<int64_t>(d, 1));
      inputs[in.name] = sonvexa::runtime::Tensor::allocate(in.type.dtype, shape);
    }
    auto out = (*plan)->run(inputs, nullptr);
    if (!out) {
      std::fprintf(stderr, "prediction failed: %s\n", out.error().message.c_str());
      return 1;
    }
  }
  std::error_code ec;
  const double file =
      static_cast<double>(std::filesystem::file_size(std::filesystem::path(argv[2]) / "weights" / "weight.bin", ec));
  const double peak = static_cast<double>(peakResidentBytes()), now = static_cast<double>(residentBytes());
  std::printf(
      "weight file %.1f MB; peak resident before load %.1f MB, during load %.1f MB (%.2fx the file), "
      "resident after load %.1f MB (%.2fx the file), of which constants %.1f MB\n",
      file / 1e6, static_cast<double>(before) / 1e6, peak / 1e6, peak / file, now / 1e6, now / file, constants / 1e6);
  if (std::getenv("SHOW_MAPS")) {
    std::ifstream maps("/proc/self/smaps_rollup");
    std::string l;
    while (std::getline(maps, l)) std::printf("%s\n", l.c_str());
  }
  return 0;
}
