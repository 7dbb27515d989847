/*
 * Decides whether a text needs translating before it is read, and turns the reply into what is
 * read. The fixed list of target languages is the gate: a code outside it is neither loaded, saved
 * nor translated to. needsTranslation() weighs the languages of the plan's pieces against the
 * target, modeFor() picks the mode, and finish() maps the reply to an outcome. Everything is
 * static and keeps no state between calls but constant tables.
 */
#include "readaloud/read_aloud_translator.h"

#include <map>

#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "readaloud/read_aloud_plan.h"
#include "readaloud/setting_keys.h"

namespace dorvu::readaloud {

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::vector<ReadAloudTranslator::TargetLanguage>& ReadAloudTranslator::targetLanguages() {
  static const std::vector<TargetLanguage> list{{"sv", i18ncLazy("Read-aloud language to translate to", "Swedish")},
                                                {"da", i18ncLazy("Read-aloud language to translate to", "Danish")},
                                                {"en", i18ncLazy("Read-aloud language to translate to", "English")},
                                                {"no", i18ncLazy("Read-aloud language to translate to", "Norwegian")}};
  return list;
}

namespace {
bool listed(const std::string& code) {
  for (const auto& t : ReadAloudTranslator::targetLanguages())
    if (t.code == code) return true;
  return false;
}
}  // namespace

std::optional<std::string> ReadAloudTranslator::savedTargetLanguage(const UserDefaults& defaults) {
  const std::string code = defaults.get(settings::kReadAloudTranslateTo);
  // Nothing stored, or a code not on the list, reads as no target, which needsTranslation()
  // answers with false.
  if (!listed(code)) return std::nullopt;
  return code;
}

void ReadAloudTranslator::saveTargetLanguage(UserDefaults& defaults, const std::string& code) {
  defaults.put(settings::kReadAloudTranslateTo, listed(code) ? code : std::string());
}

std::string ReadAloudTranslator::menuTitle(const std::string& code) {
  static const std::map<std::string, std::string> kOwnNames{
      {"sv", "Svenska"}, {"da", "Dansk"}, {"en", "English"}, {"no", "Norsk"}};
  if (auto it = kOwnNames.find(code); it != kOwnNames.end()) return it->second;
  return languageName(code);
}

std::string ReadAloudTranslator::languageName(const std::string& code) {
  for (const auto& t : targetLanguages())
    if (t.code == code) return t.name.str();
  return code;
}

bool ReadAloudTranslator::needsTranslation(const ReadAloudPlan& plan, const std::string& text,
                                           const std::optional<std::string>& target) {
  if (!target || !listed(*target)) return false;
  std::map<std::string, size_t> totals;
  // The same limits as in chunks(), so the pieces weighed are those that would be read. Here "?"
  // is the fallback each time, so an unclear piece does not take over the language before it.
  for (const auto& piece : plan.pieces(text, ReadAloudPlan::kFirstLimit, ReadAloudPlan::kRestLimit))
    totals[plan.language(piece, "?")] += ReadAloudPlan::characters(piece);
  // Unclear pieces have no vote; a text with nothing else is not translated.
  totals.erase("?");
  if (totals.empty()) return false;
  // With 1200 characters of "sv" and 400 of "en", the target "en" gives true and "sv" false. On a
  // tie the code first in alphabetical order wins, as the map is sorted and the comparison is
  // strict.
  auto dominant = totals.begin();
  for (auto it = totals.begin(); it != totals.end(); ++it)
    if (it->second > dominant->second) dominant = it;
  return dominant->first != *target;
}

std::optional<ai::CleanupMode> ReadAloudTranslator::modeFor(const std::string& target) {
  if (target == "sv") return ai::CleanupMode::TranslateToSv;
  if (target == "en") return ai::CleanupMode::TranslateToEn;
  return std::nullopt;
}

ReadAloudTranslator::Outcome ReadAloudTranslator::finish(const Result<std::string>& reply, const std::string& source,
                                                         const std::string& target) {
  if (!reply) return Outcome::asWritten(source, Why::failed);
  std::string trimmed = unicode::trimWhitespace(*reply);
  // An empty reply is not a failure: the source is read with no reason set and no language, so its
  // language is detected.
  if (trimmed.empty()) return Outcome::read(source);
  return Outcome::read(std::move(trimmed), target);
}

}  // namespace dorvu::readaloud
