/*
 * Checks words against Hunspell dictionaries found by language code in one folder. A code is
 * mapped to a file stem, the dictionary is loaded and kept under that code, and the word is passed
 * on in the encoding the dictionary uses. One mutex covers both the loading and the lookup.
 */
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include <hunspell/hunspell.hxx>

#include "platform/spelling/spell_checker.h"

namespace dorvu::platform {
namespace {

// The checker's language codes and the Debian dictionary that serves each.
const std::vector<std::pair<std::string, std::string>>& dictionaryNames() {
  static const std::vector<std::pair<std::string, std::string>> names = {
      {"sv", "sv_SE"}, {"nb", "nb_NO"}, {"nn", "nn_NO"}, {"da", "da_DK"}, {"en", "en_US"},
      {"de", "de_DE"}, {"fr", "fr_FR"}, {"es", "es_ES"}, {"it", "it_IT"}, {"pt_PT", "pt_PT"},
      {"nl", "nl_NL"}, {"fi", "fi_FI"}, {"pl", "pl_PL"}, {"ru", "ru_RU"}, {"uk", "uk_UA"}};
  return names;
}

// Latin-1 dictionaries need the word in Latin-1; a character outside it cannot be in them.
std::optional<std::string> toLatin1(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      // The lead byte gives the top two bits and the next byte the low six: C3 A9 (é) becomes 0xC0
      // | 0x29 = 0xE9.
      out.push_back(static_cast<char>(((c & 0x03) << 6) | (next & 0x3F)));
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

// The mutex guards `loaded`; `folder` is set in the constructor and only read afterwards.
struct HunspellSpellChecker::Impl {
  std::string folder;
  std::mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<Hunspell>> loaded;

  std::optional<std::string> fileStem(std::string_view language) const {
    for (const auto& [code, name] : dictionaryNames()) {
      if (code != language) continue;
      const std::filesystem::path stem = std::filesystem::path(folder) / name;
      std::error_code ec;
      // Both files must exist. The error_code overloads make an unreadable folder count as a
      // missing dictionary instead of throwing.
      if (std::filesystem::exists(stem.string() + ".aff", ec) && std::filesystem::exists(stem.string() + ".dic", ec)) {
        return stem.string();
      }
    }
    return std::nullopt;
  }
};

HunspellSpellChecker::HunspellSpellChecker(std::string dictionaryFolder) : m_impl(std::make_unique<Impl>()) {
  m_impl->folder = std::move(dictionaryFolder);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
HunspellSpellChecker::~HunspellSpellChecker() = default;

std::vector<std::string> HunspellSpellChecker::availableLanguages() const {
  std::vector<std::string> out;
  // Looks at the disk on each call and loads nothing.
  for (const auto& [code, name] : dictionaryNames()) {
    if (m_impl->fileStem(code)) out.push_back(code);
  }
  return out;
}

std::optional<bool> HunspellSpellChecker::isCorrect(std::string_view word, std::string_view language) {
  std::lock_guard lock(m_impl->mutex);
  auto it = m_impl->loaded.find(std::string(language));
  if (it == m_impl->loaded.end()) {
    const auto stem = m_impl->fileStem(language);
    // The miss is not remembered, so a dictionary installed later is found by the next call.
    if (!stem) return std::nullopt;
    auto checker = std::make_unique<Hunspell>((*stem + ".aff").c_str(), (*stem + ".dic").c_str());
    it = m_impl->loaded.emplace(std::string(language), std::move(checker)).first;
  }
  Hunspell& h = *it->second;
  // Comes after the language lookup, so an empty word in a language not offered still gives none.
  if (word.empty()) return false;
  if (std::string(h.get_dict_encoding()) == "UTF-8") return h.spell(std::string(word));
  const auto latin = toLatin1(word);
  if (!latin) return false;
  return h.spell(*latin);
}

}  // namespace dorvu::platform
