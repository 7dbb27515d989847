#include "voiceactions/app_quitter.h"

#include <algorithm>

#include "platform/unicode_text.h"

namespace dorvu::AppQuitter {

const std::set<std::string>& neverQuit() {
  static const std::set<std::string> kNever = {
      "app.dorvu.app", "org.gnome.Nautilus", "nautilus", "pcmanfm", "thunar", "nemo", "caja"};
  return kNever;
}

namespace {

std::string folded(std::string_view s) { return unicode::trimWhitespace(unicode::fold(s)); }

std::vector<std::string> spokenNames(std::string_view spoken) {
  std::vector<std::string> names;
  std::string current;
  auto flush = [&] {
    const std::string n = folded(current);
    if (!n.empty()) names.push_back(n);
    current.clear();
  };
  for (const auto& word : unicode::splitWhitespace(spoken)) {
    std::string piece;
    for (size_t i = 0; i < word.size();) {
      const size_t at = i;
      const char32_t c = unicode::decode(word, i);
      if (c == U',' || c == U'&') {
        current += " " + piece;
        piece.clear();
        flush();
        continue;
      }
      piece.append(word, at, i - at);
    }
    const std::string lower = unicode::lowercased(piece);
    if (lower == "och" || lower == "og" || lower == "and") {
      flush();
      continue;
    }
    current += " " + piece;
  }
  flush();
  // A name's trailing full stop or question mark is dictation, not the name.
  for (auto& n : names)
    n = unicode::trimIf(n, [](char32_t c) { return unicode::isPunctuation(c) || unicode::isWhiteSpace(c); });
  names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
  return names;
}

}  // namespace

std::optional<std::vector<App>> apps(std::string_view spoken, const std::vector<App>& running) {
  const auto names = spokenNames(spoken);
  if (names.empty()) return std::nullopt;
  std::vector<App> out;
  for (const auto& name : names) {
    const App* exact = nullptr;
    std::vector<const App*> partial;
    for (const auto& app : running) {
      std::vector<std::string> all = {app.name};
      all.insert(all.end(), app.otherNames.begin(), app.otherNames.end());
      bool isExact = false, isPartial = false;
      for (const auto& n : all) {
        const std::string f = folded(n);
        if (f.empty()) continue;
        if (f == name) isExact = true;
        else if (f.find(name) != std::string::npos) isPartial = true;
      }
      if (isExact && !exact) exact = &app;
      else if (isExact || isPartial) partial.push_back(&app);
    }
    const App* chosen = exact ? exact : partial.size() == 1 ? partial.front() : nullptr;
    if (!chosen) return std::nullopt;
    if (std::find(out.begin(), out.end(), *chosen) == out.end()) out.push_back(*chosen);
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
