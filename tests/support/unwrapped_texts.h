#pragma once

// What a pseudo-localised run reads: with the test catalogue of scripts/pseudo-catalogue every text
// that went through the catalogue shows inside ⟦…⟧, so whatever a view shows outside the brackets
// either is kept as it is in every language (the list below, each line with its reason), is the
// user's own words (the run's sample data), or is a text that never reached the catalogue.
// No Qt: the accessibility-bus walk of the running program reads texts with it too.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace dorvu::test {

struct ShownText {
  std::string where;  // the widget path, and what of it holds the text
  std::string text;
};

}  // namespace dorvu::test

namespace dorvu::test::pseudo {

inline constexpr std::string_view kOpen = "\u27e6";   // ⟦
inline constexpr std::string_view kClose = "\u27e7";  // ⟧

// The parts of `shown` outside every ⟦…⟧, in order; nested brackets (a wrapped text put into a
// wrapped sentence) count as one. A text cut short with "…" may have lost its closing bracket, so
// the rest of it counts as inside; one cut at its start may have lost its opening bracket, so what
// stands before a closing bracket that has none counts as inside too.
inline std::vector<std::string> outsideBrackets(std::string_view shown) {
  std::vector<std::string> parts;
  std::string current;
  int depth = 0;
  for (size_t i = 0; i < shown.size();) {
    if (shown.substr(i, kOpen.size()) == kOpen) {
      if (depth == 0 && !current.empty()) parts.push_back(std::move(current));
      current.clear();
      ++depth;
      i += kOpen.size();
    } else if (shown.substr(i, kClose.size()) == kClose) {
      if (depth > 0) --depth;
      else current.clear();
      i += kClose.size();
    } else {
      if (depth == 0) current += shown[i];
      ++i;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

// The code points of UTF-8 text; a broken sequence reads as U+FFFD.
inline std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || i + size_t(length) > s.size()) {
      out.push_back(0xfffd);
      ++i;
      continue;
    }
    char32_t cp = length == 1 ? c : c & (0x7f >> length);
    for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3f);
    out.push_back(cp);
    i += size_t(length);
  }
  return out;
}

inline std::string utf8(const std::vector<char32_t>& cps) {
  std::string out;
  for (char32_t cp : cps) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xc0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += char(0xe0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3f));
      out += char(0x80 | (cp & 0x3f));
    } else {
      out += char(0xf0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3f));
      out += char(0x80 | ((cp >> 6) & 0x3f));
      out += char(0x80 | (cp & 0x3f));
    }
  }
  return out;
}

// Letters of the scripts our texts and the sample data are written in.
inline bool isLetter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0x24f && c != 0xd7 && c != 0xf7) ||
         (c >= 0x370 && c <= 0x52f);
}
inline bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }

// A part without the blanks, punctuation and symbols around its words.
inline std::string trimmed(std::string_view part) {
  auto cps = codePoints(part);
  auto keep = [](char32_t c) { return isLetter(c) || isDigit(c); };
  const auto first = std::find_if(cps.begin(), cps.end(), keep);
  const auto last = std::find_if(cps.rbegin(), cps.rend(), keep).base();
  if (first >= last) return {};
  return utf8(std::vector<char32_t>(first, last));
}

// The words of a part: its runs of letters.
inline std::vector<std::string> words(std::string_view part) {
  std::vector<std::string> out;
  std::vector<char32_t> word;
  for (char32_t c : codePoints(part)) {
    if (isLetter(c)) {
      word.push_back(c);
    } else if (!word.empty()) {
      out.push_back(utf8(word));
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(utf8(word));
  return out;
}

// A text the interface shows as it is in every language, and why.
struct Kept {
  std::string_view text;  // the whole part, or a regular expression (ECMAScript) it must match whole
  bool pattern;
  std::string_view reason;
};

// The texts kept as they are. Reviewed: each line names where its rule comes from.
inline constexpr Kept kKeptAsTheyAre[] = {
    {"Dorvu", false, "the program's name, the same in every language"},
    {"Sonvexa", false, "the speech package's name, the same in every language"},
    {"Fn", false, "the Fn key's legend, which no keyboard translates"},
    {"What's Coming\u2026", false, "the roadmap's menu item and Help heading, kept in English in every language"},
    {"See what's planned and what just shipped.", false, "the roadmap item's tooltip, kept in English with it"},
    // Names of products and of the machine's parts, which no language translates.
    {"Kokoro", false, "the read-aloud voice engine's name"},
    {"eSpeak NG", false, "the system voice engine's name"},
    {"ElevenLabs", false, "the cloud voice service's name"},
    {R"(Qwen[0-9.]* [0-9.]+B)", true, "the notes model's name and size in parameters"},
    {"(AMD|Intel)( [A-Za-z0-9]+)*", true, "the processor's name as the machine reports it"},
    {"(iCloud Drive|Google Drive|OneDrive|SharePoint|Dropbox|Box)( \u00b7 .+)?", true,
     "a cloud folder's label: the service's name and the account its folder is named after on disk"},
};

// The program's own tables whose every entry shows as it is written: each walk reads the table and
// adds its entries (UnwrappedTexts::addName) with the rule's reason.
inline constexpr std::string_view kLanguageNames =
    "a language's own name in the language lists (a LanguageOption's label), the same in every interface";
inline constexpr std::string_view kModePresetDescriptions =
    "a mode preset's description, in the language the preset is chosen in, not the interface's";
inline constexpr std::string_view kSpokenPhrases =
    "a voice command's spoken phrase, in the dictation language it is said in, not the interface's";
inline constexpr std::string_view kModelNames =
    "a speech model's name (the Danish model's short name is the word \"Danish\", which is translated)";
inline constexpr std::string_view kProjectColourNames =
    "a project colour's name (\"Blue\", \"Amber\"), its case name, which is not translated";
inline constexpr std::string_view kSymbolGlyphs =
    "a symbol's glyph, drawn as a picture (a letter of another script stands for an ear, \"A\" for a text mode)";
inline constexpr std::string_view kReleaseNotes =
    "the release notes, written in each language on their own (CHANGELOG.md, CHANGELOG.sv.md)";

// A key or a key combination as a shortcut field writes it ("Ctrl+1 – Ctrl+9", "Shift + Super + D",
// "Super K", "F5", "Right Ctrl"): key names are the keyboard's, not the catalogue's. A lone named key ("Home",
// "End") is no combination: it could be an unmarked word, so it stays listed.
inline bool isKeyCombination(const std::string& core) {
  static const std::regex combination([] {
    const std::string modifier = "(Ctrl|Control|Alt|AltGr|Shift|Super|Meta|Fn|Right Ctrl|Left Ctrl)";
    const std::string key =
        "([A-Z0-9]|F[0-9]{1,2}|Space|Tab|Return|Enter|Esc|Escape|Backspace|Delete|Del|Insert|Home|End|PgUp|PgDown|"
        "Up|Down|Left|Right|" +
        modifier + ")";
    // A key of a side ("Right Ctrl") is a key on its own; so is a function key.
    // The shortcut fields' chips join the keys with a blank ("Super K").
    const std::string one =
        "((" + modifier + "( ?\\+ ?| ))+" + key + "|F[0-9]{1,2}|(Right|Left) (Ctrl|Alt|Shift|Super))";
    return "^" + one + "( ?(\u2013|-) ?" + one + ")?$";
  }());
  // The chips space their keys with wide or narrow blanks.
  auto cps = codePoints(core);
  for (char32_t& c : cps)
    if (c == 0xa0 || (c >= 0x2000 && c <= 0x200a) || c == 0x202f) c = ' ';
  return std::regex_match(utf8(cps), combination);
}

// Words of dates and times as the locale formats them, Swedish and English (a figure the Parts
// format in the user's own locale keeps it): the catalogue has none of them.
inline const std::set<std::string>& dateWords() {
  static const std::set<std::string> all = [] {
    std::set<std::string> s;
    for (const char* w :
         {"januari",  "februari", "mars",     "april",  "maj",    "juni",   "juli",    "augusti", "september",
          "oktober",  "november", "december", "jan",    "feb",    "apr",    "aug",     "sep",     "sept",
          "okt",      "nov",      "dec",      "måndag", "tisdag", "onsdag", "torsdag", "fredag",  "lördag",
          "söndag",   "mån",      "tis",      "ons",    "tors",   "tor",    "fre",     "lör",     "sön",
          "January",  "February", "March",    "April",  "May",    "June",   "July",    "August",  "September",
          "October",  "November", "December", "Jan",    "Feb",    "Mar",    "Apr",     "Jun",     "Jul",
          "Aug",      "Sep",      "Sept",     "Oct",    "Nov",    "Dec",    "Monday",  "Tuesday", "Wednesday",
          "Thursday", "Friday",   "Saturday", "Sunday", "Mon",    "Tue",    "Wed",     "Thu",     "Fri",
          "Sat",      "Sun",      "AM",       "PM",     "am",     "pm",     "fm",      "em"}) {
      s.insert(w);
    }
    return s;
  }();
  return all;
}

// Decides, for each text a run shows, which parts of it never went through the catalogue.
class UnwrappedTexts {
 public:
  UnwrappedTexts() {
    for (const Kept& k : kKeptAsTheyAre)
      if (!k.pattern) addKnown(std::string(k.text));
  }

  // A text of the user's own (a title, a name, a transcript's words): shown anywhere, whole, cut
  // from a longer one, or put into a sentence with others, it is no text of the interface.
  void addUserText(std::string text) {
    if (trimmed(text).empty()) return;
    if (!m_user.insert(text).second) return;
    m_userPoints.push_back(codePoints(text));
    // A single word of the user's ("you", a transcript's word) could hide the interface's own words
    // when taken out of a sentence: only a name ("Jonas", "Vallbro") or a longer text is.
    const auto ws = words(text);
    if (ws.size() >= 2 || (ws.size() == 1 && looksLikeAName(ws.front()))) addKnown(text);
  }
  // A text of the user's that a view may also show line by line: meeting notes show each heading
  // on its own ("## Decisions") and an action line field by field ("task – owner – due"), so a
  // single word of them (the owner "Others") is the notes' own.
  void addUserTextShownInPieces(const std::string& text) {
    addUserText(text);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (const auto heading = line.find_first_not_of('#'); heading > 0 && heading != std::string::npos) {
        addUserText(trimmedBlanks(line.substr(heading)));
        continue;
      }
      static constexpr std::string_view kField = " \u2013 ";
      if (line.find(kField) == std::string::npos) continue;
      for (size_t from = 0; from <= line.size();) {
        const size_t at = std::min(line.find(kField, from), line.size());
        addUserText(trimmedBlanks(line.substr(from, at - from)));
        from = at + kField.size();
      }
    }
  }
  // A name the program's own tables give, kept as it is in every language, with the rule's reason.
  void addName(std::string name, std::string reason) {
    if (trimmed(name).empty()) return;
    addKnown(name);
    m_names.emplace_back(std::move(name), std::move(reason));
  }

  // The parts of `shown` that are neither wrapped nor kept; empty when the text is whole.
  std::vector<std::string> unwrapped(std::string_view shown) const {
    std::vector<std::string> out;
    for (const std::string& part : outsideBrackets(shown)) {
      if (isWhole(part)) continue;
      // What is left once the user's words and the kept names are taken out, each where it stands
      // as whole words ("Veckomöte Vallbro, 14:05 · 20 min" leaves ", 14:05 · 20 min").
      const std::string rest = utf8(withoutKnown(codePoints(part)));
      if (isWhole(rest)) continue;
      // A row put together from pieces ("task  owner · due"): each piece on its own.
      for (const std::string& piece : piecesOf(rest))
        if (!isWhole(piece)) out.push_back(trimmed(piece));
    }
    return out;
  }

 private:
  // The key of a combination whose modifiers went through the catalogue ("⟦Ctrl⟧ + ⟦Alt⟧ + S"
  // leaves " + S"): a letter, a digit or a function key joined on with "+".
  static bool isJoinedKey(const std::string& part) {
    static const std::regex joined(R"(^\s*\+\s*([A-Z0-9]|F[0-9]{1,2})\s*$)");
    return std::regex_match(part, joined);
  }

  // The pieces between the separators a composed row uses: " · ", " – ", a double blank, a line.
  static std::vector<std::string> piecesOf(const std::string& text) {
    static const std::regex separator("\u00b7|\u2013|\u2014|  +|\n");
    std::vector<std::string> out;
    for (std::sregex_token_iterator it(text.begin(), text.end(), separator, -1), end; it != end; ++it)
      if (!trimmed(it->str()).empty()) out.push_back(it->str());
    return out;
  }

  bool isWhole(const std::string& part) const {
    const std::string core = trimmed(part);
    if (core.empty() || words(core).empty()) return true;  // numbers, times, symbols, punctuation
    return isPath(part) || isDate(core) || isKeyCombination(core) || isJoinedKey(part) || isKept(core) ||
           isUsers(core) || isName(core);
  }

  void addKnown(const std::string& text) {
    auto cps = codePoints(trimmedBlanks(text));
    if (cps.empty()) return;
    m_known.push_back(std::move(cps));
    // Longest first, so that a long text goes whole before a shorter one inside it.
    std::stable_sort(m_known.begin(), m_known.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  }
  std::vector<char32_t> withoutKnown(std::vector<char32_t> s) const {
    for (const auto& known : m_known) {
      for (size_t at = 0; at + known.size() <= s.size(); ++at)
        if (std::equal(known.begin(), known.end(), s.begin() + long(at)) && boundedAt(s, at, known.size())) {
          // A blank in its place, so that the words on either side stay apart.
          s.erase(s.begin() + long(at), s.begin() + long(at + known.size()));
          s.insert(s.begin() + long(at), U' ');
        }
    }
    return s;
  }
  // Whole words: no letter or digit runs on across either end of the match.
  static bool boundedAt(const std::vector<char32_t>& s, size_t at, size_t length) {
    auto inWord = [](char32_t c) { return isLetter(c) || isDigit(c); };
    const bool before = at > 0 && inWord(s[at - 1]) && inWord(s[at]);
    const bool after = at + length < s.size() && inWord(s[at + length - 1]) && inWord(s[at + length]);
    return !before && !after;
  }

  // A file's name or path, which stays as it is: one word with a slash in it, or a name with its
  // extension.
  static bool isPath(std::string_view part) {
    const std::string whole = trimmedBlanks(part);
    if (whole.empty() || whole.find(' ') != std::string::npos) return false;
    return whole.find('/') != std::string::npos ||
           std::regex_match(whole, std::regex(R"([^.]+\.(wav|m4a|mp3|mp4|mkv|mov|txt|md|srt|vtt|json|gguf|bin))"));
  }
  static std::string trimmedBlanks(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(" \t\n") - first + 1));
  }
  static bool isDate(const std::string& core) {
    const auto ws = words(core);
    return std::all_of(ws.begin(), ws.end(), [](const std::string& w) { return dateWords().count(w) != 0; });
  }
  static bool isKept(const std::string& core) {
    for (const Kept& k : kKeptAsTheyAre) {
      if (!k.pattern && core == trimmed(k.text)) return true;
      if (k.pattern && std::regex_match(core, std::regex(std::string(k.text)))) return true;
    }
    return false;
  }
  static bool looksLikeAName(const std::string& word) {
    const auto cps = codePoints(word);
    return cps.size() >= 4 && ((cps[0] >= 'A' && cps[0] <= 'Z') || cps[0] == U'Å' || cps[0] == U'Ä' || cps[0] == U'Ö');
  }

  // A user's text, or a piece of one cut from it at word edges (a snippet, a line of a transcript)
  // of two words or more: a single word of it may be the interface's too.
  bool isUsers(const std::string& core) const {
    if (m_user.count(core)) return true;
    if (words(core).size() < 2) return false;
    const auto piece = codePoints(core);
    return std::any_of(m_userPoints.begin(), m_userPoints.end(), [&](const std::vector<char32_t>& text) {
      for (auto at = std::search(text.begin(), text.end(), piece.begin(), piece.end()); at != text.end();
           at = std::search(at + 1, text.end(), piece.begin(), piece.end()))
        if (boundedAt(text, size_t(at - text.begin()), piece.size())) return true;
      return false;
    });
  }
  bool isName(const std::string& core) const {
    return std::any_of(m_names.begin(), m_names.end(), [&](const auto& n) { return trimmed(n.first) == core; });
  }

  std::set<std::string> m_user;
  std::vector<std::vector<char32_t>> m_userPoints;
  std::vector<std::pair<std::string, std::string>> m_names;
  std::vector<std::vector<char32_t>> m_known;  // the user's texts and the names, longest first
};

// A shown text with the parts of it that never went through the catalogue.
struct Unwrapped {
  ShownText shown;
  std::vector<std::string> parts;
};

inline std::vector<Unwrapped> unwrappedOf(const UnwrappedTexts& check, const std::vector<ShownText>& texts) {
  std::vector<Unwrapped> out;
  for (const ShownText& t : texts)
    if (auto parts = check.unwrapped(t.text); !parts.empty()) out.push_back({t, std::move(parts)});
  return out;
}

// One line a text: where it stands, the text, and its unwrapped parts.
inline std::string listing(const std::vector<Unwrapped>& found) {
  std::string out;
  for (const Unwrapped& u : found) {
    out += u.shown.where + "\n    \"" + u.shown.text + "\"\n    unwrapped:";
    for (const auto& p : u.parts) out += " \"" + p + "\"";
    out += "\n";
  }
  return out;
}

// While the texts of the tree are still being marked the tests may only list what they find:
// DORVU_UNWRAPPED_TEXTS=list. DORVU_UNWRAPPED_TEXTS_FILE=<file> adds each finding to the file as a
// line "<run>\t<where>\t<text>\t<its unwrapped parts, each after a \x1f>", for a report by folder.
inline bool onlyListing() {
  const char* v = std::getenv("DORVU_UNWRAPPED_TEXTS");
  return v && std::string_view(v) == "list";
}
inline void keep(const std::string& run, const std::vector<Unwrapped>& found) {
  const char* file = std::getenv("DORVU_UNWRAPPED_TEXTS_FILE");
  if (!file || !*file) return;
  std::ofstream out(file, std::ios::app);
  auto flat = [](std::string s) {
    std::replace(s.begin(), s.end(), '\n', ' ');
    std::replace(s.begin(), s.end(), '\t', ' ');
    return s;
  };
  for (const Unwrapped& u : found) {
    out << run << '\t' << flat(u.shown.where) << '\t' << flat(u.shown.text) << '\t';
    for (const std::string& part : u.parts) out << '\x1f' << flat(part);
    out << '\n';
  }
}

}  // namespace dorvu::test::pseudo
