/*
 * Judges the words spoken after a reminder phrase by combining word lists per language with the
 * lead, title and due time that ReminderTimeParser finds in them. shouldRun is the way in: it
 * settles the language, refuses text addressed to a person through isAddressedMessage, then gives
 * the slot text with its link word restored to looksLikeRequest. That function is a chain of
 * refusals, and the first that applies ends it. Words are lowercased before they are looked up, so
 * the lists must hold lower-case entries. Nothing is kept between calls except constant lists and
 * one compiled pattern.
 */
#include "voiceactions/reminder_intent.h"

#include <memory>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/unicode_text.h"

namespace dorvu::ReminderIntent {

namespace {

using text::ReminderTimeParser;
using RS = ReminderTimeParser::RuleSet;

const std::set<std::string> kLinkWords = {"om", "på", "att", "å", "at", "to", "about", "that", "of"};
// Lacks the "of" of kLinkWords: a phrase ending in "of" gets nothing put back by
// restoringLinkWord, though "of" is still skipped when the first content word is sought.
const std::set<std::string> kPhraseLinkWords = {"om", "på", "att", "å", "at", "to", "about", "that"};
const std::set<std::string> kEndearments = {
    "älskling", "älsklingen", "gumman",     "gubben",   "vännen", "hjärtat", "sötnos", "mamma",   "pappa",
    "kjære",    "kjæresten",  "vennen",     "elskling", "mor",    "far",     "honey",  "darling", "babe",
    "baby",     "dear",       "sweetheart", "love",     "mum",    "mom",     "dad"};
const std::set<std::string> kNameJoiners = {"och", "og", "and", "&"};
// Kept out of the Vocabulary question sets, because a clause with "när" may still be a request
// when the marker word follows in the title.
const std::set<std::string> kWhenWords = {"när", "når", "when"};
const std::set<std::string> kEnglishRequestLeads = {"to", "about", "that"};

bool isSentenceEnd(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?' || c == U':' || c == U';' || c == U'\u2026';
}

// The word that introduces what to do, by language; Swedish is the fallback. A lead ending in it
// is the strongest sign of a request in the checks below.
std::string marker(RS rs) { return rs == RS::Norwegian ? "å" : rs == RS::English ? "to" : "att"; }

bool in(const std::set<std::string>& set, const std::string& w) { return set.count(w) > 0; }

std::vector<std::string> blankWords(std::string_view text) { return unicode::splitWhitespace(text); }

// Splits on blanks only and tolerates trailing ones: for "om att " the second blank empties
// current, so the answer is last, "att". Without a lead the answer is empty, which equals no
// marker.
std::string lastLeadWord(const ReminderTimeParser::Result& r) {
  if (!r.lead) return {};
  std::string last, current;
  for (char c : *r.lead) {
    if (c == ' ') {
      if (!current.empty()) last = current;
      current.clear();
    } else {
      current += c;
    }
  }
  return current.empty() ? last : current;
}

ReminderTimeParser::Result readDue(std::string_view text, RS rs, double now, const Calendar& calendar) {
  return ReminderTimeParser::parse(text, ReminderTimeParser::languageCode(rs), now, calendar);
}

bool startsUpper(std::string_view s) {
  size_t i = 0;
  return !s.empty() && unicode::isUpper(unicode::decode(s, i));
}

}  // namespace

// The lists overlap on purpose, as each is consulted at a different step: "om" is filler but also
// a whether word. English sets no negation list, and looksLikeRequest reads that list only for the
// other languages.
Vocabulary::Vocabulary(RS rs) {
  switch (rs) {
    case RS::Swedish:
      question = {"vad",    "varför", "hur", "vem",  "vems",     "vilken",
                  "vilket", "vilka",  "var", "vart", "varifrån", "huruvida"};
      secondPerson = {"du", "ni", "dig", "er", "din", "ditt", "dina", "ert", "era", "ers"};
      negation = {"inte", "aldrig", "ej", "icke"};
      ask = {"fråga", "höra"};
      lookUp = {"kolla", "undersöka", "kontrollera", "se"};
      whether = {"om", "ifall", "huruvida", "vad", "vem", "när", "hur", "var", "vilken", "vilket", "vilka", "varför"};
      filler = {"det",   "den",  "detta", "dessa",  "de",   "dem",   "där",   "här",  "sen", "senare",
                "sedan", "igen", "gärna", "bara",   "nu",   "då",    "också", "med",  "på",  "om",
                "att",   "mig",  "honom", "henne",  "oss",  "lite",  "snart", "tack", "ok",  "okej",
                "så",    "sak",  "saken", "grejen", "grej", "eller", "och",   "en",   "ett"};
      break;
    case RS::Norwegian:
      question = {"hva", "hvorfor", "hvordan", "hvem", "hvis", "hvilken", "hvilket", "hvilke", "hvor", "hvorfra"};
      secondPerson = {"du", "dere", "deg", "din", "ditt", "dine"};
      negation = {"ikke", "ikkje", "aldri"};
      ask = {"spørre", "spør", "høre"};
      lookUp = {"sjekke", "finne", "undersøke", "kontrollere", "se"};
      whether = {"om", "hvorvidt", "hva", "hvem", "når", "hvordan", "hvor", "hvilken", "hvilket", "hvilke", "hvorfor"};
      filler = {"det",    "den",   "dette", "disse", "de",   "dem",   "der",  "her", "senere", "etterpå", "igjen",
                "gjerne", "bare",  "nå",    "da",    "også", "med",   "på",   "om",  "å",      "at",      "meg",
                "ham",    "han",   "henne", "oss",   "litt", "snart", "takk", "ok",  "okei",   "så",      "sak",
                "saken",  "greia", "greit", "eller", "og",   "en",    "ei",   "et"};
      break;
    case RS::English:
      question = {"what", "what's", "whats", "why", "how", "who", "whom", "whose", "which", "where", "whether", "if"};
      secondPerson = {"you", "you're", "youre", "your"};
      ask = {"ask"};
      lookUp = {"check", "find", "see", "confirm", "verify"};
      whether = {"if", "whether", "what", "who", "when", "how", "where", "which", "why"};
      filler = {"it",       "that",  "this",  "these", "those", "them",   "him",    "her", "us",
                "me",       "there", "here",  "later", "again", "please", "just",   "now", "then",
                "also",     "about", "to",    "of",    "on",    "soon",   "thanks", "ok",  "okay",
                "sometime", "so",    "thing", "stuff", "or",    "and",    "the",    "a",   "an"};
      break;
  }
}

// The table order decides, not the position in the phrase: a phrase with both "remind" and "mig"
// is "en", since the English row is tried before the Swedish one. Words shared between the
// languages, such as "om", are left out as they would settle nothing.
std::optional<std::string> phraseLanguage(std::string_view phrase) {
  static const std::vector<std::pair<std::string, std::set<std::string>>> kMarkers = {
      {"no", {"meg", "deg", "minn", "husk", "å"}},
      {"en", {"remind", "reminder", "me"}},
      {"sv", {"mig", "mej", "ihåg", "påminn", "påminna", "lägg", "skapa", "sätt"}},
  };
  const auto words = VoiceActionPhrase::lowercasedWords(phrase);
  for (const auto& [code, markers] : kMarkers)
    for (const auto& w : words)
      if (in(markers, w)) return code;
  return std::nullopt;
}

std::string language(std::string_view phrase, const std::vector<std::string>& allPhrases,
                     std::string_view dictationLanguage) {
  if (auto l = phraseLanguage(phrase)) return *l;
  // The matched phrase alone gave no hint, so the action's phrases are read as one text; the same
  // table order applies across all of them.
  std::string joined;
  for (const auto& p : allPhrases) joined += (joined.empty() ? "" : " ") + p;
  if (auto l = phraseLanguage(joined)) return *l;
  return ReminderTimeParser::languageCode(ReminderTimeParser::ruleSet(dictationLanguage));
}

std::string restoringLinkWord(std::string_view text, std::string_view phrase) {
  const auto trigger = VoiceActionMatcher::Trigger::of(phrase);
  if (!trigger || trigger->words.empty()) return std::string(text);
  const std::string& link = trigger->words.back();
  if (!in(kPhraseLinkWords, link)) return std::string(text);
  // A slot that already starts with the link word is left as it is, so "om mötet" does not become
  // "om om mötet". An empty slot becomes the link word and a blank.
  const auto words = VoiceActionPhrase::lowercasedWords(text);
  if (words.empty() || words.front() != link) return link + " " + std::string(text);
  return std::string(text);
}

// Each blank-separated word must start with a capital or be a joiner: "Kim och Lisa" passes, "Ring
// mamma" does not. Empty text passes, so callers must rule it out themselves.
bool isNameList(std::string_view text) {
  for (const auto& w : blankWords(text))
    if (!startsUpper(w) && !in(kNameJoiners, unicode::lowercased(w))) return false;
  return true;
}

bool isAddressedMessage(std::string_view text, std::string_view language, bool strictNames, double now,
                        const Calendar& calendar) {
  // Compiled once, on first use. It takes one to three words of letters, apostrophes, dots or
  // hyphens, then a comma and a non-empty rest, which may span lines. If compiling fails the
  // pointer is null and no text counts as addressed.
  static const std::unique_ptr<icu::RegexPattern> kPattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse{};
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
        u"^([\\p{L}'\u2019.-]+(?:\\s+[\\p{L}'\u2019.-]+){0,2})\\s*,\\s*(.+)$", UREGEX_DOTALL, parse, status));
    return U_SUCCESS(status) ? std::move(p) : nullptr;
  }();
  if (!kPattern) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  std::unique_ptr<icu::RegexMatcher> m(kPattern->matcher(u, status));
  if (U_FAILURE(status) || !m || !m->find(status)) return false;
  std::string name, message;
  m->group(1, status).toUTF8String(name);
  m->group(2, status).toUTF8String(message);
  if (U_FAILURE(status)) return false;

  const RS rs = ReminderTimeParser::ruleSet(language);
  const auto words = VoiceActionPhrase::lowercasedWords(name);
  const Vocabulary vocabulary(rs);
  // An opening link word continues the reminder phrase instead of naming somebody, and a part made
  // of filler alone, such as "Ok" or "Tack", is no name either.
  if (words.empty() || in(kLinkWords, words.front()) || words.front() == marker(rs)) return false;
  if (std::all_of(words.begin(), words.end(), [&](const std::string& w) { return in(vocabulary.filler, w); }))
    return false;
  // With strictNames a capital at the start proves little, so every word has to look like a name:
  // "Ring mamma" fails there but passes without it. Endearments count in lower case, but only as a
  // single word.
  const bool qualifies = (startsUpper(name) && (!strictNames || isNameList(name))) ||
                         (words.size() == 1 && in(kEndearments, words.front()));
  if (!qualifies) return false;
  if (readDue(name, rs, now, calendar).due) return false;  // "I morgon, ..." is a time, not a name
  // A name and a comma are not enough: the rest must itself open like a request, judged by the
  // last word of its lead.
  const std::string lead = lastLeadWord(readDue(message, rs, now, calendar));
  return lead == marker(rs) || lead == "that" || lead == "at";
}

bool looksLikeRequest(std::string_view input, std::string_view language, double now, const Calendar& calendar,
                      bool aboutReminder, bool sentenceStart) {
  const std::string text = unicode::trimWhitespace(input);
  const RS rs = ReminderTimeParser::ruleSet(language);
  const std::string mark = marker(rs);
  const auto result = readDue(text, rs, now, calendar);
  const bool leadEndsWithMarker = lastLeadWord(result) == mark;
  const auto titleWords = VoiceActionPhrase::lowercasedWords(result.title);
  if (titleWords.empty()) return false;
  // The first title word that is not a link word carries the meaning; most refusals below look at
  // it. A title of link words alone names nothing to be reminded of.
  const auto content =
      std::find_if(titleWords.begin(), titleWords.end(), [](const std::string& w) { return !in(kLinkWords, w); });
  if (content == titleWords.end()) return false;
  const Vocabulary v(rs);
  // A word from the ask list is enough by itself, while a look-up word needs a whether word after
  // the title's first word: "kolla om mötet blir av" is asking, "kolla posten" is not.
  const bool asking = in(v.ask, *content) ||
                      (in(v.lookUp, *content) && std::any_of(titleWords.begin() + 1, titleWords.end(),
                                                             [&](const std::string& w) { return in(v.whether, w); }));
  // A closing question mark is accepted only for a request to ask or find out something whose lead
  // ends in the marker; other questions are typed as text.
  if (text.ends_with("?") && (!asking || !leadEndsWithMarker)) return false;
  if (in(v.question, *content)) return false;

  // Words in lower case, and capitalised ones only where a sentence starts: a name inside a
  // sentence says nothing about who is asked.
  std::vector<std::string> kept;
  for (const auto& [s, e] : VoiceActionPhrase::wordRanges(text)) {
    const std::string_view run = std::string_view(text).substr(s, e - s);
    const std::string lower = unicode::lowercased(run);
    bool keep = lower == run;
    if (!keep) {
      // Finds the last character before the word that is not white space. In "möte med Er" that is
      // "d", so "Er" is dropped as a possible name; after a full stop it would be kept. At the
      // very start the caller's sentenceStart decides.
      std::optional<char32_t> before;
      for (size_t i = 0; i < s;) {
        const char32_t c = unicode::decode(text, i);
        if (!unicode::isWhiteSpace(c)) before = c;
      }
      keep = before ? isSentenceEnd(*before) : sentenceStart;
    }
    if (keep) kept.push_back(lower);
  }
  // English refuses only when the first content word addresses somebody, so "to send you the file"
  // can pass. In the other languages one kept second-person word anywhere refuses.
  if (rs == RS::English) {
    if (in(v.secondPerson, *content)) return false;
  } else {
    const auto firstKept =
        std::find_if(kept.begin(), kept.end(), [](const std::string& w) { return !in(kLinkWords, w); });
    if (firstKept != kept.end() && in(v.secondPerson, *firstKept)) return false;
    // A negation is refused only without a lead: with one, "att inte glömma" can still be
    // something to be reminded of.
    if (!result.lead && in(v.negation, *content)) return false;
    if (std::any_of(kept.begin(), kept.end(), [&](const std::string& w) { return in(v.secondPerson, w); }))
      return false;
  }
  // "När jag kommer hem" alone is a time clause without a task; the marker somewhere in the title
  // shows that a task comes with it.
  if (in(kWhenWords, *content) && std::find(titleWords.begin(), titleWords.end(), mark) == titleWords.end())
    return false;
  // After a phrase such as "påminnelse om" a bare topic is not enough, and the lead has to end in
  // the marker. Norwegian also accepts "at".
  if (aboutReminder) {
    const std::string lead = lastLeadWord(result);
    if (lead != mark && !(rs == RS::Norwegian && lead == "at")) return false;
  }
  if (std::all_of(titleWords.begin(), titleWords.end(), [&](const std::string& w) { return in(v.filler, w); }))
    return false;
  // The whole lead is compared here, not just its last word. English text with neither such a lead
  // nor a due time is refused.
  if (rs == RS::English) return (result.lead && in(kEnglishRequestLeads, *result.lead)) || result.due.has_value();
  return true;
}

bool shouldRun(const VoiceActionMatcher::Hit& hit, std::string_view dictationLanguage, double now,
               const Calendar& calendar) {
  // Only an action whose single target is a reminder is judged; an action with several targets, or
  // a hit without slot text, runs unchecked.
  const auto targets = hit.action.typedTargets();
  if (targets.size() != 1 || targets.front().kind != VoiceActionTarget::Kind::Reminder) return true;
  if (!hit.slotText) return true;
  const auto trigger = VoiceActionMatcher::Trigger::of(hit.matchedPhrase);
  const std::vector<std::string> words = trigger ? trigger->words : std::vector<std::string>{};
  const bool aboutReminder = !words.empty() && words.back() == "om" &&
                             std::any_of(words.begin(), words.end(),
                                         [](const std::string& w) { return w == "påminnelse" || w == "reminder"; });
  const std::string lang = language(hit.matchedPhrase, hit.action.allPhrases(), dictationLanguage);
  bool sentenceStart = false;
  if (hit.punctuationAfterPhrase) {
    size_t i = 0;
    sentenceStart = isSentenceEnd(unicode::decode(*hit.punctuationAfterPhrase, i));
  }
  const std::string last = words.empty() ? std::string() : words.back();
  // A comma right after the phrase suggests that a name follows, so the address check runs
  // whatever the phrase's last word and with loose names. Otherwise a phrase ending in a link word
  // skips it, and a sentence start demands strict names.
  if (hit.punctuationAfterPhrase == std::optional<std::string>(",")) {
    if (isAddressedMessage(*hit.slotText, lang, false, now, calendar)) return false;
  } else if (!in(kLinkWords, last) && isAddressedMessage(*hit.slotText, lang, sentenceStart, now, calendar)) {
    return false;
  }
  // The link word is restored only now: put in front earlier, it would make isAddressedMessage
  // reject every name.
  return looksLikeRequest(restoringLinkWord(*hit.slotText, hit.matchedPhrase), lang, now, calendar, aboutReminder,
                          sentenceStart);
}

}  // namespace dorvu::ReminderIntent
