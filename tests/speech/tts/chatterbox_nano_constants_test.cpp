// Chatterbox Nano output capacities: buckets, model files, generation budget and raw values.
#include <gtest/gtest.h>

#include "speech/models/model_names.h"
#include "speech/tts/chatterbox/chatterbox_nano_constants.h"

using namespace sonvexa::tts;
using Capacity = ChatterboxNanoOutputCapacity;

// Ties each output capacity to the sizes and files that depend on it. A capacity selects a token
// bucket, a mel bucket of twice as many frames and the two model files carrying those numbers: 500
// tokens go with N500 and T1000. The generation budget is cut from the same token bucket, so a
// changed bucket moves both tests.
TEST(ChatterboxNanoCapacity, BucketsAndFilesFollowTheCapacity) {
  EXPECT_EQ(flowTokenBucket(Capacity::standard), 500);
  EXPECT_EQ(melFrameBucket(Capacity::standard), 1000);
  EXPECT_EQ(flowTokenBucket(Capacity::extended), 1000);
  EXPECT_EQ(melFrameBucket(Capacity::extended), 2000);
  EXPECT_EQ(flowModelFile(Capacity::standard), "FlowMean-N500-fp16.mlmodelc");
  EXPECT_EQ(vocoderFile(Capacity::standard), "HiFT-T1000-fp16.mlmodelc");
  EXPECT_EQ(flowModelFile(Capacity::extended), "FlowMean-N1000-fp16.mlmodelc");
  EXPECT_EQ(vocoderFile(Capacity::extended), "HiFT-T2000-fp16.mlmodelc");
  // The loader's file set for each capacity holds exactly that capacity's flow model and vocoder.
  for (auto c : kChatterboxNanoOutputCapacities) {
    auto required = sonvexa::models::ModelNames::ChatterboxNano::requiredModels(c);
    EXPECT_EQ(required.count(std::string(flowModelFile(c))), 1u);
    EXPECT_EQ(required.count(std::string(vocoderFile(c))), 1u);
    EXPECT_EQ(required.size(), 4u);
  }
}

// The budget is bucket minus prompt minus 3, never below 0: 500 - 150 - 3 = 347, 1000 - 996 - 3 =
// 1, and 500 - 498 - 3 = -1 becomes 0. The huge prompt shows that a length far past the bucket
// also ends at 0.
TEST(ChatterboxNanoCapacity, GenerationBudgetLeavesRoomForPromptAndSilence) {
  struct Case {
    Capacity capacity;
    int prompt;
    int budget;
  } cases[] = {
      {Capacity::standard, 150, 347}, {Capacity::standard, 0, 497},        {Capacity::standard, 497, 0},
      {Capacity::standard, 498, 0},   {Capacity::extended, 150, 847},      {Capacity::extended, 997, 0},
      {Capacity::extended, 996, 1},   {Capacity::standard, 2000000000, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(generationBudget(c.capacity, c.prompt), c.budget)
        << sonvexa::models::rawValue(c.capacity) << " " << c.prompt;
  }
}

// Matching is exact, so other letter case, a trailing blank, an empty string and a shortened word
// are all refused.
TEST(ChatterboxNanoCapacity, RawValuesAreExact) {
  EXPECT_EQ(chatterboxNanoOutputCapacityFromRaw("standard"), Capacity::standard);
  EXPECT_EQ(chatterboxNanoOutputCapacityFromRaw("extended"), Capacity::extended);
  for (const char* raw : {"Extended", "EXTENDED", "extended ", "", "standar"}) {
    EXPECT_FALSE(chatterboxNanoOutputCapacityFromRaw(raw)) << raw;
  }
  EXPECT_EQ(kChatterboxNanoOutputCapacities.front(), Capacity::standard);
  EXPECT_EQ(kChatterboxNanoOutputCapacities.back(), Capacity::extended);
  // One layer's key or value block: 12 heads x 1536 positions x 64 values = 1,179,648.
  EXPECT_EQ(ChatterboxNanoConstants::kvBlockValues, 1179648);
}
