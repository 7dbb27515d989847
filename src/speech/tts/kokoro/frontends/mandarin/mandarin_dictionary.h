#pragma once
// The Mandarin pinyin dictionary (single characters and phrases) and the jieba HMM segmenter,
// both read from their binary asset files with every length checked.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

enum class MandarinAssetError { Truncated, WrongSize };

class MandarinPinyinDict {
 public:
  MandarinPinyinDict(std::map<std::string, std::vector<std::string>> phrases,
                     std::map<uint32_t, std::vector<std::string>> singles);
  static Result<MandarinPinyinDict> load(const std::filesystem::path& singles, const std::filesystem::path& phrases);
  // "Mandarin G2P dict <part> is truncated" on the first fault.
  static Result<std::map<uint32_t, std::vector<std::string>>> parseSingles(std::string_view bytes);
  static Result<std::map<std::string, std::vector<std::string>>> parsePhrases(std::string_view bytes);

  const std::map<std::string, std::vector<std::string>>& phrases() const { return m_phrases; }
  const std::map<uint32_t, std::vector<std::string>>& singles() const { return m_singles; }
  int64_t maxPhraseCharCount() const { return m_maxPhraseCharCount; }

 private:
  std::map<std::string, std::vector<std::string>> m_phrases;
  std::map<uint32_t, std::vector<std::string>> m_singles;
  int64_t m_maxPhraseCharCount = 1;
};

enum class JiebaHmmState { begin = 0, middle = 1, end = 2, single = 3 };

struct MandarinJiebaHmmTables {
  static constexpr double unknownCharLogProb = -3.14e38;
  std::array<double, 4> start{};
  std::array<std::array<double, 4>, 4> trans{};
  std::map<char32_t, std::array<double, 4>> emit;

  static Result<MandarinJiebaHmmTables> parse(std::string_view start, std::string_view trans, std::string_view emit);
  // One of the three files on its own ("jieba_hmm_start.bin", "…_trans.bin", "…_emit.bin"): the
  // checks `parse` makes of it.
  static Result<void> checkFile(std::string_view fileName, std::string_view bytes);
  static Result<MandarinJiebaHmmTables> load(const std::filesystem::path& directory);
  // The three files' bytes, records in ascending code-point order.
  std::array<std::string, 3> encoded() const;
};

class MandarinJiebaHmm {
 public:
  explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables) : m_tables(std::move(tables)) {}
  // Words of the text by the most likely begin/middle/end/single tagging; joined they give the text.
  std::vector<std::string> segment(std::string_view text) const;
  const MandarinJiebaHmmTables& tables() const { return m_tables; }

 private:
  MandarinJiebaHmmTables m_tables;
};

}  // namespace sonvexa::tts
