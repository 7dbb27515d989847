// Damaged programs and weight files, made by deterministic mutation of the fuzzing seeds: every
// one is either accepted or refused with a clear error; under the sanitizer build this also
// shows that none reads out of bounds. (The libFuzzer targets explore the same entry points.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "speech/foundation/ml/runtime/executor.h"
#include "speech/foundation/ml/runtime/mil_parser.h"
#include "speech/foundation/ml/runtime/model_description.h"
#include "speech/foundation/ml/runtime/weight_blob.h"

namespace sonvexa::runtime {
namespace {

namespace fs = std::filesystem;

// Returns the raw content of each file in a corpus folder. Binary mode keeps the bytes unchanged,
// which matters for the weight files.
std::vector<std::string> seeds(const char* folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(fs::path(SONVEXA_FUZZ_CORPUS) / folder)) {
    std::ifstream in(e.path(), std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Directory order is unspecified. Sorting by content gives the seeds a fixed order, so the same
  // random numbers meet the same seed on each run.
  std::sort(out.begin(), out.end());
  return out;
}

// Works on its own copy of the text but advances the caller's generator, so successive calls give
// different damage. The result can still equal the input, for instance when a digit is replaced by
// itself.
std::string mutate(std::string s, std::mt19937& rng) {
  static const char* kTokens[] = {"(",     ")",       "[",        "]",  "<",           ">",        ",",      ";",
                                  "=",     "?",       "-1",       "0",  "99999999999", "0x1p+200", "fp16",   "int4",
                                  "uint3", "tensor<", "BLOBFILE", "\"", "{",           "}",        "state<", "-"};
  const int edits = 1 + static_cast<int>(rng() % 4);
  // An erase or a cut at position 0 can empty the string, and rng() % s.size() would then divide
  // by zero, hence the check before each edit.
  for (int e = 0; e < edits && !s.empty(); ++e) {
    const size_t at = rng() % s.size();
    switch (rng() % 5) {
      case 0: s[at] = static_cast<char>(rng() % 256); break;
      case 1: s.erase(at, 1 + rng() % 8); break;
      case 2: s.insert(at, kTokens[rng() % (sizeof kTokens / sizeof *kTokens)]); break;
      case 3: s.resize(at); break;
      default: {
        // Change a digit: sizes, offsets and dims are where damage matters most.
        const size_t d = s.find_first_of("0123456789", at);
        if (d != std::string::npos) s[d] = static_cast<char>('0' + rng() % 10);
      }
    }
  }
  return s;
}

TEST(MutatedInputTest, DamagedPrograms_AreRefusedWithAReason) {
  // The standard fixes the output of mt19937 for a given seed, and taking remainders avoids
  // library distributions, whose results may differ between implementations.
  std::mt19937 rng(1234);
  int parsed = 0, planned = 0, refused = 0;
  for (const std::string& seed : seeds("corpus_mil")) {
    // If an undamaged seed did not parse, the refusals below would say nothing about the
    // mutations.
    ASSERT_TRUE(parseMilProgram(seed)) << "seed must parse";
    for (int i = 0; i < 1500; ++i) {
      const std::string text = mutate(seed, rng);
      auto program = parseMilProgram(text);
      if (!program) {
        ASSERT_EQ(program.error().code, RuntimeErrorCode::MalformedProgram);
        ASSERT_FALSE(program.error().message.empty());
        ++refused;
        continue;
      }
      ++parsed;
      // The resolver refuses each path, so a plan that asks for a weight file gets
      // MalformedWeights. That is why this code is among those accepted below.
      WeightStore weights([](const std::string&) -> Outcome<std::filesystem::path> {
        return runtimeError(RuntimeErrorCode::MalformedWeights, "no weight files here");
      });
      for (const auto& fn : program->functions) {
        auto plan = ExecutablePlan::build(*program, fn.name, weights, ExecutionOptions{1, false, nullptr});
        if (plan) {
          ++planned;
          continue;
        }
        ASSERT_FALSE(plan.error().message.empty());
        const auto code = plan.error().code;
        ASSERT_TRUE(code == RuntimeErrorCode::InvalidProgram || code == RuntimeErrorCode::UnsupportedOp ||
                    code == RuntimeErrorCode::MalformedWeights)
            << plan.error().message;
      }
    }
  }
  // The mutations must exercise both sides, or the test shows nothing.
  EXPECT_GT(refused, 100);
  EXPECT_GT(parsed, 100);
  // planned counts functions, while parsed and refused count programs, so one program can add
  // several to it.
  EXPECT_GT(planned, 10);
}

TEST(MutatedInputTest, DamagedWeightFiles_AreRefusedWithAReason) {
  std::mt19937 rng(99);
  int read = 0, refused = 0;
  for (const std::string& seed : seeds("corpus_blob")) {
    for (int i = 0; i < 3000; ++i) {
      std::string bytes = seed;
      const int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits; ++e) {
        // The + 1 allows the full length as a result and keeps the remainder defined once the
        // buffer is empty. The other branch needs its own check for that.
        if (rng() % 6 == 0) bytes.resize(rng() % (bytes.size() + 1));
        else if (!bytes.empty()) bytes[rng() % bytes.size()] = static_cast<char>(rng() % 256);
      }
      auto blob = WeightBlob::fromBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
      if (!blob) {
        ASSERT_EQ(blob.error().code, RuntimeErrorCode::MalformedWeights);
        ++refused;
        continue;
      }
      // The two reads are judged separately, so one file can add to both counters. Five Int4
      // values take 20 bits, which covers a count that does not fill whole bytes.
      for (auto [off, type, count] :
           {std::tuple<uint64_t, DType, int64_t>{64, DType::Fp16, 8}, {192, DType::Int4, 5}}) {
        auto t = (*blob)->tensor(off, type, {count});
        if (t) {
          ++read;
          ASSERT_EQ(t->numel(), count);
        } else {
          ASSERT_EQ(t.error().code, RuntimeErrorCode::MalformedWeights);
          ++refused;
        }
      }
      // The same bytes also go through the bundle data parser, though only when WeightBlob
      // accepted them. Either outcome is fine, but a refusal must carry its own code,
      // MalformedDescription.
      auto d = parseBundleData({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
      if (!d) {
        ASSERT_EQ(d.error().code, RuntimeErrorCode::MalformedDescription);
      }
    }
  }
  EXPECT_GT(read, 100);
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace sonvexa::runtime
