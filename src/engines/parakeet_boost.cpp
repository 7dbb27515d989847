/*
 * Turns the user's dictionary into a phrase boost that steers decoding. boostPhrases filters and
 * normalises the entries; phraseBoost then spells each phrase as token ids and builds a tree from
 * them, with m_boostLock held throughout. The ids come from the installed tokenizer file, used for
 * a model only after its vocabulary proved identical, or, where no such file exists, from an
 * encoder rebuilt from the model's own vocabulary. Tokenizers, check results and the last boost
 * are remembered between calls. A failure is logged and gives a null boost instead of an error.
 */
#include <iterator>
#include <chrono>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "engines/parakeet_engine.h"
#include "platform/unicode_text.h"
#include "speech/asr/vocabulary/phrase_boost.h"
#include "speech/asr/vocabulary/tokenizers/sentencepiece_bpe_encoder.h"
#include "text/word_similarity.h"
#include "platform/atomic_file.h"
#include "platform/json_depth.h"

namespace dorvu::engines {

namespace vocab = sonvexa::vocabulary;

namespace {

// Works on code points, not UTF-16 units, so that a character outside the basic plane stays one
// element: char32At joins its surrogate pair and U16_LENGTH then steps over both units.
std::u32string toU32(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  std::u32string out;
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

std::string toUtf8(const std::u32string& s) {
  icu::UnicodeString u;
  for (char32_t c : s) u.append(static_cast<UChar32>(c));
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool isSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::u32string trimmed(const std::u32string& s) { return unicode::trimIf(s, isSpace); }

// True for an empty string too, so the caller tests for emptiness first. A digit, space or hyphen
// makes it false, not just a capital.
bool allLowercaseLetters(const std::u32string& s) {
  for (char32_t c : s)
    if (!u_isalpha(static_cast<UChar32>(c)) || !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE))
      return false;
  return true;
}

// U_MASK turns the character's general category into one bit, so a single test covers every letter
// and number category, not only ASCII ones.
bool isLetterOrNumber(char32_t c) {
  const int8_t type = u_charType(static_cast<UChar32>(c));
  const auto mask = U_MASK(type);
  return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// The phrase as the tokenizer should see it: "&" spelled out and joiners between letters or
// digits turned into spaces, so that "Node.js" is boosted as the words the model hears.
std::optional<std::string> normalisedPhrase(const DictionaryEntry& e, const std::string& language) {
  // The replacement wins over the term; one that is present but empty counts as none.
  const std::string& raw = e.replacement && !e.replacement->empty() ? *e.replacement : e.term;
  std::u32string text = trimmed(toU32(raw));
  // A single word all in lower case is not boosted: "kubernetes" yields nothing, while
  // "Kubernetes", "gpt4" (a digit) and "foo bar" (a space) go on.
  if (!text.empty() && allLowercaseLetters(text)) return std::nullopt;
  bool changed = false;
  if (text.find(U'&') != std::u32string::npos) {
    // The added spaces keep the word apart from its neighbours: with "and", "R&D" becomes "R and
    // D". Where the text already had spaces, as in "R & D", the doubled ones are collapsed below.
    const std::u32string spelled = U" " + toU32(text::andWord(language)) + U" ";
    std::u32string out;
    for (char32_t c : text) {
      if (c == U'&') out += spelled;
      else out.push_back(c);
    }
    text = std::move(out);
    changed = true;
  }
  std::u32string joined = text;
  // Starting at 1 and stopping before the last character gives each joiner two neighbours to test,
  // and writing the bound as i + 1 avoids wrapping below zero on an empty text. "CI/CD" becomes
  // "CI CD", but the leading dot of ".NET" stays.
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const char32_t c = text[i];
    if ((c == U'.' || c == U'/' || c == U'-') && isLetterOrNumber(text[i - 1]) && isLetterOrNumber(text[i + 1])) {
      joined[i] = U' ';
      changed = true;
    }
  }
  // Rebuilds the text with single spaces between words and none at the ends. A phrase that was not
  // changed keeps its inner spacing as typed.
  if (changed) {
    std::u32string out;
    std::u32string word;
    for (char32_t c : joined) {
      if (isSpace(c)) {
        if (!word.empty()) out += (out.empty() ? U"" : U" ") + word;
        word.clear();
      } else {
        word.push_back(c);
      }
    }
    if (!word.empty()) out += (out.empty() ? U"" : U" ") + word;
    text = std::move(out);
  }
  if (text.empty()) return std::nullopt;
  return toUtf8(text);
}

// SentencePiece's own normaliser defaults, which a model's vocabulary file does not record.
constexpr bool kAddDummyPrefix = true;
constexpr bool kRemoveExtraWhitespaces = true;
// Far above any speech model's vocabulary; a larger file is not one.
constexpr std::uintmax_t kMaxVocabularyBytes = 16u << 20;
constexpr std::size_t kMaxVocabularyPieces = 1u << 18;

// The index in pieces is the token id, and unknownID is such an index, so the order must not
// change.
struct VocabularyPieces {
  std::vector<vocab::SentencePieceBPEEncoder::Piece> pieces;
  std::int64_t unknownID = 0;
};

// A model's vocabulary read back as the SentencePiece BPE model it was exported from. Such a
// model lists its pieces in merge order, so scores falling with the id give the merges the
// model's tokenizer makes. "<unk>" is the unknown piece; SentencePiece writes its other reserved
// pieces in angle brackets, and text never merges into them.
std::optional<VocabularyPieces> readVocabularyPieces(const std::filesystem::path& folder, std::string& why) {
  // Every return without a value sets `why` first; the caller puts it in its log line.
  const auto file = folder / "parakeet_vocab.json";
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) {
    why = "cannot read " + file.string();
    return std::nullopt;
  }
  if (size > kMaxVocabularyBytes) {
    why = file.string() + " is larger than a vocabulary (" + std::to_string(size) + " bytes)";
    return std::nullopt;
  }
  // Bounded again as read: the file may have grown since its size was asked.
  const auto text = readWholeText(file, kMaxVocabularyBytes);
  if (!text) {
    why = "cannot read " + file.string();
    return std::nullopt;
  }
  const nlohmann::json j = parseUntrustedJson(*text);
  // Text that did not parse is not an object either, so this one test also catches broken JSON.
  if (!j.is_object() || j.empty() || j.size() > kMaxVocabularyPieces) {
    why = file.string() + " is not a vocabulary of token ids";
    return std::nullopt;
  }
  VocabularyPieces out;
  std::optional<std::int64_t> unknown;
  // The ids must run from 0 without a gap, because the position in out.pieces becomes the id. Keys
  // "0", "1" and "3" make three entries, so the lookup of "2" fails and the vocabulary is refused.
  for (std::size_t id = 0; id < j.size(); ++id) {
    const auto it = j.find(std::to_string(id));
    if (it == j.end() || !it->is_string()) {
      why = file.string() + " has no token " + std::to_string(id);
      return std::nullopt;
    }
    std::string piece = it->get<std::string>();
    // The vocabulary file has a plain space where SentencePiece marks a word start with U+2581.
    // That mark takes three bytes in UTF-8, so the search resumes three bytes on.
    for (auto at = piece.find(' '); at != std::string::npos; at = piece.find(' ', at + 3))
      piece.replace(at, 1, "\u2581");
    using Type = vocab::SentencePieceBPEEncoder::PieceType;
    Type type = Type::Normal;
    // The length test leaves "<>" a normal piece that text can spell.
    const bool bracketed = piece.size() > 2 && piece.front() == '<' && piece.back() == '>';
    if (piece == "<unk>") {
      type = Type::Unknown;
      // Should "<unk>" occur twice, the lowest id is the one reported.
      if (!unknown) unknown = static_cast<std::int64_t>(id);
    } else if (bracketed && piece.size() == 6 && piece.starts_with("<0x")) {
      type = Type::Byte;  // byte fallback, which the encoder refuses
    } else if (bracketed) {
      type = Type::Control;
    }
    // Id 5 scores -5 and id 900 scores -900, so the merge into piece 5 is preferred. The limit of
    // 262144 pieces keeps ids well inside the range where a float holds each whole number exactly,
    // so no two normal pieces tie.
    const float score = type == Type::Normal ? -static_cast<float>(id) : 0.0f;
    out.pieces.push_back({std::move(piece), score, type});
  }
  if (!unknown) {
    why = file.string() + " has no <unk> token";
    return std::nullopt;
  }
  out.unknownID = *unknown;
  return out;
}

// Composes to NFC, so that "e" followed by a combining acute accent and the single character
// U+00E9 give the same phrase and the same spelling. If ICU reports an error, the text is returned
// as it came.
std::string composed(const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return s;
  icu::UnicodeString out = nfc->normalize(icu::UnicodeString::fromUTF8(s), status);
  if (U_FAILURE(status)) return s;
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

}  // namespace

// The set drops duplicates and fixes the order, so moving entries around in the dictionary gives
// an equal list and phraseBoost can reuse its cached boost. An entry without a language applies to
// all of them.
std::vector<std::string> ParakeetEngine::boostPhrases(const std::vector<DictionaryEntry>& entries,
                                                      const std::string& language) {
  std::set<std::string> phrases;  // UTF-8 byte order is code-point order
  for (const auto& e : entries) {
    if (!e.enabled || e.effectivePurpose() != DictionaryEntry::Purpose::Spelling) continue;
    if (e.language && *e.language != language) continue;
    if (auto p = normalisedPhrase(e, language)) phrases.insert(composed(*p));
  }
  return {phrases.begin(), phrases.end()};
}

// Token ids from the tokenizer file mean the same to a model only if both number their pieces
// alike, so the count and every piece must agree. An unreadable vocabulary or an empty piece list
// also counts as no match.
bool vocabularyMatches(const std::filesystem::path& modelFolder, const std::vector<std::string>& pieces) {
  const auto text = readWholeText(modelFolder / "parakeet_vocab.json", kMaxVocabularyBytes);
  if (!text) return false;
  nlohmann::json j = parseUntrustedJson(*text);
  if (!j.is_object() || pieces.empty() || j.size() != pieces.size()) return false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    auto it = j.find(std::to_string(i));
    if (it == j.end() || !it->is_string()) return false;
    std::string expected = pieces[i];
    // Converts the other way from readVocabularyPieces: the three-byte mark becomes one space, so
    // the search goes on one byte later.
    for (std::size_t at = expected.find("\u2581"); at != std::string::npos; at = expected.find("\u2581", at + 1))
      expected.replace(at, 3, " ");
    if (it->get<std::string>() != expected) return false;
  }
  return true;
}

// The first call settles m_tokenizer for good; std::monostate means not tried yet. Null is
// returned both for an absent file and for a failed one, so the caller must look at the variant to
// tell them apart. The pointer refers into m_tokenizer.
const ParakeetEngine::Tokenizer* ParakeetEngine::boostTokenizer() {
  if (std::holds_alternative<std::monostate>(m_tokenizer)) {
    std::error_code ec;
    if (!std::filesystem::exists(m_options.tokenizerFile, ec)) {
      m_tokenizer = TokenizerAbsent{};
      return nullptr;
    }
    auto encoder = vocab::SentencePieceBPEEncoder::load(m_options.tokenizerFile);
    std::string why;
    std::vector<std::string> pieces;
    if (!encoder) {
      why = encoder.error().message;
    } else {
      // Reads the file a second time for the plain piece texts, which vocabularyMatches needs.
      // Rows of another shape are passed over; the list then comes out shorter and the match
      // fails.
      std::ifstream in(m_options.tokenizerFile, std::ios::binary);
      nlohmann::json j = parseUntrustedJson(std::string(std::istreambuf_iterator<char>(in), {}));
      if (j.is_discarded()) why = "The tokenizer file is not JSON.";
      else if (j.is_object() && j.contains("pieces") && j["pieces"].is_array())
        for (const auto& row : j["pieces"])
          if (row.is_array() && !row.empty() && row[0].is_string()) pieces.push_back(row[0].get<std::string>());
    }
    if (why.empty()) {
      m_tokenizer =
          Tokenizer{std::make_shared<const vocab::SentencePieceBPEEncoder>(*std::move(encoder)), std::move(pieces)};
    } else {
      log(LogLevel::Error,
          "ParakeetEngine: tokenizer for phrase boosting did not load — dictionary will not steer decoding: " + why);
      m_tokenizer = TokenizerFailed{};
    }
  }
  return std::get_if<Tokenizer>(&m_tokenizer);
}

// A failure is stored as an empty optional, so each model is tried and logged once. Pointers into
// the map stay valid when other models are added, since std::map does not move its nodes.
const ParakeetEngine::Tokenizer* ParakeetEngine::vocabularyTokenizer(const WhisperModel& model) {
  auto it = m_vocabularyTokenizers.find(model.id);
  if (it == m_vocabularyTokenizers.end()) {
    std::optional<Tokenizer> made;
    std::string why;
    if (auto read = readVocabularyPieces(m_options.directoryForModel(model), why)) {
      auto encoder = vocab::SentencePieceBPEEncoder::fromPieces(read->pieces, read->unknownID, kAddDummyPrefix,
                                                                kRemoveExtraWhitespaces);
      if (encoder) {
        std::vector<std::string> texts;
        texts.reserve(read->pieces.size());
        // The texts may be moved out only here, after the encoder has been built from the pieces.
        for (auto& p : read->pieces) texts.push_back(std::move(p.piece));
        made = Tokenizer{std::make_shared<const vocab::SentencePieceBPEEncoder>(*std::move(encoder)), std::move(texts)};
      } else {
        why = encoder.error().message;
      }
    }
    if (!made)
      log(LogLevel::Error, "ParakeetEngine: tokenizer for phrase boosting did not load from " + model.id +
                               "'s vocabulary — dictionary will not steer decoding: " + why);
    it = m_vocabularyTokenizers.emplace(model.id, std::move(made)).first;
  }
  return it->second ? &*it->second : nullptr;
}

// Null means no boosting. Holding the lock through the build makes a second caller with the same
// phrases wait and then find the cached result. The shared pointer keeps a boost alive for its
// users after the cache has moved on.
std::shared_ptr<const vocab::PhraseBoost> ParakeetEngine::phraseBoost(const WhisperModel& model,
                                                                      const std::vector<std::string>& phrases) {
  if (phrases.empty()) return nullptr;
  std::lock_guard lock(m_boostLock);
  const Tokenizer* tokenizer = boostTokenizer();
  // Without a tokenizer file each model spells with its own vocabulary, which needs no check.
  const bool ownVocabulary = std::holds_alternative<TokenizerAbsent>(m_tokenizer);
  // Only an absent file leads here. One that exists but failed to load leaves the tokenizer null,
  // and boosting stays off for every model.
  if (ownVocabulary) tokenizer = vocabularyTokenizer(model);
  if (!tokenizer) return nullptr;

  if (!ownVocabulary) {
    if (auto it = m_vocabularyChecked.find(model.id); it != m_vocabularyChecked.end()) {
      if (!it->second) return nullptr;
    } else {
      const bool matches = vocabularyMatches(m_options.directoryForModel(model), tokenizer->pieces);
      // Remembering the answer by model id saves reading the vocabulary again and limits the
      // warning to once per model.
      m_vocabularyChecked[model.id] = matches;
      if (!matches) {
        log(LogLevel::Warn, "ParakeetEngine: " + model.id + " has a different vocabulary — no phrase boosting");
        return nullptr;
      }
    }
  }

  // Keyed by model only for a model's own tokenizer: every model that passed the check spells
  // with the same token ids.
  const std::string cacheModel = ownVocabulary ? model.id : std::string();
  // Only the latest boost is kept, so two alternating phrase lists are rebuilt each time. A null
  // boost is cached as well, which spares spelling a hopeless list again.
  if (m_boostCache && m_boostCache->modelID == cacheModel && m_boostCache->phrases == phrases)
    return m_boostCache->boost;

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::vector<std::int64_t>> spelled;
  std::size_t skipped = 0;
  for (const auto& phrase : phrases) {
    auto ids = tokenizer->encoder->encode(phrase);
    // One unknown token drops the whole phrase, since the rest of its ids would describe a
    // different text; the other phrases are kept.
    if (ids.empty() || std::find(ids.begin(), ids.end(), tokenizer->encoder->unknownId()) != ids.end()) ++skipped;
    else spelled.push_back(std::move(ids));
  }
  std::shared_ptr<const vocab::PhraseBoost> boost;
  if (!spelled.empty())
    boost = std::make_shared<const vocab::PhraseBoost>(vocab::PhraseBoostTree(spelled, 1.0, 2.0),
                                                       m_boostAlphaForMeasuring.value_or(1.0f));
  m_boostCache = BoostCache{cacheModel, phrases, boost};
  // Counts builds, not cache hits; a build in which no phrase could be spelled counts too.
  ++m_boostBuildCount;

  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::string line =
      "ParakeetEngine: phrase boost built from " + std::to_string(spelled.size()) + " dictionary phrases";
  if (skipped > 0) line += ", " + std::to_string(skipped) + " skipped (not spellable by the tokenizer)";
  line += ", " + std::to_string(boost ? boost->tree.nodeCount() : 0) + " nodes, " + std::to_string(ms.count()) + " ms";
  log(LogLevel::Info, line);
  return boost;
}

int ParakeetEngine::boostBuildCount() const {
  std::lock_guard lock(m_boostLock);
  return m_boostBuildCount;
}

// The alpha is not part of the cache key, so a boost already cached is still returned with its old
// alpha for the same phrases.
void ParakeetEngine::setBoostAlphaForMeasuring(std::optional<float> alpha) {
  std::lock_guard lock(m_boostLock);
  m_boostAlphaForMeasuring = alpha;
}

}  // namespace dorvu::engines
