#include "voiceactions/voice_actions_page_model.h"

#include <algorithm>

#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "voiceactions/voice_action_matcher.h"

namespace dorvu::VoiceActionsPage {

namespace {

using Kind = VoiceActionTarget::Kind;

bool takesText(const VoiceAction& a) {
  const auto trigger = VoiceActionMatcher::Trigger::of(a.phrase);
  return trigger && trigger->takesText;
}

std::string lowerFirst(const std::string& s) {
  if (s.empty()) return s;
  size_t i = 0;
  unicode::decode(s, i);
  return unicode::lowercased(s.substr(0, i)) + s.substr(i);
}

std::vector<VoiceAction> examplesInOrder(const std::vector<VoiceAction>& actions, const std::string& q) {
  std::vector<VoiceAction> out;
  for (const auto& a : actions)
    if (a.isSeededExample && matches(a, q)) out.push_back(a);
  std::stable_partition(out.begin(), out.end(), [](const VoiceAction& a) {
    const auto targets = a.typedTargets();
    return std::any_of(targets.begin(), targets.end(),
                       [](const VoiceActionTarget& t) { return VoiceActionTarget::usesSpokenText(t.kind); });
  });
  return out;
}

}  // namespace

std::string activeQuery(size_t actionCount, const std::string& search) {
  if (actionCount < kSearchFrom) return {};
  return unicode::trimSpacesTabs(search);
}

bool matches(const VoiceAction& action, const std::string& query) {
  if (query.empty()) return true;
  const std::string q = unicode::lowercased(query);
  for (const auto& p : action.allPhrases())
    if (unicode::lowercased(p).find(q) != std::string::npos) return true;
  for (const auto& t : action.typedTargets())
    if (unicode::lowercased(t.effect(false)).find(q) != std::string::npos) return true;
  return false;
}

std::string cardSummary(const VoiceAction& action, const std::vector<VoiceActionRunner::Problem>& problems) {
  if (problems.size() == 1) return problems.front().message();
  if (problems.size() >= 2)
    return i18ncp("Voice action summary", "%1 target missing", "%1 targets missing",
                  static_cast<std::int64_t>(problems.size()));
  const auto targets = action.typedTargets();
  if (targets.empty()) return i18nc("Voice action summary", "Nothing to open yet");
  const bool text = takesText(action);
  if (targets.size() == 1) {
    const auto& t = targets.front();
    if (t.kind == Kind::Application) return {};
    if (t.kind == Kind::Folder || t.kind == Kind::Url) return t.summary();
    return t.effect(text);
  }
  if (targets.size() == 2)
    return i18nc("Voice action summary: two steps joined", "%1 and %2", targets[0].effect(text),
                 lowerFirst(targets[1].effect(text)));
  const bool onlyOpens = std::all_of(targets.begin(), targets.end(), [](const VoiceActionTarget& t) {
    return t.kind == Kind::Application || t.kind == Kind::Folder || t.kind == Kind::Url;
  });
  const auto count = static_cast<std::int64_t>(targets.size());
  return onlyOpens ? i18ncp("Voice action summary", "Opens %1 thing", "Opens %1 things", count)
                   : i18ncp("Voice action summary", "Does %1 thing", "Does %1 things", count);
}

Card card(const VoiceAction& action, const std::vector<VoiceActionRunner::Problem>& problems) {
  Card c;
  c.id = action.id;
  c.title = action.displayPhrase();
  c.subtitle = cardSummary(action, problems);
  c.subtitleIsProblem = !problems.empty();
  c.enabled = action.enabled;
  c.dimmed = !action.enabled;
  const auto targets = action.typedTargets();
  c.symbol = targets.empty() ? "bolt" : targets.front().symbolName();
  if (!targets.empty() && targets.front().kind == Kind::Application) c.applicationID = targets.front().bundleID;
  c.help = i18nc("Voice action tooltip", "Say \"%1\"", c.title);
  if (!action.aliases.empty()) {
    std::string also;
    for (const auto& a : action.aliases) also += (also.empty() ? "" : ", ") + a;
    c.help += " \u00B7 " + i18nc("Voice action tooltip: lists other phrases", "also: %1", also);
  }
  if (action.useCount > 0)
    c.help += " \u00B7 " + i18nc("Voice action tooltip: how many times it ran", "used %1\u00D7", action.useCount);
  c.toggleLabel = i18nc("VoiceOver: voice action switch", "Enable %1", c.title);
  c.toggleMenuTitle =
      action.enabled ? i18nc("Voice action: card menu", "Disable") : i18nc("Voice action: card menu", "Enable");
  return c;
}

std::optional<std::string> closeHint(const std::vector<VoiceAction>& actions,
                                     const std::vector<VoiceAction>& examples) {
  const auto quitter = std::find_if(actions.begin(), actions.end(), [](const VoiceAction& a) {
    const auto targets = a.typedTargets();
    return a.enabled && std::any_of(targets.begin(), targets.end(),
                                    [](const VoiceActionTarget& t) { return t.kind == Kind::QuitNamedApps; });
  });
  if (quitter == actions.end()) return std::nullopt;
  const auto trigger = VoiceActionMatcher::Trigger::of(quitter->phrase);
  if (!trigger) return std::nullopt;
  std::string verb;
  for (const auto& w : trigger->words) verb += (verb.empty() ? "" : " ") + w;
  if (verb.empty()) return std::nullopt;
  for (const auto& e : examples) {
    const auto targets = e.typedTargets();
    if (!targets.empty() && targets.front().kind != Kind::Application && targets.front().kind != Kind::Folder &&
        targets.front().kind != Kind::Url && targets.front().kind != Kind::Shortcut)
      continue;
    if (targets.empty() || targets.front().kind != Kind::Application) return std::nullopt;
    return i18nc("Hint under voice action targets: %1 is a verb and an app name",
                 "Anything above closes the same way: say \u201c%1\u201d. Name two and both close.",
                 verb + " " + targets.front().name);
  }
  return std::nullopt;
}

Content content(const std::vector<VoiceAction>& actions, const std::string& search, const Problems& problems) {
  Content out;
  out.showsSearch = actions.size() >= kSearchFrom;
  out.activeQuery = activeQuery(actions.size(), search);
  out.anyActionUsed = std::any_of(actions.begin(), actions.end(), [](const VoiceAction& a) { return a.useCount > 0; });
  if (actions.empty()) {
    out.empty = true;
    return out;
  }
  auto cardOf = [&problems](const VoiceAction& a) {
    const auto it = problems.find(a.id);
    return card(a, it == problems.end() ? std::vector<VoiceActionRunner::Problem>{} : it->second);
  };
  std::vector<VoiceAction> yours;
  for (const auto& a : actions)
    if (!a.isSeededExample && matches(a, out.activeQuery)) yours.push_back(a);
  const auto examples = examplesInOrder(actions, out.activeQuery);
  if (out.activeQuery.empty() || !yours.empty()) {
    Section s;
    s.title = i18nc("Voice actions: section heading", "YOURS");
    s.note = i18nc("Section note", "Phrases you added. The examples below come with Dorvu.");
    if (!yours.empty()) s.count = int(yours.size());
    for (const auto& a : yours) s.cards.push_back(cardOf(a));
    out.sections.push_back(std::move(s));
  }
  for (auto g : {VoiceActionGroup::Music, VoiceActionGroup::Capture, VoiceActionGroup::AskAnything,
                 VoiceActionGroup::Opening, VoiceActionGroup::Apps}) {
    Section s;
    s.group = g;
    s.title = voiceActionGroupTitle(g);
    s.note = voiceActionGroupBlurb(g);
    for (const auto& e : examples)
      if (voiceActionGroupOf(e.typedTargets()) == g) s.cards.push_back(cardOf(e));
    if (s.cards.empty()) continue;
    s.count = int(s.cards.size());
    if (g == VoiceActionGroup::Opening && out.activeQuery.empty()) s.hint = closeHint(actions, examples);
    out.sections.push_back(std::move(s));
  }
  out.noMatches = !out.activeQuery.empty() && yours.empty() && examples.empty();
  return out;
}

std::string deleteQuestion(const VoiceAction& action) {
  std::string phrase = action.phrase;
  std::replace(phrase.begin(), phrase.end(), '\n', ' ');
  phrase = unicode::trimSpacesTabs(phrase);
  if (unicode::graphemeCount(phrase) > 40) phrase = unicode::prefixCharacters(phrase, 40) + "\u2026";
  return i18nc("Voice action: delete question", "Delete \u201c%1\u201d?", phrase);
}

}  // namespace dorvu::VoiceActionsPage
