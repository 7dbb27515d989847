/*
 * Drives the runtime's parsers and planner with arbitrary bytes. Returned errors are ignored, so
 * only a crash, hang or sanitizer report counts as a finding.
 */
#include "fuzz_targets.h"

#include <cstring>
#include <string_view>

#include "speech/foundation/ml/runtime/executor.h"
#include "speech/foundation/ml/runtime/mil_parser.h"
#include "speech/foundation/ml/runtime/model_description.h"
#include "speech/foundation/ml/runtime/weight_blob.h"

namespace sonvexa::runtime::fuzz {

void programInput(const uint8_t* data, size_t size) {
  auto program = parseMilProgram(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!program) return;
  // Every lookup fails here, so a program that names a weight file gets an error instead of
  // reaching the disk.
  WeightStore weights([](const std::string&) -> Outcome<std::filesystem::path> {
    return runtimeError(RuntimeErrorCode::MalformedWeights, "no files while fuzzing");
  });
  ExecutionOptions options;
  options.threads = 1;
  for (const auto& fn : program->functions) {
    auto plan = ExecutablePlan::build(*program, fn.name, weights, options);
    (void)plan;
  }
  (void)describeProgram(*program, program->functions.front().name);
}

void weightInput(const uint8_t* data, size_t size) {
  auto blob = WeightBlob::fromBytes({data, size});
  if (blob) {
    static const DType kTypes[] = {DType::Fp16,  DType::Fp32,  DType::Int8,  DType::UInt8, DType::Int4,
                                   DType::UInt1, DType::UInt3, DType::UInt6, DType::Int16, DType::Int32};
    // Ask for each record at 64-byte steps with the count the record itself claims.
    for (uint64_t off = 64; off + 64 <= size && off <= 64 * 16; off += 64)
      for (DType t : kTypes) {
        uint64_t bytes = 0;
        // The loop bound leaves 64 bytes from off, so these 8 are in range; memcpy because data
        // may be unaligned.
        std::memcpy(&bytes, data + off + 8, 8);
        const int bits = dtypeBits(t);
        // A claim of 32 bytes gives 64 Int4 values, or 85 UInt3 with the remainder dropped. Claims
        // above 2^24 ask for one value, which also keeps bytes * 8 from overflowing.
        const int64_t numel =
            bytes > (uint64_t{1} << 24) ? 1 : static_cast<int64_t>(bytes * 8 / static_cast<uint64_t>(bits));
        auto tensor = (*blob)->tensor(off, t, {numel});
        (void)tensor;
      }
  }
  (void)parseBundleData({data, size});
  (void)parseMetadataJson(std::string_view(reinterpret_cast<const char*>(data), size));
}

}  // namespace sonvexa::runtime::fuzz
