/*
 * Supplies the texts and the timing of the rewrite example, and draws nothing itself. The texts
 * come from a file table or a built-in one, merged once into a map that lives as long as the
 * program and is looked up by a short table name. The timing is a pure function: seconds and a
 * word count go in, and a frame comes out that can be compared and painted. The remaining
 * functions join these parts into translated lines for the page and for screen readers.
 */
#include "ui/welcome/rewrite_demo.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/interface_text.h"
#include "ui/welcome/meeting_demo_levels.h"

namespace dorvu::ui {

namespace {

// From {"sample": ..., "instruction": ..., "result": ...}; none unless all three are texts of at
// most 400 bytes.
std::optional<RewriteDemoTexts> textsOf(const nlohmann::json& j) {
  constexpr size_t kMaxBytes = 400;
  if (!j.is_object()) return std::nullopt;
  RewriteDemoTexts t;
  for (auto [key, field] :
       {std::pair{"sample", &t.sample}, std::pair{"instruction", &t.instruction}, std::pair{"result", &t.result}}) {
    // The key is tested first because reading an absent key of a const json object with [] is
    // undefined.
    if (!j.contains(key) || !j[key].is_string()) return std::nullopt;
    *field = j[key].get<std::string>();
    // An empty text also rejects the whole table. The size counts bytes, so an "ø" in UTF-8 uses
    // two of the 400.
    if (field->empty() || field->size() > kMaxBytes) return std::nullopt;
  }
  return t;
}

}  // namespace

std::map<std::string, RewriteDemoTexts> RewriteDemoTexts::parseTables(const std::string& contents) {
  constexpr size_t kMaxTables = 8;
  std::map<std::string, RewriteDemoTexts> out;
  // With exceptions turned off, malformed input gives a discarded value. That is no object, so
  // textsOf refuses it and the map stays empty.
  const auto j = nlohmann::json::parse(contents, nullptr, false);
  auto top = textsOf(j);
  if (!top) return out;
  out.emplace("sv", std::move(*top));
  if (!j.contains("languages") || !j["languages"].is_object()) return out;
  for (const auto& [table, texts] : j["languages"].items()) {
    // "sv" is already in the map, so the loop stops at nine entries: "sv" and eight others.
    if (out.size() > kMaxTables) break;
    if (table.empty() || table.size() > 8) continue;
    // emplace keeps an entry that exists, so an "sv" under "languages" cannot displace the
    // top-level one.
    if (auto t = textsOf(texts)) out.emplace(table, std::move(*t));
  }
  return out;
}

std::string RewriteDemoTexts::tableOf(const std::optional<std::string>& language) {
  if (!language) return "sv";
  // Without a separator the search gives npos and the whole code is kept; "nb-NO" becomes "nb" and
  // then "no".
  const std::string primary = language->substr(0, language->find_first_of("-_"));
  if (primary == "sv") return "sv";
  if (primary == "no" || primary == "nb" || primary == "nn") return "no";
  return "en";
}

RewriteDemoTexts RewriteDemoTexts::builtIn(const std::string& table) {
  if (table == "en")
    return {"hey, can we move the meeting to thursday instead, i can't make it on wednesday", "Make it more formal.",
            "Hello, could we move the meeting to Thursday instead? Unfortunately, I am unable to attend on Wednesday."};
  if (table == "no")
    return {"hei, kan vi flytte møtet til torsdag i stedet, jeg rekker ikke onsdag",
            "Gjør det mer formelt og oversett til engelsk.",
            "Hi, could we move the meeting to Thursday instead? I'm unable to attend on Wednesday."};
  return {"hej, kan vi flytta mötet till torsdag istället, jag hinner inte på onsdag",
          "Gör det mer formellt och översätt till engelska.",
          "Hi, could we move the meeting to Thursday instead? I'm unable to attend on Wednesday."};
}

const RewriteDemoTexts& RewriteDemoTexts::shared(const std::optional<std::string>& language) {
  static const std::map<std::string, RewriteDemoTexts> tables = [] {
    std::map<std::string, RewriteDemoTexts> out;
    if (auto contents = readWelcomeAsset(kFileName)) out = parseTables(*contents);
    // Only gaps are filled, so texts from the file win. This also guarantees the three names
    // tableOf can return, and so the at() below finds its entry.
    for (const char* table : {"sv", "no", "en"}) out.try_emplace(table, builtIn(table));
    return out;
  }();
  return tables.at(tableOf(language));
}

std::vector<std::string> RewriteDemoTexts::instructionWords() const {
  std::vector<std::string> words;
  size_t from = 0;
  while (from <= instruction.size()) {
    // With no space left, npos is cut to the text's length, so the last word is taken and from
    // then passes the end. In "a  b" the second space yields an empty piece, which is skipped.
    const size_t space = std::min(instruction.find(' ', from), instruction.size());
    if (space > from) words.push_back(instruction.substr(from, space - from));
    from = space + 1;
  }
  return words;
}

RewriteDemoFrame RewriteDemoFrame::at(double time, int wordCount) {
  RewriteDemoFrame f;
  // Time wraps at twelve seconds, so 21 shows the same picture as 9. An infinite time gives NaN
  // here, caught below.
  double tau = std::fmod(time, kLoopSeconds);
  // A clock set back gives a negative time: the loop's first picture.
  if (!std::isfinite(tau) || tau < 0) tau = 0;
  if (tau >= 2.0) f.selected = 1;
  else if (tau >= 0.8) f.selected = (tau - 0.8) / 1.2;
  f.keysDown = tau >= 2.3 && tau < 2.8;
  if (tau >= 3.0 && tau < 6.2) f.pill = Pill::Recording;
  else if (tau >= 6.2 && tau < 7.4) f.pill = Pill::Rewriting;
  if (tau >= 3.0) {
    // Words appear from 3.2 to 5.8 seconds, rounded up. With four words at 4.6 seconds, 1.4 / 2.6
    // * 4 is 2.15, so three are shown.
    const double said = std::ceil(((tau - 3) - 0.2) / 2.6 * wordCount);
    // Before 3.2 seconds the value is not positive and clamps to 0; after 5.8 it stays at the full
    // count until the loop ends. The inner max keeps the upper bound from falling below the lower,
    // which clamp requires.
    f.saidWords = int(std::clamp(said, 0.0, double(std::max(wordCount, 0))));
  }
  f.replaced = tau >= 7.4;
  if (f.replaced) f.selected = 1;
  return f;
}

size_t RewriteDemoFrame::selectedCharacters(size_t characterCount) const {
  return size_t(std::round(std::clamp(selected, 0.0, 1.0) * double(characterCount)));
}

std::string rewriteHintText(const std::optional<std::string>& shortcut) {
  if (!shortcut) return RewriteStepTexts::offSubtitle.str();
  return i18nc("Good to know card", "Select text, press %1, and dictate how to change it.", *shortcut);
}

std::string saidLine(const std::vector<std::string>& words, int count) {
  std::string line;
  // A count beyond the list shows all the words, and zero or less leaves only the quotation marks.
  for (int i = 0; i < count && i < int(words.size()); ++i) line += (i ? " " : "") + words[size_t(i)];
  return i18nc("Welcome guide: the spoken instruction in quotes", "\u201C%1\u201D", line);
}

std::string rewriteDemoAccessibleText(const RewriteDemoTexts& t) {
  return i18nc("Welcome guide: accessibility", "Example. Selected: %1. You say: %2 Replaced with: %3", t.sample,
               t.instruction, t.result);
}

}  // namespace dorvu::ui
