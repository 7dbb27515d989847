/*
 * Exercises an option scorer that takes a context string and 2 to 32 option strings and selects
 * one option. The fixture loads a small on-disk model whose logits are minus the difference in
 * byte length, so expected values can be worked out by hand and reveal how much text survived the
 * cut. A second group swaps in an in-process model with chosen outputs, to reach the checks on the
 * model's interface and on its results. The last test covers which paths and folders load, and
 * turns a static offline switch on and off again around part of its work.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "recogniser_test_models.h"
#include "speech/asr/asr_types.h"
#include "speech/asr/cua_s1_forms.h"
#include "speech/models/model_hub.h"
#include "support/temp_dir.h"

namespace sonvexa::asr {
namespace {

namespace fs = std::filesystem;

class OptionScorerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeOptionScorer(m_dir.path());
    auto m =
        CuaS1FormsManager::loadFrom((m_dir / "cua_s1_forms_fp16_options32.mlmodelc").string(), ComputeUnits::CpuOnly);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use m_manager
    // without a null check.
    ASSERT_TRUE(m) << m.error().message << " " << m.error().detail;
    m_manager = std::move(*m);
  }
  // Declared before m_manager and so destroyed after it: the folder object outlasts the manager
  // that was loaded from it.
  dorvu::test::TempDir m_dir;
  std::unique_ptr<CuaS1FormsManager> m_manager;
};

TEST_F(OptionScorerTest, PicksTheClosestLengthWithRecomputedProbabilities) {
  // The context has 4 bytes and the options 1, 3 and 8, hence the logits -3, -1 and -4.
  auto r = m_manager->score("abcd", {"a", "abc", "abcdefgh"});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->selectedIndex, 1);
  EXPECT_EQ(r->selectedOption, "abc");
  EXPECT_EQ(r->logits, (std::vector<float>{-3, -1, -4}));
  // Softmax with the largest logit, -1, taken out: the differences are -2, 0 and -3, so z is about
  // 1.185 and the winner gets about 0.844.
  const double z = std::exp(-2.0) + 1 + std::exp(-3.0);
  EXPECT_NEAR(r->probabilities[1], 1 / z, 1e-6);
  EXPECT_NEAR(r->rawProbabilities[1], 1 / z, 1e-5);
  EXPECT_FALSE(r->contextWasTruncated);
  EXPECT_TRUE(r->truncatedOptionIndices.empty());
  // Both options have 4 bytes like the context, so both logits are 0 and the lower index wins the
  // tie.
  auto tie = m_manager->score("abcd", {"wxyz", "pqrs"});
  ASSERT_TRUE(tie);
  EXPECT_EQ(tie->selectedIndex, 0);
  EXPECT_FLOAT_EQ(tie->probabilities[0], 0.5f);
  EXPECT_FLOAT_EQ(tie->probabilities[1], 0.5f);
}

// What reaches the model shows in the logits: |context bytes − option bytes|.
TEST_F(OptionScorerTest, ContextAndOptionsAreCutAtTheirByteLimits) {
  struct Case {
    const char* name;
    std::string context;
    std::vector<std::string> options;
    bool contextCut;
    std::vector<std::int64_t> optionsCut;
    float firstLogit;
  };
  // 222 bytes plus this character make 225, so the limit of 224 falls inside it. The cut is by
  // bytes: 224 - 96 gives 128, while backing up to a whole character would give 222 - 96 = 126.
  const std::string euro = "\xe2\x82\xac";  // three bytes
  // Rows 1 and 2 share a logit, so only the flag tells a context at the limit from one a byte
  // over. In Option97 the cut gives 3 - 96 = -93 where the full text would give -94, and the third
  // option, exactly 96 bytes, is not reported as cut.
  const Case table[] = {
      {"Context224", std::string(224, 'c'), {std::string(96, 'o'), "x"}, false, {}, -128},
      {"Context225", std::string(225, 'c'), {std::string(96, 'o'), "x"}, true, {}, -128},
      {"CharacterAcrossTheLimit", std::string(222, 'c') + euro, {std::string(96, 'o'), "x"}, true, {}, -128},
      {"Option97", "abc", {std::string(97, 'o'), "x", std::string(96, 'p')}, false, {0}, -93},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    auto r = m_manager->score(c.context, c.options);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->contextWasTruncated, c.contextCut);
    EXPECT_EQ(r->truncatedOptionIndices, c.optionsCut);
    EXPECT_FLOAT_EQ(r->logits[0], c.firstLogit);
    EXPECT_EQ(r->selectedOption, c.options[static_cast<std::size_t>(r->selectedIndex)]);
  }
  // Cut to 96 bytes, the first option scores -4 against -99 for "x", so the winner is an option
  // that was shortened.
  auto full = m_manager->score(std::string(100, 'c'), {std::string(97, 'o'), "x"});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->selectedOption, std::string(97, 'o'));  // the whole text, not the cut one
}

TEST_F(OptionScorerTest, InputErrorsInOrder) {
  struct Case {
    std::string context;
    std::vector<std::string> options;
    CuaS1FormsError code;
    const char* message;
  };
  // The row with an empty context also has too few options, yet the context is what gets reported,
  // so that check comes before the count. Option numbers in messages start at zero: the fourth
  // option is "option 3".
  const Case table[] = {
      {"ctx", {"one"}, CuaS1FormsError::invalidOptionCount, "CUA-S1-FORMS requires 2\u201332 options; received 1."},
      {"ctx", std::vector<std::string>(33, "o"), CuaS1FormsError::invalidOptionCount,
       "CUA-S1-FORMS requires 2\u201332 options; received 33."},
      {"ctx", {}, CuaS1FormsError::invalidOptionCount, "CUA-S1-FORMS requires 2\u201332 options; received 0."},
      {"", {"one"}, CuaS1FormsError::emptyContext, "CUA-S1-FORMS requires a nonempty context."},
      {"ctx", {"a", "b", "c", "", "e"}, CuaS1FormsError::emptyOption, "CUA-S1-FORMS option 3 is empty."},
  };
  for (const auto& c : table) {
    auto r = m_manager->score(c.context, c.options);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(c.code)) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
  // The stop is requested before the call and the input is valid, so no input error can hide the
  // cancellation.
  std::stop_source cancelled;
  cancelled.request_stop();
  auto r = m_manager->score("ctx", {"a", "b"}, cancelled.get_token());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(AsrError::Cancelled));
}

// A model in the process with the right interface whose outputs a test chooses.
std::shared_ptr<Model> fixedOutputs(std::vector<float> logits, std::vector<float> probabilities,
                                    bool extraInput = false, Shape contextShape = {1, 224}) {
  // The default arguments describe the interface the manager accepts; extraInput and contextShape
  // each break one part of it.
  FunctionDescription f;
  f.name = "main";
  f.inputs = {{"context_ids", FeatureType::MultiArray, DataType::Int32, contextShape},
              {"option_ids", FeatureType::MultiArray, DataType::Int32, {1, 32, 96}},
              {"option_mask", FeatureType::MultiArray, DataType::Int32, {1, 32}}};
  if (extraInput) f.inputs.push_back({"extra", FeatureType::MultiArray, DataType::Int32, {1}, true});
  f.outputs = {{"logits", FeatureType::MultiArray, DataType::Float32, {1, 32}},
               {"probabilities", FeatureType::MultiArray, DataType::Float32, {1, 32}},
               {"debug", FeatureType::MultiArray, DataType::Float32, {1}}};
  auto m = std::make_shared<InProcessModel>(ModelDescription{{f}});
  // The vectors are captured by value because the function runs after fixedOutputs has returned
  // and its parameters are gone.
  m->define("main", [logits, probabilities](const FeatureProvider&, ModelState*) -> Result<DictionaryFeatureProvider> {
    DictionaryFeatureProvider out;
    auto l = MultiArray::make({1, 32}, DataType::Float32);
    auto p = MultiArray::make({1, 32}, DataType::Float32);
    // Slots past the given values keep what make put there. The accepted row further down depends
    // on those probabilities being zero, since mass in padding is an error.
    for (std::size_t i = 0; i < logits.size(); ++i) l->setValue(static_cast<std::int64_t>(i), logits[i]);
    for (std::size_t i = 0; i < probabilities.size(); ++i) p->setValue(static_cast<std::int64_t>(i), probabilities[i]);
    out.set("logits", *l);
    out.set("probabilities", *p);
    out.set("debug", *MultiArray::make({1}, DataType::Float32));  // further outputs are allowed
    return out;
  });
  return m;
}

TEST(OptionScorerModelTest, ModelCheckAndOutputCheck) {
  // The output vectors can stay empty here: the model is refused for its description, before score
  // is ever called.
  auto extra = CuaS1FormsManager::make(fixedOutputs({}, {}, true));
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().message, "Invalid CUA-S1-FORMS model: Unexpected input names");
  auto wide = CuaS1FormsManager::make(fixedOutputs({}, {}, false, {1, 256}));
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message, "Invalid CUA-S1-FORMS model: Unexpected shape or type for context_ids");

  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> logits, probabilities;
    const char* message;
  };
  // Two options use slots 0 and 1, so the 0.1 in slot 2 of the first row lies in padding. The
  // values 1.5 and -0.5 add up to one, so a check of the sum alone would let them pass.
  const Case table[] = {
      {{1, 2}, {0.3f, 0.6f, 0.1f}, "Invalid CUA-S1-FORMS output: Padded options received probability mass"},
      {{1, nan}, {0.5f, 0.5f}, "Invalid CUA-S1-FORMS output: Model outputs contain a nonfinite value"},
      {{1, 2}, {1.5f, -0.5f}, "Invalid CUA-S1-FORMS output: Probabilities must be between zero and one"},
      {{1, 2}, {0.25f, 0.75f}, nullptr},
  };
  for (const auto& c : table) {
    auto m = CuaS1FormsManager::make(fixedOutputs(c.logits, c.probabilities));
    ASSERT_TRUE(m);
    auto r = (*m)->score("ctx", {"a", "b"});
    if (c.message == nullptr) {
      ASSERT_TRUE(r);
      // Logits 1 and 2 would give about 0.27 and 0.73 by softmax, so these values show that the
      // model's own probabilities are passed through. Both are exact in binary, which permits the
      // plain comparison.
      EXPECT_EQ(r->rawProbabilities, (std::vector<float>{0.25f, 0.75f}));
      EXPECT_EQ(r->selectedIndex, 1);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(CuaS1FormsError::invalidOutput));
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(OptionScorerModelTest, LoadingPathsAndTheRepository) {
  dorvu::test::TempDir dir;
  struct Case {
    std::string url;
    const char* message;
  };
  // None of these files exists, yet the messages speak of the URL and the extension, so those are
  // checked before the disk.
  const Case table[] = {
      {"https://example.invalid/m.mlmodelc", "Invalid CUA-S1-FORMS model: A local file URL is required"},
      {(dir / "m.onnx").string(), "Invalid CUA-S1-FORMS model: Expected a .mlpackage or .mlmodelc URL"},
      {(dir / "m.mlpackage").string(),
       "Invalid CUA-S1-FORMS model: Only compiled .mlmodelc models can be loaded on this system"},
  };
  for (const auto& c : table) {
    auto r = CuaS1FormsManager::loadFrom(c.url, ComputeUnits::CpuOnly);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
  // From the repository folder, offline: found when present, refused (not fetched) when not.
  models::ModelHub::setOfflineMode(true);
  auto missing = CuaS1FormsManager::load(dir / "models", ComputeUnits::CpuOnly);
  EXPECT_FALSE(missing);
  // The manager is given the parent folder and finds the model in this subfolder.
  testing::writeOptionScorer(dir / "models" / "cua-s1-forms");
  auto found = CuaS1FormsManager::load(dir / "models", ComputeUnits::CpuOnly);
  // Reset before the fatal assertion below, which would leave the function and keep later tests in
  // this process offline.
  models::ModelHub::setOfflineMode(false);
  ASSERT_TRUE(found) << found.error().message << " " << found.error().detail;
  auto viaFileUrl = CuaS1FormsManager::loadFrom(
      "file://" + (dir / "models" / "cua-s1-forms" / "cua_s1_forms_fp16_options32.mlmodelc").string(),
      ComputeUnits::CpuOnly);
  EXPECT_TRUE(viaFileUrl);
}

}  // namespace
}  // namespace sonvexa::asr
