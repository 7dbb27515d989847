#pragma once
// Phoneme string to the token ids the first two stages read.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

// Failures below the engine's own cases: a file that cannot be read, JSON that does not parse.
enum class KokoroFileError { ReadFailed, ParseFailed, WriteFailed };

// Whole-file read; fails with ReadFailed naming the path.
Result<std::string> readWholeFile(const std::filesystem::path& file);
// The same for a text file: bytes that are not UTF-8 are a reading failure too.
Result<std::string> readUtf8File(const std::filesystem::path& file);

class KokoroVocab {
 public:
  KokoroVocab() = default;
  explicit KokoroVocab(std::map<std::u32string, int32_t> map) : m_map(std::move(map)) {}

  // Keys of exactly one user-perceived character with integral values in the 32-bit range;
  // every other entry is skipped. vocabMissing when the file is absent, vocabParseFailed when
  // the top level is not an object.
  static Result<KokoroVocab> load(const std::filesystem::path& file);
  static Result<KokoroVocab> parse(std::string_view json, const std::filesystem::path& file);

  // Unicode scalars, not characters or bytes.
  static int64_t phonemeLength(std::string_view phonemes);

  // 0, one id per scalar the vocabulary knows (others dropped), 0. More than 510 scalars fails
  // with phonemeSequenceTooLong carrying the full count.
  Result<std::vector<int32_t>> encode(std::string_view phonemes) const;

  const std::map<std::u32string, int32_t>& map() const { return m_map; }
  size_t size() const { return m_map.size(); }

 private:
  std::map<std::u32string, int32_t> m_map;
};

}  // namespace sonvexa::tts
