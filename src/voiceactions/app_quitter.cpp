#include "voiceactions/app_quitter.h"

#include <algorithm>

#include "platform/unicode_text.h"

namespace dorvu::AppQuitter {

const std::set<std::string>& neverQuit() {
  static const std::set<std::string> kNever = {
      "app.dorvu.app", "org.gnome.Nautilus", "nautilus", "pcmanfm", "thunar", "nemo", "caja"};
  return kNever;
}

std::string nameKey(std::string_view text) {
  std::string key, piece;
  const std::string f = unicode::fold(text);
  auto flush = [&] {
    if (piece.empty()) return;
    if (!key.empty()) key += ' ';
    key += piece;
    piece.clear();
  };
  for (size_t i = 0; i < f.size();) {
    const size_t at = i;
    const char32_t c = unicode::decode(f, i);
    if (unicode::isLetterMarkOrNumber(c)) piece.append(f, at, i - at);
    else flush();
  }
  flush();
  return key;
}

namespace {

// The spoken text cut at "och", "og" and "and" between blanks and at commas and ampersands.
std::vector<std::string> spokenPieces(std::string_view spoken) {
  std::vector<std::string> pieces(1);
  for (const auto& word : unicode::splitWhitespace(spoken)) {
    const std::string lower = unicode::lowercased(word);
    if ((lower == "och" || lower == "og" || lower == "and") && !pieces.back().empty()) {
      pieces.emplace_back();
      continue;
    }
    pieces.back() += ' ';
    for (size_t i = 0; i < word.size();) {
      const size_t at = i;
      const char32_t c = unicode::decode(word, i);
      if (c == U',' || c == U'&') pieces.emplace_back();
      else pieces.back().append(word, at, i - at);
    }
  }
  return pieces;
}

bool isEdgeOf(const std::string& key, const std::string& nameKey) {
  if (nameKey.size() <= key.size()) return false;
  return (nameKey.starts_with(key) && nameKey[key.size()] == ' ') ||
         (nameKey.ends_with(key) && nameKey[nameKey.size() - key.size() - 1] == ' ');
}

}  // namespace

std::optional<std::vector<App>> apps(std::string_view spoken, const std::vector<App>& running) {
  std::vector<std::string> keys;
  for (const auto& piece : spokenPieces(spoken))
    if (auto k = nameKey(piece); !k.empty()) keys.push_back(std::move(k));
  if (keys.empty()) return std::nullopt;

  std::vector<std::vector<std::string>> appKeys;
  for (const auto& app : running) {
    auto& ks = appKeys.emplace_back();
    ks.push_back(nameKey(app.name));
    for (const auto& n : app.otherNames) ks.push_back(nameKey(n));
  }
  auto matching = [&](auto&& test) {
    std::vector<const App*> found;
    for (size_t i = 0; i < running.size(); ++i)
      if (std::any_of(appKeys[i].begin(), appKeys[i].end(), test)) found.push_back(&running[i]);
    return found;
  };

  std::vector<App> out;
  for (const auto& key : keys) {
    auto found = matching([&](const std::string& k) { return !k.empty() && k == key; });
    // Only whole leading or trailing words of a name stand for it: "word" is Microsoft Word,
    // "soft" is nothing.
    if (found.empty()) found = matching([&](const std::string& k) { return isEdgeOf(key, k); });
    // Two programs answering to one name: closing either could be the wrong one.
    if (found.size() != 1) return std::nullopt;
    if (std::find(out.begin(), out.end(), *found.front()) == out.end()) out.push_back(*found.front());
  }
  return out;
}

std::string appNameList(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  if (names.size() == 1) return names.front();
  std::string out;
  for (size_t i = 0; i + 1 < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out + " and " + names.back();
}

}  // namespace dorvu::AppQuitter
