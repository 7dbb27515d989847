/*
 * Turns metadata into the multilingual geometry, maps a language code to a prompt id, and splits
 * decoded token ids into text and a detected language. The set of language-tag ids links the two
 * halves: parsing fills it, and the tokenizer takes it at load time to tell tags from words.
 * Values of the wrong kind fall back silently during parsing, so errors come only from reading the
 * file or from its top-level JSON.
 */
#include "speech/streaming/nemotron_multilingual.h"

#include <algorithm>
#include <cctype>

#include "speech/asr/asr_types.h"
#include "speech/foundation/ascii_text.h"
#include "speech/streaming/nemotron_metadata.h"

namespace sonvexa::streaming {
namespace {

std::string lower(const std::string& s) { return asciiLowercased(s); }

std::string upper(std::string s) {
  // std::toupper is undefined for negative values other than EOF, so a byte above 0x7F must pass
  // through unsigned char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Tries the most exact spelling first and stops at the first hit. "EN_us" is looked up as "EN_us",
// "EN-us", "en-US" and finally "en". An absent or empty language goes straight to the default.
std::int64_t NemotronMultilingualStreamingConfig::promptId(const std::optional<std::string>& language) const {
  if (!language || language->empty()) return defaultPromptId;
  auto lookup = [&](const std::string& key) -> std::optional<std::int64_t> {
    auto it = promptDictionary.find(key);
    if (it == promptDictionary.end()) return std::nullopt;
    return it->second;
  };
  if (auto id = lookup(*language)) return *id;
  std::string dashed = *language;
  std::replace(dashed.begin(), dashed.end(), '_', '-');
  if (auto id = lookup(dashed)) return *id;
  std::vector<std::string> parts;
  // Splits at the first dash only, so "zh-Hans-CN" becomes "zh" and "Hans-CN", looked up as
  // "zh-HANS-CN" and then "zh". Empty halves are dropped: "en-" skips the region lookup and tries
  // just "en".
  const auto dash = dashed.find('-');
  for (const std::string& p :
       {dashed.substr(0, dash), dash == std::string::npos ? std::string() : dashed.substr(dash + 1)})
    if (!p.empty()) parts.push_back(p);
  if (parts.size() == 2)
    if (auto id = lookup(lower(parts[0]) + "-" + upper(parts[1]))) return *id;
  if (!parts.empty())
    if (auto id = lookup(lower(parts[0]))) return *id;
  return defaultPromptId;
}

Result<NemotronMultilingualStreamingConfig> NemotronMultilingualStreamingConfig::load(
    const std::filesystem::path& file) {
  auto text = readMetadataText(file);
  if (!text) return fail(text.error());
  return parse(*text);
}

Result<NemotronMultilingualStreamingConfig> NemotronMultilingualStreamingConfig::parse(const std::string& json) {
  auto parsed = parseMetadataObject(json, "Invalid multilingual metadata.json format");
  if (!parsed) return fail(parsed.error());
  const nlohmann::json& doc = *parsed;
  auto integer = [&](const char* key) { return metadataInteger(doc, key); };
  auto integers = [&](const char* key) { return metadataIntegers(doc, key); };
  NemotronMultilingualStreamingConfig c;
  // Read before the other fields because two fallbacks below derive from it: with 56 here and
  // nothing else in the file, chunkMs becomes 560 and totalMelFrames 65.
  c.chunkMelFrames = integer("chunk_mel_frames").value_or(112);
  c.sampleRate = integer("sample_rate").value_or(16000);
  c.melFeatures = integer("mel_features").value_or(128);
  c.chunkMs = integer("chunk_ms").value_or(c.chunkMelFrames * 10);
  c.preEncodeCache = integer("pre_encode_cache").value_or(9);
  c.totalMelFrames = integer("total_mel_frames").value_or(c.chunkMelFrames + 9);
  c.vocabSize = integer("vocab_size").value_or(13087);
  // Without its own key the blank follows the vocabulary size, the index just past the last
  // ordinary token.
  c.blankIdx = integer("blank_idx").value_or(integer("vocab_size").value_or(13087));
  c.encoderDim = integer("encoder_dim").value_or(1024);
  c.decoderHidden = integer("decoder_hidden").value_or(640);
  c.decoderLayers = integer("decoder_layers").value_or(2);
  c.cacheChannelShape = integers("cache_channel_shape").value_or(Shape{1, 24, 56, 1024});
  c.cacheTimeShape = integers("cache_time_shape").value_or(Shape{1, 24, 1024, 8});
  c.numPrompts = integer("num_prompts").value_or(128);
  c.defaultPromptId = integer("default_prompt_id").value_or(101);
  if (auto it = doc.find("prompt_dictionary"); it != doc.end() && it->is_object()) {
    std::map<std::string, std::int64_t> prompts;
    // The table is taken whole or not at all: one non-integer value discards every entry and keeps
    // the built-in "auto" prompt. Collecting into a local map is what keeps a partial table out of
    // the result.
    bool usable = true;
    for (const auto& [key, value] : it->items()) {
      if (!value.is_number_integer()) {
        usable = false;
        break;
      }
      prompts[key] = value.get<std::int64_t>();
    }
    if (usable) c.promptDictionary = std::move(prompts);
  }
  if (auto ids = integers("lang_tag_token_ids")) c.langTagTokenIds = std::set<std::int64_t>(ids->begin(), ids->end());
  return c;
}

std::string languageCode(const std::string& tag) {
  // The size check keeps a lone "<" or ">" from being treated as a tag; "<>" gives an empty code.
  if (tag.size() >= 2 && tag.front() == '<' && tag.back() == '>') return tag.substr(1, tag.size() - 2);
  return tag;
}

Result<NemotronMultilingualTokenizer> NemotronMultilingualTokenizer::load(const std::filesystem::path& vocabPath,
                                                                          std::set<std::int64_t> langTagTokenIds) {
  auto base = Tokenizer::load(vocabPath);
  if (!base) return fail(base.error());
  return NemotronMultilingualTokenizer(std::move(*base), std::move(langTagTokenIds));
}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(const std::vector<std::int64_t>& ids) const {
  NemotronMultilingualDecoded out;
  std::vector<std::int64_t> words;
  for (std::int64_t id : ids) {
    if (m_langTagTokenIds.contains(id)) {
      // A tag id without a vocabulary piece leaves the language open for a later tag, yet is still
      // kept out of the words.
      if (!out.detectedLanguage)
        if (auto piece = m_base.piece(id)) out.detectedLanguage = languageCode(*piece);
      continue;
    }
    words.push_back(id);
  }
  const std::string text = m_base.decode(words);
  // Runs of blanks collapse to one, unlike the plain vocabulary's text.
  for (char c : text) {
    if (c == ' ' && !out.text.empty() && out.text.back() == ' ') continue;
    out.text += c;
  }
  return out;
}

std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(const std::string& language) const {
  const std::string tag = "<" + language + ">";
  // The set iterates in ascending order, so the lowest id wins if several tags share a spelling.
  // An id without a piece compares unequal and is passed over.
  for (std::int64_t id : m_langTagTokenIds)
    if (m_base.piece(id) == tag) return id;
  return std::nullopt;
}

}  // namespace sonvexa::streaming
