/*
 * Reads a JSON vocabulary into a map from characters to ids and turns phoneme strings into id
 * sequences with it. load() checks that the file exists, reads it whole and passes the text to
 * parse(), which keeps the usable entries and drops the rest without failing. encode() then looks
 * up one Unicode scalar at a time and frames the result with the start and end ids. The two file
 * readers at the top also serve the voice pack and safetensors loaders.
 */
#include "speech/tts/kokoro/kokoro_vocab.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "speech/foundation/utf8.h"
#include "speech/tts/kokoro/kokoro_types.h"

namespace sonvexa::tts {

namespace {

// Asks ICU for the first character boundary after the start and accepts the key only if that is
// the end of the text. A letter with a combining accent is two scalars but one character, so it
// passes; "ab" has a boundary after "a" and fails. The root locale keeps the answer independent of
// the machine's settings.
bool isOneCharacter(const std::string& key) {
  if (key.empty()) return false;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(key);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return false;
  it->setText(text);
  const int32_t first = it->first();
  const int32_t next = it->next();
  return first == 0 && next == text.length();
}

}  // namespace

// Binary mode keeps the bytes unchanged, which the voice pack and safetensors readers need for
// their size checks. An empty file gives an empty string, not an error.
Result<std::string> readWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(KokoroFileError::ReadFailed, "Could not read " + file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return fail(KokoroFileError::ReadFailed, "Could not read " + file.string());
  return ss.str();
}

Result<std::string> readUtf8File(const std::filesystem::path& file) {
  auto text = readWholeFile(file);
  // A failed read skips the check and is returned with its own error.
  if (text && !isValidUtf8(*text))
    return fail(KokoroFileError::ReadFailed, "Could not read " + file.string() + ": the text is not UTF-8");
  return text;
}

Result<KokoroVocab> KokoroVocab::load(const std::filesystem::path& file) {
  std::error_code ec;
  // Checked first so that an absent file gets its own error rather than the general reading
  // failure.
  if (!std::filesystem::exists(file, ec)) return fail(KokoroErrors::vocabMissing(file));
  auto text = readWholeFile(file);
  if (!text) return fail(text.error());
  return parse(*text, file);
}

// The path is used only in error messages; nothing is read from it here.
Result<KokoroVocab> KokoroVocab::parse(std::string_view json, const std::filesystem::path& file) {
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  // A bare string or number at the top level is no document, as the platform's parser sees it.
  if (doc.is_discarded() || doc.is_primitive())
    return fail(KokoroFileError::ParseFailed, "The data couldn't be read because it isn't in the correct format.",
                file.string());
  if (!doc.is_object()) return fail(KokoroErrors::vocabParseFailed(file, "expected top-level JSON object"));
  std::map<std::u32string, int32_t> map;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const auto& v = it.value();
    int64_t id = 0;
    if (v.is_number_integer()) {
      if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        // Must come before the cast: 18446744073709551615 would turn into -1 as a signed value and
        // pass the range check below.
        if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) continue;
        id = static_cast<int64_t>(u);
      } else {
        id = v.get<int64_t>();
      }
    } else if (v.is_number_float()) {
      const double d = v.get<double>();
      // 12.0 is taken as id 12, while 12.5 is skipped. The range is tested next, before the cast,
      // because converting a double that does not fit the integer type is undefined.
      if (!std::isfinite(d) || std::floor(d) != d) continue;
      if (d < std::numeric_limits<int32_t>::min() || d > std::numeric_limits<int32_t>::max()) continue;
      id = static_cast<int64_t>(d);
    } else {
      continue;
    }
    // Ids outside the 32-bit range are not vocabulary entries; skip them like other bad entries.
    if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max()) continue;
    if (!isOneCharacter(it.key())) continue;
    const auto scalars = utf8Scalars(it.key());
    map[std::u32string(scalars.begin(), scalars.end())] = static_cast<int32_t>(id);
  }
  return KokoroVocab(std::move(map));
}

// Counts with the same utf8Scalars() as encode(), so the result can be compared directly with
// maxPhonemeLength.
int64_t KokoroVocab::phonemeLength(std::string_view phonemes) {
  return static_cast<int64_t>(utf8Scalars(phonemes).size());
}

Result<std::vector<int32_t>> KokoroVocab::encode(std::string_view phonemes) const {
  const auto scalars = utf8Scalars(phonemes);
  // The limit applies before unknown scalars are dropped, so 511 scalars fail even if few of them
  // have ids.
  if (scalars.size() > static_cast<size_t>(KokoroConstants::maxPhonemeLength))
    return fail(KokoroErrors::phonemeSequenceTooLong(static_cast<int64_t>(scalars.size())));
  std::vector<int32_t> ids;
  ids.reserve(scalars.size() + 2);
  ids.push_back(KokoroConstants::bosTokenId);
  // One single-scalar key is reused for every lookup instead of building a new string each time.
  std::u32string key(1, U'\0');
  for (char32_t c : scalars) {
    key[0] = c;
    auto it = m_map.find(key);
    // Unknown scalars leave no gap or placeholder, so the result can be shorter than the phoneme
    // count plus 2.
    if (it != m_map.end()) ids.push_back(it->second);
  }
  ids.push_back(KokoroConstants::eosTokenId);
  return ids;
}

}  // namespace sonvexa::tts
