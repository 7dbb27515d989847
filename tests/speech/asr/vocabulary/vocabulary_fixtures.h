#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/asr/asr_types.h"
#include "speech/asr/vocabulary/ctc/ctc_keyword_spotter.h"
#include "speech/asr/vocabulary/ctc/ctc_models.h"
#include "speech/asr/vocabulary/vocabulary_rescorer.h"

namespace sonvexa::vocabulary::testing {

// A folder under the system temp folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    static std::mt19937_64 rng{std::random_device{}()};
    m_path = std::filesystem::temp_directory_path() / ("vocab-test-" + std::to_string(rng()));
    std::filesystem::create_directories(m_path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path write(const std::string& name, const std::string& content) const {
    const auto p = m_path / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::filesystem::path m_path;
};

// A character-level CTC vocabulary: "▁" is 0, a..z are 1..26, "<unk>" is 27; the blank is 28.
inline constexpr std::int64_t kMark = 0;
inline constexpr std::int64_t kUnk = 27;
inline constexpr std::int64_t kBlank = 28;
inline constexpr std::int64_t kWidth = 29;

inline std::int64_t letterId(char c) { return 1 + (c - 'a'); }

// tokenizer.json without merges for that vocabulary.
inline std::string charTokenizerJson() {
  nlohmann::json vocab = nlohmann::json::object();
  vocab["\u2581"] = kMark;
  for (char c = 'a'; c <= 'z'; ++c) vocab[std::string(1, c)] = letterId(c);
  vocab["<unk>"] = kUnk;
  return nlohmann::json{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}}}.dump();
}

inline std::map<std::int64_t, std::string> charVocabulary() {
  std::map<std::int64_t, std::string> v{{kMark, "\u2581"}, {kUnk, "<unk>"}};
  for (char c = 'a'; c <= 'z'; ++c) v[letterId(c)] = std::string(1, c);
  return v;
}

// Token ids of a spoken text: "▁" before each word, one id per letter.
inline std::vector<std::int64_t> spokenIds(const std::string& text) {
  std::vector<std::int64_t> ids;
  bool wordStart = true;
  for (char c : text) {
    if (c == ' ') {
      wordStart = true;
      continue;
    }
    if (wordStart) ids.push_back(kMark);
    wordStart = false;
    ids.push_back(letterId(c));
  }
  return ids;
}

// Frames where each spoken token takes one frame followed by one blank frame, so a token's
// frame is 2 × its position. Off-peak entries are far below the peak.
inline LogProbMatrix framesSpeaking(const std::string& text, std::size_t leadingBlanks = 0) {
  LogProbMatrix rows;
  auto row = [](std::int64_t peak) {
    std::vector<float> r(static_cast<std::size_t>(kWidth), -80.0f);
    r[static_cast<std::size_t>(peak)] = 0.0f;
    return r;
  };
  for (std::size_t i = 0; i < leadingBlanks; ++i) rows.push_back(row(kBlank));
  for (std::int64_t id : spokenIds(text)) {
    rows.push_back(row(id));
    rows.push_back(row(kBlank));
  }
  return CtcKeywordSpotter::applyLogSoftmax(std::move(rows), kBlank, 1.0f, 0.0f);
}

// Token timings for transcribed words laid over the frames of `spoken` (frame duration `fd`):
// each transcribed word takes the time of the spoken word at the same position, ending with its
// last letter's frame (the blank frame after it belongs to no word).
inline std::vector<asr::TokenTiming> timingsOver(const std::vector<std::string>& transcribed, const std::string& spoken,
                                                 double fd, std::size_t leadingBlanks = 0) {
  std::vector<asr::TokenTiming> out;
  std::size_t frame = leadingBlanks;
  std::size_t w = 0;
  std::string word;
  auto flushWord = [&](std::size_t startFrame, std::size_t endFrame) {
    if (w < transcribed.size()) {
      out.push_back(asr::TokenTiming{"\u2581" + transcribed[w], 1, startFrame * fd, endFrame * fd, 1.0f});
    }
    ++w;
  };
  std::size_t wordStart = frame;
  for (std::size_t i = 0; i <= spoken.size(); ++i) {
    if (i == spoken.size() || spoken[i] == ' ') {
      flushWord(wordStart, frame - 1);
      wordStart = frame;
      continue;
    }
    if (i == 0 || spoken[i - 1] == ' ') frame += 2;  // the word's "▁" frame pair
    frame += 2;
  }
  return out;
}

// Mel model: passes the samples through as "features". Encoder: returns the stored logits in
// the layout asked for, whatever it is given.
struct FakeCtcModels {
  static std::shared_ptr<const Model> mel(std::int64_t* seenLength = nullptr) {
    ModelDescription d;
    FunctionDescription f;
    f.name = "main";
    f.inputs = {FeatureDescription{"audio", FeatureType::MultiArray, DataType::Float32, {1, 240000}}};
    d.functions = {f};
    auto m = std::make_shared<InProcessModel>(d);
    m->define("main", [seenLength](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
      const MultiArray* len = in.featureValue("audio_length")->multiArray();
      if (seenLength) *seenLength = static_cast<std::int64_t>(len->value(0));
      auto features = MultiArray::make({1, 80, 1500}, DataType::Float32);
      DictionaryFeatureProvider out;
      out.set("melspectrogram_features", std::move(features).value());
      return out;
    });
    return m;
  }
  static std::shared_ptr<const Model> encoder(LogProbMatrix logits, bool fourDims, const char* output) {
    ModelDescription d;
    d.functions = {FunctionDescription{"main", {}, {}, {}}};
    auto m = std::make_shared<InProcessModel>(d);
    m->define("main", [=](const FeatureProvider&, ModelState*) -> Result<DictionaryFeatureProvider> {
      const auto T = static_cast<std::int64_t>(logits.size());
      const auto V = static_cast<std::int64_t>(logits.empty() ? 0 : logits[0].size());
      auto a = MultiArray::make(fourDims ? Shape{1, V, 1, T} : Shape{1, T, V}, DataType::Float32);
      for (std::int64_t t = 0; t < T; ++t) {
        for (std::int64_t v = 0; v < V; ++v) {
          a->setValue(fourDims ? v * T + t : t * V + v,
                      logits[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)]);
        }
      }
      DictionaryFeatureProvider out;
      out.set(output, std::move(a).value());
      return out;
    });
    return m;
  }
};

// 150 frames per full chunk: 0.1 s frames. The spoken text fills the first frames.
inline LogProbMatrix chunkLogits(const std::string& spoken) {
  LogProbMatrix rows = framesSpeaking(spoken);
  while (rows.size() < 150) {
    std::vector<float> r(kWidth, -80.0f);
    r[kBlank] = 0.0f;
    rows.push_back(r);
  }
  return rows;
}

inline CtcModels modelsFor(LogProbMatrix logits, bool fourDims = false, const char* output = "ctc_head_raw_output",
                           std::int64_t* seenLength = nullptr) {
  return CtcModels{FakeCtcModels::mel(seenLength), FakeCtcModels::encoder(std::move(logits), fourDims, output),
                   CtcModels::defaultConfiguration(), charVocabulary(), CtcModelVariant::Ctc110m};
}

}  // namespace sonvexa::vocabulary::testing
