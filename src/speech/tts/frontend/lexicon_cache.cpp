/*
 * Reads a pronunciation lexicon from a JSON file into two maps, strips the tokens that the caller
 * does not allow and keeps the result in memory behind a mutex. ensureLoaded does the reading and
 * has to succeed before lexicons() returns anything useful. Problems with the file's content are
 * thrown inside it and turned into one kind of error at a single place. encodePayload writes the
 * same two-key layout that decodeMap reads.
 */
#include "speech/tts/frontend/lexicon_cache.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "speech/foundation/app_logger.h"
#include "speech/tts/frontend/tts_settings.h"

namespace sonvexa::tts {

namespace {

const AppLogger& logger() {
  static const AppLogger l("LexiconAssetCache");
  return l;
}

// Throws on the first entry that is not a list of strings, with the word in the message, so a file
// is taken whole or not at all.
LexiconAssetCache::Lexicon decodeMap(const nlohmann::json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end()) throw std::runtime_error(std::string("the key \"") + key + "\" is missing");
  if (!it->is_object()) throw std::runtime_error(std::string("\"") + key + "\" is not an object");
  LexiconAssetCache::Lexicon out;
  for (const auto& [word, tokens] : it->items()) {
    if (!tokens.is_array()) throw std::runtime_error("the entry \"" + word + "\" is not a list of strings");
    std::vector<std::string> list;
    list.reserve(tokens.size());
    for (const auto& t : tokens) {
      if (!t.is_string()) throw std::runtime_error("the entry \"" + word + "\" is not a list of strings");
      list.push_back(t.get<std::string>());
    }
    out.emplace(word, std::move(list));
  }
  return out;
}

// Removes single tokens inside the lists and keeps the order of the rest: with a and c allowed,
// the list a, b, c becomes a, c.
LexiconAssetCache::Lexicon filtered(LexiconAssetCache::Lexicon map, const std::set<std::string>& allowed) {
  for (auto& [word, tokens] : map) std::erase_if(tokens, [&](const std::string& t) { return !allowed.contains(t); });
  return map;
}

}  // namespace

Result<bool> LexiconAssetCache::ensureLoaded(const std::filesystem::path& kokoroDirectory,
                                             const std::set<std::string>& allowedTokens) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Once this holds, both arguments are ignored, and another folder or token set changes nothing.
  if (m_isLoaded && !m_caseSensitiveWordToPhonemes.empty()) return true;
  const auto file = kokoroDirectory / kFileName;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    return fail(ttsError(TTSError::processingFailed, "Missing lexicon cache (expected us_lexicon_cache.json)"));

  Lexicon lower, caseSensitive;
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("the file could not be opened");
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw std::runtime_error("the file could not be read");
    const auto payload = nlohmann::json::parse(buffer.str());
    if (!payload.is_object()) throw std::runtime_error("the payload is not an object");
    lower = decodeMap(payload, "lower");
    caseSensitive = decodeMap(payload, "caseSensitive");
  } catch (const std::exception& e) {
    // A reload that breaks off here also drops the maps of an earlier load, so isLoaded() and
    // lexicons() agree.
    m_wordToPhonemes.clear();
    m_caseSensitiveWordToPhonemes.clear();
    m_isLoaded = false;
    return fail(ttsError(TTSError::processingFailed, std::string("Failed to load lexicon cache: ") + e.what()));
  }

  lower = filtered(std::move(lower), allowedTokens);
  caseSensitive = filtered(std::move(caseSensitive), allowedTokens);
  if (lower.empty())
    return fail(
        ttsError(TTSError::processingFailed, "us_lexicon_cache.json had no entries within the allowed token set"));
  m_wordToPhonemes = std::move(lower);
  m_caseSensitiveWordToPhonemes = std::move(caseSensitive);
  m_isLoaded = true;
  logger().info("Loaded lexicon cache: " + std::to_string(m_wordToPhonemes.size()) + " entries");
  return true;
}

// Copies both maps under the lock, so the caller's snapshot is unaffected by a later load; hold on
// to it rather than calling this for each word.
LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return {m_wordToPhonemes, m_caseSensitiveWordToPhonemes};
}

bool LexiconAssetCache::isLoaded() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_isLoaded;
}

std::string LexiconAssetCache::encodePayload(const Lexicons& lexicons) {
  // ordered_json keeps the insertion order; the plain type would sort the keys and put
  // "caseSensitive" first.
  nlohmann::ordered_json payload;
  payload["lower"] = lexicons.word;
  payload["caseSensitive"] = lexicons.caseSensitive;
  return payload.dump();
}

}  // namespace sonvexa::tts
