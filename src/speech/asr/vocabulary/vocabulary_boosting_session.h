#pragma once

#include <optional>
#include <string>
#include <vector>

#include "speech/asr/asr_types.h"
#include "speech/asr/vocabulary/vocabulary_rescorer.h"

namespace sonvexa::vocabulary {

// Spots the user's vocabulary in a finished stretch of audio and rescores its transcript.
// Immutable once built; the owner calls it one stretch at a time.
class VocabularyBoostingSession {
 public:
  // The preset streaming recognisers pass; read from the environment once per process.
  static const VocabularyRescorer::Config& itnDefaultConfig();

  // Terms without CTC ids are tokenised with the tokenizer of the models' default folder
  // (`tokenizerFolder` overrides it); its failure ends building. Terms that give no tokens are
  // dropped with a warning.
  static Result<VocabularyBoostingSession> create(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                                  std::optional<VocabularyRescorer::Config> config = std::nullopt,
                                                  std::optional<std::filesystem::path> tokenizerFolder = std::nullopt);

  // Nothing when there are no timings or samples, when spotting fails (logged), or when nothing
  // was replaced and no term was heard.
  std::optional<VocabularyRescorer::RescoreOutput> rescore(const std::string& text,
                                                           const std::vector<asr::TokenTiming>& tokenTimings,
                                                           const std::vector<float>& audioSamples) const;

  const CustomVocabularyContext& vocabulary() const { return m_vocabulary; }
  const ContextBiasingConstants::VocabSizeConfig& vocabSizeConfig() const { return m_vocabSizeConfig; }
  const VocabularyRescorer& rescorer() const { return m_rescorer; }

 private:
  VocabularyBoostingSession(AppLogger logger, CustomVocabularyContext vocabulary, CtcKeywordSpotter spotter,
                            VocabularyRescorer rescorer, ContextBiasingConstants::VocabSizeConfig sizeConfig);

  AppLogger m_logger;
  CustomVocabularyContext m_vocabulary;
  CtcKeywordSpotter m_spotter;
  VocabularyRescorer m_rescorer;
  ContextBiasingConstants::VocabSizeConfig m_vocabSizeConfig;
};

}  // namespace sonvexa::vocabulary
