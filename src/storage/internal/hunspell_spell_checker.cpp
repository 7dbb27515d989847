/*
 * Checks words against the Hunspell dictionaries in one folder, each a pair of .dic and .aff
 * files. Both public calls take the mutex and go through dictionary(), which picks a file stem
 * with stemFor, loads it on first request and keeps the result as long as the checker lives. For a
 * language without dictionary files, no word is reported as misspelled.
 */
#include <algorithm>
#include <map>
#include <optional>
#include <mutex>
#include <vector>

#include <hunspell.hxx>

#include "storage/internal/unicode_text.h"
#include "storage/spell_checker.h"

namespace dorvu {

namespace {

class HunspellSpellChecker final : public SpellChecker {
 public:
  explicit HunspellSpellChecker(std::filesystem::path folder) : m_folder(std::move(folder)) {}

  bool hasLanguage(const std::string& language) override {
    std::lock_guard lock(m_mutex);
    return dictionary(language) != nullptr;
  }

  bool isMisspelled(std::string_view word, const std::string& language) override {
    std::lock_guard lock(m_mutex);
    Dictionary* d = dictionary(language);
    if (!d) return false;
    std::string encoded;
    // Hunspell expects words in the dictionary's own encoding, so a Latin-1 dictionary gets one
    // byte per code point: "å" (U+00E5) goes in as the byte 0xE5, not as its two UTF-8 bytes.
    if (d->latin1) {
      size_t i = 0;
      while (i < word.size()) {
        const char32_t cp = unicode::decode(word, i);
        if (cp > 0xFF) return true;  // no Latin-1 word holds it
        encoded.push_back(static_cast<char>(cp));
      }
    } else {
      encoded = std::string(word);
    }
    return !d->hunspell->spell(encoded);
  }

 private:
  struct Dictionary {
    std::unique_ptr<Hunspell> hunspell;
    bool latin1 = false;
  };

  // The file stem for a language: the exact name, a preferred region, else the first region.
  std::optional<std::string> stemFor(const std::string& language) const {
    static const std::map<std::string, std::string> kPreferred = {
        {"en", "en_US"}, {"sv", "sv_SE"}, {"nb", "nb_NO"}, {"nn", "nn_NO"}, {"da", "da_DK"}, {"de", "de_DE"}};
    auto exists = [&](const std::string& stem) {
      std::error_code ec;
      return std::filesystem::exists(m_folder / (stem + ".dic"), ec) &&
             std::filesystem::exists(m_folder / (stem + ".aff"), ec);
    };
    // A slash or dot is refused because the language becomes part of a file name under m_folder.
    if (language.empty() || language.find('/') != std::string::npos || language.find('.') != std::string::npos)
      return std::nullopt;
    if (exists(language)) return language;
    if (auto it = kPreferred.find(language); it != kPreferred.end() && exists(it->second)) return it->second;
    std::vector<std::string> stems;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
      const auto name = it->path().filename().string();
      if (name.rfind(language + "_", 0) == 0 && it->path().extension() == ".dic") stems.push_back(it->path().stem());
    }
    // Directory order is unspecified, so sorting makes the choice repeatable: with only de_AT and
    // de_CH present, "de" gives de_AT. The loop above matched .dic files alone, hence the second
    // look for the .aff.
    std::sort(stems.begin(), stems.end());
    for (const auto& s : stems)
      if (exists(s)) return s;
    return std::nullopt;
  }

  // The caller must hold m_mutex. The map keeps ownership of the result, and a language that was
  // not found is stored as null too, so the folder is searched once per language.
  Dictionary* dictionary(const std::string& language) {
    if (auto it = m_dictionaries.find(language); it != m_dictionaries.end()) return it->second.get();
    std::unique_ptr<Dictionary> made;
    if (auto stem = stemFor(language)) {
      made = std::make_unique<Dictionary>();
      const auto aff = (m_folder / (*stem + ".aff")).string(), dic = (m_folder / (*stem + ".dic")).string();
      made->hunspell = std::make_unique<Hunspell>(aff.c_str(), dic.c_str());
      const std::string encoding = made->hunspell->get_dict_encoding();
      made->latin1 = encoding == "ISO8859-1" || encoding == "ISO-8859-1";
    }
    return (m_dictionaries[language] = std::move(made)).get();
  }

  std::filesystem::path m_folder;
  std::mutex m_mutex;
  std::map<std::string, std::unique_ptr<Dictionary>> m_dictionaries;
};

}  // namespace

std::unique_ptr<SpellChecker> makeHunspellSpellChecker(std::filesystem::path folder) {
  return std::make_unique<HunspellSpellChecker>(std::move(folder));
}

}  // namespace dorvu
