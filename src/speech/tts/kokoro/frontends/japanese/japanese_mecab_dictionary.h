#pragma once
// Reader of a compiled MeCab dictionary (format version 102): the system and unknown-word
// lexicons with their double-array tries, the character categories and the connection costs.
// Files are held whole and every field is read in place; every size is checked at open.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

struct CharInfo {
  int64_t type = 0;
  int64_t defaultType = 0;
  int64_t length = 0;
  bool group = false;
  bool invoke = false;
};

class JapaneseMecabDictionary {
 public:
  struct Entry {
    int64_t byteLength = 0, leftID = 0, rightID = 0, cost = 0, featureOffset = 0;
    bool operator==(const Entry&) const = default;
  };
  struct Features {
    std::string f0, f1, f2;
  };

  class Lexicon {
   public:
    static Result<std::shared_ptr<const Lexicon>> open(const std::filesystem::path& file);
    static Result<std::shared_ptr<const Lexicon>> fromBytes(std::string data, const std::string& name);
    // Trie matches of bytes[start, end) as (value, length), shortest first.
    std::vector<std::pair<int64_t, int64_t>> commonPrefixSearch(std::string_view bytes, size_t start, size_t end) const;
    Entry entry(int64_t index) const;
    std::vector<Entry> lookup(std::string_view bytes, size_t start) const;
    std::vector<Entry> exactMatch(std::string_view key) const;
    Features features(int64_t offset) const;
    int64_t tokenCount() const { return m_tokenCount; }
    int64_t leftSize() const { return m_leftSize; }
    int64_t rightSize() const { return m_rightSize; }

   private:
    std::string m_data;
    int64_t m_dartsUnits = 0, m_tokensOffset = 0, m_tokenCount = 0, m_featuresOffset = 0, m_featuresLength = 0;
    int64_t m_leftSize = 0, m_rightSize = 0;
  };

  static Result<std::shared_ptr<const JapaneseMecabDictionary>> open(const std::filesystem::path& directory);
  // The same checks for one cached file, by its name.
  static Result<void> validateAsset(const std::string& name, const std::filesystem::path& file);

  const Lexicon& system() const { return *m_system; }
  const Lexicon& unknown() const { return *m_unknown; }
  const std::vector<std::string>& categoryNames() const { return m_categoryNames; }
  CharInfo charInfo(uint32_t codePoint) const;
  int64_t connectionCost(int64_t left, int64_t right) const;
  int64_t leftSize() const { return m_leftSize; }
  int64_t rightSize() const { return m_rightSize; }

 private:
  std::shared_ptr<const Lexicon> m_system, m_unknown;
  std::string m_charData;
  std::vector<std::string> m_categoryNames;
  int64_t m_charMapOffset = 0;
  std::string m_matrix;
  int64_t m_leftSize = 0, m_rightSize = 0;
};

// Minimum-cost segmentation over the dictionary's word lattice.
class JapaneseTokenizer {
 public:
  struct Word {
    std::string surface, pron, kana;
    int64_t charType = 0;
    bool isUnknown = false;
    bool operator==(const Word&) const = default;
  };
  explicit JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary)
      : m_dict(std::move(dictionary)) {}
  std::vector<Word> tokenize(std::string_view text) const;

 private:
  std::shared_ptr<const JapaneseMecabDictionary> m_dict;
};

}  // namespace sonvexa::tts
