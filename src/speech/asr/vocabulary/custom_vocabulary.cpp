/*
 * Reads custom vocabulary files, cleans their terms and builds the context that holds them with
 * their settings. loadVocabularyFile looks at the first visible byte and chooses between load,
 * which decodes JSON through CustomVocabularyConfig, and loadFromSimpleFormat, which reads one
 * term per line. On both paths terms and aliases pass through sanitizeTerm, and those left empty
 * are dropped. withCtcTokenIds is a later step that fills in missing CTC ids in a copy. Unreadable
 * or malformed input returns an error and no partial context, while odd characters in a term do
 * not fail the load.
 */
#include "speech/asr/vocabulary/custom_vocabulary.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include "speech/asr/vocabulary/internal/unicode_text.h"
#include "speech/asr/vocabulary/tokenizers/ctc_tokenizer.h"
#include "speech/foundation/app_logger.h"

namespace sonvexa::vocabulary {
namespace {

std::optional<float> clampUnit(std::optional<float> v) {
  if (!v) return v;
  if (std::isnan(*v) || *v < 0) return 0.0f;
  if (*v > 1) return 1.0f;
  return v;
}

Result<std::string> readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(CustomVocabularyError::ReadFailed, "Cannot read vocabulary file " + file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file is no read failure: the stream is not bad, and the result is an empty string.
  if (in.bad()) return fail(CustomVocabularyError::ReadFailed, "Cannot read vocabulary file " + file.string());
  return ss.str();
}

// The bare detail, such as terms[2].weight, is handed to fail a second time, apart from the full
// message.
Unexpected decodingFailure(const std::string& what) {
  return fail(CustomVocabularyError::DecodingFailed, "Vocabulary file is malformed: " + what, what);
}

// False means a wrong type. A missing key and an explicit null both return true and leave out as
// it was, so the caller cannot tell the two apart.
template <class T>
bool readOptionalNumber(const nlohmann::json& obj, const char* key, std::optional<T>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  // An integral T takes integers alone: 3 is accepted and 3.0 refused, as the parser stores the
  // latter as floating point. A floating T takes both.
  if constexpr (std::is_integral_v<T>) {
    if (!it->is_number_integer()) return false;
  } else {
    if (!it->is_number()) return false;
  }
  out = it->get<T>();
  return true;
}

bool readOptionalIds(const nlohmann::json& obj, const char* key, std::optional<std::vector<std::int64_t>>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  // The list is built aside, so out is unchanged when a later element is not an integer. An empty
  // array gives a present but empty list, which is not the same as no list.
  std::vector<std::int64_t> ids;
  for (const auto& v : *it) {
    if (!v.is_number_integer()) return false;
    ids.push_back(v.get<std::int64_t>());
  }
  out = std::move(ids);
  return true;
}

Result<CustomVocabularyTerm> termFromJson(const nlohmann::json& obj, std::size_t index) {
  // Checks stop at the first bad field, and this prefix locates it: a string as weight in the
  // third term is reported as terms[2].weight. The text is the one required field.
  const std::string where = "terms[" + std::to_string(index) + "]";
  if (!obj.is_object()) return decodingFailure(where + " is not an object");
  auto textIt = obj.find("text");
  if (textIt == obj.end() || !textIt->is_string()) return decodingFailure(where + ".text");
  std::optional<float> weight, minSim;
  std::optional<std::vector<std::int64_t>> ids, ctcIds;
  std::optional<std::vector<std::string>> aliases;
  if (!readOptionalNumber(obj, "weight", weight)) return decodingFailure(where + ".weight");
  if (!readOptionalNumber(obj, "minSimilarity", minSim)) return decodingFailure(where + ".minSimilarity");
  if (!readOptionalIds(obj, "tokenIds", ids)) return decodingFailure(where + ".tokenIds");
  if (!readOptionalIds(obj, "ctcTokenIds", ctcIds)) return decodingFailure(where + ".ctcTokenIds");
  if (auto a = obj.find("aliases"); a != obj.end() && !a->is_null()) {
    if (!a->is_array()) return decodingFailure(where + ".aliases");
    std::vector<std::string> list;
    for (const auto& v : *a) {
      if (!v.is_string()) return decodingFailure(where + ".aliases");
      list.push_back(v.get<std::string>());
    }
    aliases = std::move(list);
  }
  return CustomVocabularyTerm(textIt->get<std::string>(), weight, aliases, ids, ctcIds, minSim);
}

// Aliases that clean to nothing disappear, and when none is left the result is no list instead of
// an empty one. The warnings of sanitizeTerm are not used here.
std::optional<std::vector<std::string>> sanitizeAliases(const std::optional<std::vector<std::string>>& aliases) {
  if (!aliases) return std::nullopt;
  std::vector<std::string> kept;
  for (const auto& a : *aliases) {
    auto s = CustomVocabularyContext::sanitizeTerm(a).text;
    if (!s.empty()) kept.push_back(std::move(s));
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::string joinWarnings(const std::vector<std::string>& w) {
  std::string out;
  for (std::size_t i = 0; i < w.size(); ++i) out += (i ? ", " : "") + w[i];
  return out;
}

// CR LF counts as two breaks and gives an empty line between them, which the reader skips. The
// test needs code points, as 0x85, 0x2028 and 0x2029 take several bytes in UTF-8.
bool isLineBreak(char32_t c) {
  return c == 0x0A || c == 0x0D || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

// The lowercased form is made from m_text because the parameter has been moved from by then.
// Members are built in declaration order, so m_text must stay declared before m_textLowercased.
// The weight is stored as given; minSimilarity is clamped to 0..1.
CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<std::int64_t>> tokenIds,
                                           std::optional<std::vector<std::int64_t>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : m_text(std::move(text)),
      m_weight(weight),
      m_aliases(std::move(aliases)),
      m_tokenIds(std::move(tokenIds)),
      m_ctcTokenIds(std::move(ctcTokenIds)),
      m_minSimilarity(clampUnit(minSimilarity)),
      m_textLowercased(text::lowercase(m_text)) {}

// Absent optionals are left out, not written as null; an empty list is present and is written as
// []. The lowercased text is not stored, since the constructor derives it.
std::string CustomVocabularyTerm::toJson() const {
  nlohmann::json j;
  j["text"] = m_text;
  if (m_weight) j["weight"] = *m_weight;
  if (m_aliases) j["aliases"] = *m_aliases;
  if (m_tokenIds) j["tokenIds"] = *m_tokenIds;
  if (m_ctcTokenIds) j["ctcTokenIds"] = *m_ctcTokenIds;
  if (m_minSimilarity) j["minSimilarity"] = *m_minSimilarity;
  return j.dump();
}

Result<CustomVocabularyConfig> CustomVocabularyConfig::fromJson(std::string_view json) {
  nlohmann::json root;
  // The parser reports errors by throwing; turning that into a result here gives callers one kind
  // of failure to handle.
  try {
    root = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& ex) {
    return decodingFailure(std::string("not JSON (") + ex.what() + ")");
  }
  if (!root.is_object()) return decodingFailure("root is not an object");
  CustomVocabularyConfig c;
  if (!readOptionalNumber(root, "alpha", c.alpha)) return decodingFailure("alpha");
  if (!readOptionalNumber(root, "minCtcScore", c.minCtcScore)) return decodingFailure("minCtcScore");
  if (!readOptionalNumber(root, "minSimilarity", c.minSimilarity)) return decodingFailure("minSimilarity");
  if (!readOptionalNumber(root, "minCombinedConfidence", c.minCombinedConfidence)) {
    return decodingFailure("minCombinedConfidence");
  }
  if (!readOptionalNumber(root, "minTermLength", c.minTermLength)) return decodingFailure("minTermLength");
  // The one required key, though its array may be empty. A single bad term rejects the whole
  // configuration.
  auto terms = root.find("terms");
  if (terms == root.end() || !terms->is_array()) return decodingFailure("terms");
  for (std::size_t i = 0; i < terms->size(); ++i) {
    auto t = termFromJson((*terms)[i], i);
    if (!t) return fail(t.error());
    c.terms.push_back(std::move(t).value());
  }
  return c;
}

std::string CustomVocabularyConfig::toJson() const {
  nlohmann::json j;
  if (alpha) j["alpha"] = *alpha;
  // Written even when there are no terms, because fromJson refuses an object without this array.
  j["terms"] = nlohmann::json::array();
  // A term's JSON text is parsed again so that it nests as an object; pushing the text itself
  // would store a quoted string.
  for (const auto& t : terms) j["terms"].push_back(nlohmann::json::parse(t.toJson()));
  if (minCtcScore) j["minCtcScore"] = *minCtcScore;
  if (minSimilarity) j["minSimilarity"] = *minSimilarity;
  if (minCombinedConfidence) j["minCombinedConfidence"] = *minCombinedConfidence;
  if (minTermLength) j["minTermLength"] = *minTermLength;
  return j.dump();
}

// Works on code points, since the character tests concern whole characters and not UTF-8 bytes.
// Warnings collect in the order of the checks and do not reject a term; what to do with an empty
// text is left to the caller.
CustomVocabularyContext::Sanitized CustomVocabularyContext::sanitizeTerm(std::string_view input) {
  Sanitized out;
  std::u32string s = text::toScalars(input);
  if (std::any_of(s.begin(), s.end(), [](char32_t c) { return text::isControlOrFormat(c); })) {
    out.warnings.push_back("contains control characters");
    std::u32string kept;
    for (char32_t c : s) {
      if (c == U' ' || !text::isWhiteSpaceProperty(c)) kept.push_back(c);
    }
    s = std::move(kept);
  }
  out.text = text::fromScalars(s);
  // A difference after folding means that diacritics were there. The returned text keeps them; the
  // folded form serves only for this comparison.
  if (text::foldDiacritics(out.text) != out.text) {
    out.warnings.push_back("contains diacritics - consider adding ASCII alias");
  }
  if (std::any_of(s.begin(), s.end(), [](char32_t c) { return text::isDecimalDigit(c); })) {
    out.warnings.push_back("contains numbers");
  }
  // Digits are not among the accepted kinds, so a term like "B12" gets this warning after the one
  // about numbers.
  const bool unusual = std::any_of(s.begin(), s.end(), [](char32_t c) {
    return !(text::isLetter(c) || text::isMark(c) || text::isSpaceSeparator(c) || c == U'\t' || c == U'-' ||
             c == U'\'');
  });
  if (unusual) out.warnings.push_back("contains unusual characters");
  return out;
}

Result<CustomVocabularyContext> CustomVocabularyContext::load(const std::filesystem::path& file) {
  const AppLogger logger("CustomVocabulary");
  auto bytes = readFile(file);
  if (!bytes) return fail(bytes.error());
  auto config = CustomVocabularyConfig::fromJson(*bytes);
  if (!config) return fail(config.error());
  CustomVocabularyContext ctx;
  // A setting that is missing or null in the file takes its default here, while an explicit 0 is
  // kept.
  ctx.alpha = config->alpha.value_or(ContextBiasingConstants::defaultAlpha);
  ctx.minCtcScore = config->minCtcScore.value_or(ContextBiasingConstants::defaultMinVocabCtcScore);
  ctx.minSimilarity = config->minSimilarity.value_or(ContextBiasingConstants::defaultMinSimilarity);
  ctx.minCombinedConfidence =
      config->minCombinedConfidence.value_or(ContextBiasingConstants::defaultMinCombinedConfidence);
  ctx.minTermLength = config->minTermLength.value_or(3);
  for (const auto& t : config->terms) {
    auto s = sanitizeTerm(t.text());
    // The warning quotes the text as the file has it, not the cleaned form, so the entry can be
    // found there.
    if (!s.warnings.empty()) logger.warning("Term '" + t.text() + "': " + joinWarnings(s.warnings));
    if (s.text.empty()) {
      logger.warning("Term '" + t.text() + "' is empty after sanitization, skipping");
      continue;
    }
    ctx.terms.emplace_back(s.text, t.weight(), sanitizeAliases(t.aliases()), t.tokenIds(), t.ctcTokenIds(),
                           t.minSimilarity());
  }
  return ctx;
}

Result<CustomVocabularyContext> CustomVocabularyContext::loadFromSimpleFormat(const std::filesystem::path& file) {
  auto bytes = readFile(file);
  if (!bytes) return fail(bytes.error());
  const std::string& raw = *bytes;
  {
    // Validation runs over the raw bytes before the conversion to code points, so malformed input
    // becomes an InvalidEncoding error. U8_NEXT advances i itself and sets c negative for an
    // ill-formed sequence.
    int32_t i = 0;
    const auto len = static_cast<int32_t>(raw.size());
    while (i < len) {
      UChar32 c;
      U8_NEXT(reinterpret_cast<const uint8_t*>(raw.data()), i, len, c);
      if (c < 0) {
        return fail(CustomVocabularyError::InvalidEncoding, "Vocabulary file is not valid UTF-8: " + file.string());
      }
    }
  }
  CustomVocabularyContext ctx;
  // Starting with one empty line makes lines.back() valid for the first character. The last line
  // counts even without a break after it.
  std::vector<std::u32string> lines(1);
  for (char32_t c : text::toScalars(raw)) {
    if (isLineBreak(c)) {
      lines.emplace_back();
    } else {
      lines.back().push_back(c);
    }
  }
  for (const auto& l : lines) {
    const std::string line = text::trimWhitespace(text::fromScalars(l));
    // Tested after trimming, so an indented # also starts a comment; a # further along the line
    // belongs to the term.
    if (line.empty() || line.front() == '#') continue;
    std::string term = line;
    std::optional<std::vector<std::string>> aliases;
    // The first colon ends the term, so a term in this format cannot contain one. Searching bytes
    // is enough, because an ASCII character never occurs inside a multi-byte UTF-8 sequence.
    if (auto colon = line.find(':'); colon != std::string::npos) {
      term = text::trimHorizontal(line.substr(0, colon));
      std::vector<std::string> list;
      std::string rest = line.substr(colon + 1);
      std::size_t start = 0;
      // For "Kubernetes: k8s, , kube" rest is " k8s, , kube" with commas at 4 and 6, so start runs
      // 0, 5, 7. The items are "k8s", an empty one that is dropped, and "kube", after which no
      // comma is found and the loop ends.
      for (;;) {
        const std::size_t comma = rest.find(',', start);
        std::string item =
            text::trimHorizontal(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!item.empty()) list.push_back(std::move(item));
        if (comma == std::string::npos) break;
        // After a trailing comma start equals rest.size(), which substr accepts and answers with
        // an empty string.
        start = comma + 1;
      }
      if (!list.empty()) aliases = std::move(list);
    }
    auto s = sanitizeTerm(term);
    // A line such as ": k8s" has an empty term and is dropped here together with its aliases,
    // without a log entry.
    if (s.text.empty()) continue;
    // This format has no place for weights or settings: terms get the fixed weight 10, and ctx
    // keeps the values it was constructed with.
    ctx.terms.emplace_back(s.text, 10.0f, sanitizeAliases(aliases));
  }
  return ctx;
}

Result<CustomVocabularyContext> CustomVocabularyContext::loadVocabularyFile(const std::filesystem::path& file) {
  auto bytes = readFile(file);
  if (!bytes) return fail(bytes.error());
  // The first byte that is not blank decides, so a plain list whose first line starts with { is
  // read as JSON. A blank file goes to the simple reader and gives a context without terms. The
  // chosen loader reads the file again.
  const std::size_t first = bytes->find_first_not_of(" \t\n\r");
  if (first != std::string::npos && (*bytes)[first] == '{') return load(file);
  return loadFromSimpleFormat(file);
}

CustomVocabularyContext::Tokenized CustomVocabularyContext::withCtcTokenIds(const CtcTokenizer& tokenizer) const {
  Tokenized out;
  // The copy carries the settings over; terms are then refilled in their old order, and each ends
  // up either in the new context or in droppedTexts.
  out.context = *this;
  out.context.terms.clear();
  for (const auto& t : terms) {
    // An empty id list counts as missing and is encoded anew. Terms that have ids are kept as they
    // are and do not count in newlyTokenized.
    if (t.ctcTokenIds() && !t.ctcTokenIds()->empty()) {
      out.context.terms.push_back(t);
      continue;
    }
    auto ids = tokenizer.encode(t.text());
    if (ids.empty()) {
      out.droppedTexts.push_back(t.text());
      continue;
    }
    // Unlike loadVocabularyWithCtcTokens, this passes the term's tokenIds on; ctcTokenIds alone is
    // replaced.
    out.context.terms.emplace_back(t.text(), t.weight(), t.aliases(), t.tokenIds(), std::move(ids), t.minSimilarity());
    ++out.newlyTokenized;
  }
  return out;
}

}  // namespace sonvexa::vocabulary
