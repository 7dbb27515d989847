#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/calendar.h"
#include "text/reminder_time_parser.h"
#include "voiceactions/voice_action_matcher.h"

// Whether a dictation that hit a reminder phrase really asks for a reminder. The words of those
// phrases turn up in ordinary prose too: a message to a person ("Kim, remind me to call"), a
// question, a negation, a request to find something out. A hit this refuses is typed as text.
namespace dorvu::ReminderIntent {

struct Vocabulary {
  std::set<std::string> question, secondPerson, negation, ask, lookUp, whether, filler;
  explicit Vocabulary(text::ReminderTimeParser::RuleSet ruleSet);
};

bool shouldRun(const VoiceActionMatcher::Hit& hit, std::string_view dictationLanguage, double now,
               const Calendar& calendar);
// "sv", "no" or "en": from the matched phrase's words, else all the action's phrases, else the
// dictation language.
std::string language(std::string_view phrase, const std::vector<std::string>& allPhrases,
                     std::string_view dictationLanguage);
std::optional<std::string> phraseLanguage(std::string_view phrase);
// The slot text with the link word the phrase swallowed put back ("påminn mig om {text}" and
// "mötet" give "om mötet").
std::string restoringLinkWord(std::string_view text, std::string_view phrase);
bool isAddressedMessage(std::string_view text, std::string_view language, bool strictNames, double now,
                        const Calendar& calendar);
bool looksLikeRequest(std::string_view text, std::string_view language, double now, const Calendar& calendar,
                      bool aboutReminder, bool sentenceStart);
bool isNameList(std::string_view text);

}  // namespace dorvu::ReminderIntent
