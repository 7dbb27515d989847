/*
 * Keeps the user's voice commands: reads them from the user defaults, writes every change back,
 * and fills the list with built-in commands and app examples in the user's languages. All work
 * goes through m_actions, and save() stores the whole list and then calls the observers. Phrases
 * are compared as triggers, meaning lower-cased words plus whether spoken text follows, so that
 * two commands do not listen for the same words. Separate records in the defaults remember what
 * was seeded, offered or switched by hand, so that automatic steps respect the user's choices. On
 * an empty store the app examples must be seeded before the built-ins, because they are added only
 * to an empty list.
 */
#include "storage/voice_action_store.h"

#include <algorithm>

#include "platform/json_depth.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/record_values.h"
#include "storage/setting_keys.h"
#include "storage/spoken_languages.h"

namespace dorvu {

namespace {

// Marks where the rest of the spoken words go. VoiceTrigger::of accepts it only at the end of a
// phrase.
constexpr std::string_view kSlot = "{text}";

struct BuiltIn {
  // Recorded in the defaults, so a renamed key counts as not offered before. It must not hold a
  // dot, because the part after a dot is read as a table name.
  const char* key;
  const char* type;     // the target's "type"
  const char* command;  // Spotify's command, or null
  // Swedish, Norwegian, English: phrase first, then aliases.
  std::vector<std::string> sv, no, en;
};

// The order of rows matters, see kAlwaysOffered. The first phrase of each column also identifies
// the stored command when new aliases are handed out, so changing it cuts commands already stored
// off from later aliases. A column must not be empty, since its first entry is read without a
// check.
const std::vector<BuiltIn>& builtInTable() {
  static const std::vector<BuiltIn> table = {
      {"note",
       "dorvuNote",
       nullptr,
       {"anteckna {text}", "notera {text}"},
       {"ta et notat {text}", "noter ned {text}"},
       {"take a note {text}", "make a note {text}"}},
      {"showNotes",
       "dorvuNote",
       nullptr,
       {"visa mina anteckningar", "visa anteckningarna"},
       {"vis notatene mine", "vis mine notater"},
       {"show my notes", "show notes"}},
      {"search",
       "webSearch",
       nullptr,
       {"sök efter {text}", "sök på {text}", "googla {text}"},
       {"søk etter {text}", "søk på {text}"},
       {"search for {text}", "search the web for {text}"}},
      {"claude",
       "askClaude",
       nullptr,
       {"fråga claude {text}", "fråga clod {text}", "fråga klod {text}"},
       {"spør claude {text}", "spør clod {text}"},
       {"ask claude {text}", "ask clod {text}"}},
      {"chatgpt",
       "askChatGPT",
       nullptr,
       {"fråga chatgpt {text}", "fråga chat gpt {text}", "fråga chatt gpt {text}", "fråga chattgpt {text}",
        "fråga gpt {text}"},
       {"spør chatgpt {text}", "spør chat gpt {text}", "spør gpt {text}"},
       {"ask chatgpt {text}", "ask chat gpt {text}", "ask gpt {text}"}},
      {"reminder",
       "reminder",
       nullptr,
       {"påminn mig {text}", "påminn mig om {text}", "påminna mig {text}", "påminn mej {text}",
        "lägg en påminnelse om {text}", "lägg in en påminnelse om {text}", "lägg till en påminnelse om {text}",
        "skapa en påminnelse om {text}", "sätt en påminnelse om {text}", "se till att jag kommer ihåg {text}"},
       {"påminn meg {text}", "påminn meg om {text}", "minn meg på {text}", "minn meg om {text}",
        "lag en påminnelse om {text}"},
       {"remind me {text}"}},
      {"quitApps",
       "quitNamedApps",
       nullptr,
       {"stäng {text}", "avsluta {text}", "stäng ner {text}"},
       {"lukk {text}", "avslutt {text}"},
       {"quit {text}", "close {text}"}},
      {"spotifyPause",
       "spotify",
       "pause",
       {"pausa musiken", "pausa spotify", "pausa låten", "pausa musik", "pausa", "stoppa musiken", "stäng av musiken"},
       {"pause musikken", "pause spotify", "pause musikk", "stopp musikken"},
       {"pause the music", "pause spotify", "pause music", "stop the music"}},
      {"spotifyResume",
       "spotify",
       "resume",
       {"spela musiken", "fortsätt spela", "starta musiken", "spela musik", "starta musik", "spela", "starta spotify",
        "sätt på musiken", "sätt på musik"},
       {"spill musikken", "fortsett å spille", "spill musikk", "spill", "start musikken", "start spotify"},
       {"play the music", "resume the music", "play music", "play some music", "start the music", "resume spotify"}},
      {"spotifyNext",
       "spotify",
       "next",
       {"nästa låt", "nästa låten", "hoppa över låten", "nästa spår", "byt låt", "skippa låten"},
       {"neste sang", "neste låt", "neste spor", "bytt sang"},
       {"next song", "next track", "skip this song", "skip song"}},
      {"spotifyPrevious",
       "spotify",
       "previous",
       {"föregående låt", "förra låten", "förra låt", "förra spåret", "spela förra låten"},
       {"forrige sang", "forrige låt", "forrige spor"},
       {"previous song", "previous track", "last song"}},
      {"spotifyNowPlaying",
       "spotify",
       "nowPlaying",
       {"vad spelas", "vad spelas nu", "nuvarande låt", "vad heter låten", "vilken låt är det här", "vilken låt är det",
        "vad är det här för låt", "vad är det för låt", "vilken låt spelas", "vad är det som spelas", "vem sjunger",
        "vad lyssnar jag på"},
       {"hva spilles", "hva spilles nå", "hvilken sang er dette", "hva heter sangen", "nåværende sang"},
       {"what's playing", "what is playing", "what song is this", "current song", "what's this song",
        "what am i listening to"}},
  };
  return table;
}

// The app examples: bundle identifier, name, then Swedish, Norwegian and English with the phrase
// first and its aliases after it.
struct AppSeed {
  // Passed to the installed check and stored in the action's target.
  const char* bundleID;
  const char* name;
  std::vector<std::string> sv, no, en;
};

// The start-of-day example looks up the calendar and the two mail apps in these rows by
// identifier, so those must keep matching the strings used there.
const std::vector<AppSeed>& appSeeds() {
  static const std::vector<AppSeed> table = {
      {"com.apple.iCal",
       "Calendar",
       {"öppna kalendern", "öppna kalender"},
       {"åpne kalenderen", "åpne kalender"},
       {"open calendar", "open the calendar"}},
      {"com.apple.Notes",
       "Notes",
       {"öppna anteckningar", "öppna anteckningarna"},
       {"åpne notater", "åpne notatene"},
       {"open notes", "open the notes"}},
      {"com.apple.reminders",
       "Reminders",
       {"öppna påminnelser", "öppna påminnelserna"},
       {"åpne påminnelser", "åpne påminnelsene"},
       {"open reminders", "open the reminders"}},
      {"com.apple.mail",
       "Mail",
       {"öppna mail", "öppna mejl", "öppna e-post", "öppna posten"},
       {"åpne mail", "åpne e-post", "åpne posten"},
       {"open mail", "open email"}},
      {"com.microsoft.Outlook",
       "Microsoft Outlook",
       {"öppna outlook", "öppna utlook"},
       {"åpne outlook", "åpne utlook"},
       {"open outlook"}},
      {"com.apple.clock",
       "Clock",
       {"öppna klockan", "öppna klocka"},
       {"åpne klokken", "åpne klokka"},
       {"open clock", "open the clock"}},
      {"com.apple.weather",
       "Weather",
       {"öppna vädret", "öppna väder"},
       {"åpne været", "åpne vær"},
       {"open weather", "open the weather"}},
      {"com.apple.Maps",
       "Maps",
       {"öppna kartor", "öppna kartan"},
       {"åpne kart", "åpne kartet"},
       {"open maps", "open the map"}},
      {"com.apple.Music",
       "Music",
       {"öppna musik", "öppna musiken"},
       {"åpne musikk", "åpne musikken"},
       {"open music", "open the music"}},
      {"com.spotify.client",
       "Spotify",
       {"öppna spotify", "öppna spotifaj", "starta spotify"},
       {"åpne spotify", "åpne spotifai", "start spotify"},
       {"open spotify", "play spotify"}},
      {"com.apple.MobileSMS",
       "Messages",
       {"öppna meddelanden", "öppna meddelandena"},
       {"åpne meldinger", "åpne meldingene"},
       {"open messages", "open the messages"}},
      {"com.apple.systempreferences",
       "System Settings",
       {"öppna systeminställningar", "öppna inställningar"},
       {"åpne systeminnstillinger", "åpne innstillinger"},
       {"open system settings", "open settings"}},
  };
  return table;
}

// Must equal the identifier of the calendar row above, or no start-of-day example is made.
constexpr const char* kCalendarID = "com.apple.iCal";

// A table name other than "sv" or "no" gives English.
const std::vector<std::string>& seedColumn(const AppSeed& s, const std::string& table) {
  if (table == "sv") return s.sv;
  if (table == "no") return s.no;
  return s.en;
}

// The start-of-day example's phrase and alias in one table.
const std::vector<std::string>& startOfDayPhrases(const std::string& table) {
  static const std::vector<std::string> sv = {"starta dagen", "starta min dag"}, no = {"start dagen", "start min dag"},
                                        en = {"start my day", "start the day"};
  return table == "sv" ? sv : table == "no" ? no : en;
}

// The app examples' table of a dictation language: its own, else English.
std::string exampleTable(const std::string& language) {
  // A language without a table gets one set of examples here, while builtIns gives such a language
  // all three tables.
  const auto own = phraseTableOf(language);
  return own.empty() ? std::string("en") : std::string(own);
}

// A seeded action with its phrase and aliases trimmed (blank aliases dropped).
VoiceAction seededAction(const std::vector<std::string>& phrases, nlohmann::json targets, bool isNewUser, double now) {
  VoiceAction a;
  // The id is new on each call, so a seeded action made again can be matched with a stored one
  // only by its phrase.
  a.id = Uuid::random();
  a.phrase = unicode::trimBlanks(phrases.front());
  for (size_t k = 1; k < phrases.size(); ++k)
    if (auto alias = unicode::trimBlanks(phrases[k]); !alias.empty()) a.aliases.push_back(alias);
  a.targets = std::move(targets);
  // New users get the commands switched on; for everyone else they arrive switched off and wait
  // for the user.
  a.enabled = isNewUser;
  // Lets later steps change or extend the action by themselves; update() clears it once the
  // targets are edited.
  a.isSeededExample = true;
  a.createdAt = now;
  return a;
}

nlohmann::json applicationTarget(const char* bundleID, const char* name) {
  return VoiceActionTarget::application(bundleID, name).toJSON();
}

// Rows 0 to 6 are offered to everyone, and those from row 7 on need Spotify. A new general command
// must go before the Spotify rows, with this number raised.
constexpr size_t kAlwaysOffered = 7;

const std::vector<std::string>& column(const BuiltIn& b, std::string_view table) {
  if (table == "sv") return b.sv;
  if (table == "no") return b.no;
  return b.en;
}

// One built-in as offered: the key it is recorded under, the table its phrases come from, and
// the action.
struct Offer {
  // Plain, such as "note", or with a table, such as "note.no". The mark cuts it at the dot and
  // adds the real table, so "note" offered in Swedish becomes "note.sv".
  std::string key;
  std::string table;
  VoiceAction action;
  // What the per-table record holds for it: "note.sv", "note.en".
  std::string mark() const { return key.substr(0, key.find('.')) + "." + table; }
};

// Each built-in in one table's phrases.
std::vector<Offer> builtInList(const std::string& table, bool isNewUser, bool spotifyInstalled, double now,
                               const std::string& keySuffix = {}) {
  std::vector<Offer> out;
  const auto& rows = builtInTable();
  for (size_t i = 0; i < rows.size(); ++i) {
    // Ends the loop rather than skipping a row, which is right only while all Spotify rows stand
    // last.
    if (i >= kAlwaysOffered && !spotifyInstalled) break;
    nlohmann::json target = {{"type", rows[i].type}};
    // Only rows with a command get this field, for example type "spotify" with command "pause".
    if (rows[i].command) target["command"] = rows[i].command;
    out.push_back({std::string(rows[i].key) + keySuffix, table,
                   seededAction(column(rows[i], table), nlohmann::json::array({target}), isNewUser, now)});
  }
  return out;
}

// The dictation language's built-ins under their plain keys (every table for a code of no table
// of its own, Norwegian and English keys with ".no" and ".en"), then those of the interface's
// table when it is another, its keys with the table appended.
std::vector<Offer> builtIns(const std::string& language, const std::string& interfaceLanguage, bool isNewUser,
                            bool spotifyInstalled, double now) {
  std::vector<Offer> out;
  // Tables already added, so that the interface's table does not bring the same phrases twice.
  std::vector<std::string> covered;
  auto append = [&](const std::string& table, const std::string& suffix) {
    auto more = builtInList(table, isNewUser, spotifyInstalled, now, suffix);
    std::move(more.begin(), more.end(), std::back_inserter(out));
    covered.push_back(table);
  };
  // For a Swedish user whose spoken tables also include English, the keys are "note" and so on
  // from Swedish, then "note.en" and so on.
  if (const auto own = phraseTableOf(language); !own.empty()) {
    append(std::string(own), {});
  } else {
    // Swedish takes the plain keys here, so the other two need suffixes to stay apart from it.
    append("sv", {});
    append("no", ".no");
    append("en", ".en");
  }
  for (const auto& table : spokenTables(language, interfaceLanguage))
    if (std::find(covered.begin(), covered.end(), table) == covered.end()) append(table, "." + table);
  return out;
}

// Reads leniently: a missing value or one that is not an array gives an empty set, and entries
// that are not strings are skipped. A caller that must tell missing from empty has to ask the
// defaults itself.
std::set<std::string> stringSet(const UserDefaults& d, const Setting<nlohmann::json>& key) {
  std::set<std::string> out;
  const auto v = d.value(key);
  if (!v || !v->is_array()) return out;
  for (const auto& s : *v)
    if (s.is_string()) out.insert(s.get<std::string>());
  return out;
}

}  // namespace

// ---- the record ----

std::optional<VoiceAction> VoiceAction::fromJSON(const nlohmann::json& r, double now) {
  // Builds the action field by field. A missing or null optional field keeps its default, but a
  // field of the wrong type rejects the whole record, which load() then counts as unreadable and
  // keeps a copy of.
  if (!r.is_object()) return std::nullopt;
  auto present = [&r](const char* key) { return r.contains(key) && !r.at(key).is_null(); };
  if (!present("id") || !r.at("id").is_string() || !present("phrase") || !r.at("phrase").is_string())
    return std::nullopt;
  VoiceAction a;
  const auto id = Uuid::parse(r.at("id").get<std::string>());
  // An id that does not parse rejects the record, since updating, toggling and removing all go by
  // id.
  if (!id) return std::nullopt;
  a.id = *id;
  a.phrase = r.at("phrase").get<std::string>();
  if (present("aliases")) {
    if (!r.at("aliases").is_array()) return std::nullopt;
    for (const auto& s : r.at("aliases")) {
      if (!s.is_string()) return std::nullopt;
      a.aliases.push_back(s.get<std::string>());
    }
  }
  if (present("targets")) {
    if (!r.at("targets").is_array()) return std::nullopt;
    // Kept as raw JSON without looking at the entries, so an entry of a kind not understood is
    // still there at the next save.
    a.targets = r.at("targets");
  }
  // Returns false only for a value that is present but not a boolean; a missing one leaves out as
  // it was and passes.
  auto flag = [&](const char* key, bool& out) {
    if (!present(key)) return true;
    if (!r.at(key).is_boolean()) return false;
    out = r.at(key).get<bool>();
    return true;
  };
  if (!flag("enabled", a.enabled) || !flag("isSeededExample", a.isSeededExample)) return std::nullopt;
  // A record without a creation time gets the time of loading.
  a.createdAt = now;
  if (present("createdAt")) {
    if (!r.at("createdAt").is_number()) return std::nullopt;
    a.createdAt = r.at("createdAt").get<double>();
  }
  if (present("lastUsedAt")) {
    if (!r.at("lastUsedAt").is_number()) return std::nullopt;
    a.lastUsedAt = r.at("lastUsedAt").get<double>();
  }
  if (present("useCount")) {
    // Only whole numbers pass; a count written as 3.0 rejects the record.
    if (!r.at("useCount").is_number_integer()) return std::nullopt;
    a.useCount = r.at("useCount").get<int64_t>();
  }
  return a;
}

// Converts from seconds since 1970 to seconds since the reference date, the scale of createdAt and
// lastUsedAt. Times before that date come out negative.
double VoiceAction::referenceSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count() - Date::kReferenceUnixSeconds;
}

nlohmann::json VoiceAction::toJSON() const {
  nlohmann::ordered_json o;
  o["id"] = id.str();
  o["phrase"] = phrase;
  o["aliases"] = aliases;
  o["targets"] = targets;
  o["enabled"] = enabled;
  o["isSeededExample"] = isSeededExample;
  o["createdAt"] = createdAt;
  // Left out when the action has not been used, which fromJSON reads back as unset.
  if (lastUsedAt) o["lastUsedAt"] = *lastUsedAt;
  o["useCount"] = useCount;
  return nlohmann::json::parse(o.dump());
}

// The main phrase comes first, then the aliases in their stored order. Blank ones are dropped, but
// the others are returned untrimmed.
std::vector<std::string> VoiceAction::allPhrases() const {
  std::vector<std::string> out;
  auto keep = [&out](const std::string& p) {
    if (!unicode::trimIf(p, [](char32_t c) { return unicode::isBlank(c); }).empty()) out.push_back(p);
  };
  keep(phrase);
  for (const auto& a : aliases) keep(a);
  return out;
}

// Shows "take a note {text}" as "take a note …". A phrase without the slot, or one that makes no
// valid trigger, is returned unchanged.
std::string VoiceAction::displayPhrase() const {
  const auto trigger = VoiceTrigger::of(phrase);
  if (!trigger || !trigger->takesText) return phrase;
  // The trigger found "{text}" at the end of the trimmed phrase.
  std::string rest = unicode::trimWhitespace(phrase);
  // Removes the six bytes of the slot. The trigger matched it in lower case, so one typed as
  // "{TEXT}" has the same length and goes as well.
  rest.resize(rest.size() - kSlot.size());
  return unicode::trimIf(rest, [](char32_t c) { return unicode::isBlank(c); }) + " \u2026";
}

// ---- phrases ----

std::vector<std::string> voicePhraseWords(std::string_view text) {
  // Letters, marks, numbers, hyphens and underscores build words, and everything else separates
  // them. "What's playing?" therefore gives "what", "s" and "playing".
  std::vector<std::string> words;
  std::string current;
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = unicode::decode(text, i);
    if (unicode::isLetterMarkOrNumber(cp) || cp == U'-' || cp == U'_') {
      unicode::append(current, cp);
    } else if (!current.empty()) {
      words.push_back(unicode::lowercased(current));
      current.clear();
    }
  }
  // The last word has no separator after it and is added here.
  if (!current.empty()) words.push_back(unicode::lowercased(current));
  return words;
}

// "Take a note {text}" becomes the words take, a, note with takesText set. Lower-casing and
// trimming come first, so the case of the slot and blanks around the phrase do not matter.
std::optional<VoiceTrigger> VoiceTrigger::of(std::string_view phrase) {
  std::string text = unicode::lowercased(unicode::trimWhitespace(phrase));
  VoiceTrigger t;
  if (text.size() >= kSlot.size() && text.ends_with(kSlot)) {
    text.resize(text.size() - kSlot.size());
    t.takesText = true;
  }
  // After the one at the end is cut off, a slot still left stands at the start or in the middle,
  // and such a phrase has no trigger.
  if (text.find(kSlot) != std::string::npos) return std::nullopt;
  t.words = voicePhraseWords(text);
  // A phrase with nothing but the slot or punctuation would have no words to listen for.
  if (t.words.empty()) return std::nullopt;
  return t;
}

// ---- the store ----

VoiceActionStore::VoiceActionStore(UserDefaults& defaults, LogSink log) : m_defaults(defaults), m_log(std::move(log)) {
  // The list is filled before anyone can register as an observer, and load() itself does not
  // notify.
  load();
}

// Reads each record on its own, so one that is unreadable does not cost the user the rest. It
// assigns the list without saving, so the stored value changes only with the next edit.
void VoiceActionStore::load() {
  if (auto aside = m_defaults.setAsideIfNotData(kActionsKey); aside && m_log)
    m_log(LogLevel::Warn, "VoiceActionStore: the stored list is not data; kept under " + *aside);
  const auto bytes = m_defaults.data(settings::kVoiceActionsV1);
  if (!bytes) return;
  const auto parsed = parseUntrustedJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  // One time for the whole load, shared by the records that lack a creation time.
  const double now = VoiceAction::referenceSeconds(std::chrono::system_clock::now());
  std::vector<VoiceAction> out;
  size_t unreadable = 0;
  if (parsed.is_discarded() || !parsed.is_array()) {
    // Data that is not JSON or not a list counts as one unreadable item, which is enough to have
    // it set aside below.
    unreadable = 1;
  } else {
    for (const auto& r : parsed) {
      if (auto a = VoiceAction::fromJSON(r, now)) out.push_back(std::move(*a));
      else ++unreadable;
    }
  }
  if (unreadable > 0) {
    // The next save writes only what could be read: the stored list is kept whole under a key of
    // its own first, so a record this version cannot read is never lost.
    const std::string key = m_defaults.setAsideData(kActionsKey, *bytes);
    if (m_log)
      m_log(LogLevel::Warn, "VoiceActionStore: " + std::to_string(out.size()) + " actions readable, " +
                                std::to_string(unreadable) + " not; the stored list is kept under " + key);
  }
  m_actions = std::move(out);
}

// Every lasting change to m_actions ends here. The whole list is rewritten each time, and the
// observers run after the write, so they can read the new value from the defaults.
void VoiceActionStore::save() {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& a : m_actions) list.push_back(a.toJSON());
  const std::string text = list.dump();
  // The write stands to the left of the && so that it happens even without a log. If it fails, the
  // list in memory keeps the change and the observers are still called.
  if (!m_defaults.put(settings::kVoiceActionsV1, std::vector<uint8_t>(text.begin(), text.end())) && m_log)
    m_log(LogLevel::Error, "Failed to encode voice actions");
  // A copy: an observer may add or remove observers while it runs.
  const auto observers = m_observers;
  // Because of the copy, an observer removed by an earlier one in this round is still called once
  // more.
  for (const auto& [id, changed] : observers)
    if (changed) changed();
}

// The id is the handle for removeObserver. Numbers go up and are not handed out again, so an old
// id cannot remove a later observer. Registering does not call the function.
uint64_t VoiceActionStore::observe(std::function<void()> changed) {
  const uint64_t id = m_nextObserver++;
  m_observers[id] = std::move(changed);
  return id;
}

void VoiceActionStore::removeObserver(uint64_t id) { m_observers.erase(id); }

void VoiceActionStore::update(VoiceAction action) {
  auto it = std::find_if(m_actions.begin(), m_actions.end(), [&](const VoiceAction& a) { return a.id == action.id; });
  // An unknown id changes nothing, and the observers are not called.
  if (it == m_actions.end()) return;
  // The flag passed in is ignored. An example stays one only while its targets are unchanged;
  // after that the automatic steps leave it to the user. The comparison needs the old action, so
  // it comes before the move.
  action.isSeededExample = it->isSeededExample && it->targets == action.targets;
  *it = std::move(action);
  save();
}

void VoiceActionStore::turnOnUntouchedExamples() {
  // These are copies, so the stored actions are found again by id. With none to turn on, nothing
  // is saved and no observer runs.
  const auto untouched = untouchedOffExamples();
  if (untouched.empty()) return;
  for (auto& a : m_actions)
    for (const auto& u : untouched)
      if (a.id == u.id) a.enabled = true;
  save();
}

void VoiceActionStore::add(VoiceAction action) {
  // Added as given, without a check for shared phrases; conflict() answers that question
  // beforehand.
  m_actions.push_back(std::move(action));
  save();
}

void VoiceActionStore::remove(const Uuid& id) {
  std::erase_if(m_actions, [&id](const VoiceAction& a) { return a.id == id; });
  // Saved also when no action had the id: the page's list redraws from what is stored.
  save();
}

// Leaves out actions that are off, have only blank phrases, or have no target that typedTargets
// returns. The result holds copies, so later edits in the store do not reach it.
std::vector<VoiceAction> VoiceActionStore::runnableActions() const {
  std::vector<VoiceAction> out;
  for (const auto& a : m_actions)
    if (a.enabled && !a.allPhrases().empty() && !a.typedTargets().empty()) out.push_back(a);
  return out;
}

// Saves at once, so each use also calls the observers. An id no longer in the list is ignored.
void VoiceActionStore::markUsed(const Uuid& id, double at) {
  for (auto& a : m_actions) {
    if (a.id != id) continue;
    ++a.useCount;
    a.lastUsedAt = at;
    save();
    return;
  }
}

void VoiceActionStore::toggle(const Uuid& id) {
  auto it = std::find_if(m_actions.begin(), m_actions.end(), [&](const VoiceAction& a) { return a.id == id; });
  if (it == m_actions.end()) return;
  it->enabled = !it->enabled;
  // Remembers that the user has decided about this action, so that a change of language or the
  // turning on of untouched examples leaves it alone. Switching it back does not remove the mark.
  auto toggled = stringSet(m_defaults, settings::kVoiceActionsUserToggled);
  toggled.insert(id.str());
  // Written before save(), so that observers already see the action as switched by hand.
  m_defaults.put(settings::kVoiceActionsUserToggled,
                 nlohmann::json(std::vector<std::string>(toggled.begin(), toggled.end())));
  save();
}

// Compares triggers rather than texts, so "Search for {text}" and "search  for {text}" are the
// same, while "search for" without the slot is not. Returns the first match in list order, and
// actions that are off count too.
std::optional<VoiceAction> VoiceActionStore::conflict(std::string_view phrase,
                                                      const std::optional<Uuid>& excluding) const {
  const auto wanted = VoiceTrigger::of(phrase);
  if (!wanted) return std::nullopt;
  for (const auto& a : m_actions) {
    // Lets an action be checked against all the others without clashing with itself.
    if (excluding && a.id == *excluding) continue;
    for (const auto& p : a.allPhrases())
      if (auto t = VoiceTrigger::of(p); t && *t == *wanted) return a;
  }
  return std::nullopt;
}

const std::set<std::string>& VoiceActionStore::builtInPhrases() {
  // Built once, on the first call. It holds the main phrases of all three tables, Spotify's
  // included, but neither aliases nor app examples.
  static const std::set<std::string> phrases = [] {
    std::set<std::string> out;
    for (const char* code : {"sv", "no", "en"})
      for (const auto& offer : builtInList(code, true, true, 0)) out.insert(offer.action.phrase);
    return out;
  }();
  return phrases;
}

// Looks through the built-ins, the app examples and the start-of-day phrases, aliases included. An
// empty result means the phrase is in no table, for example because the user wrote it.
std::string VoiceActionStore::languageOfPhrase(const std::string& phrase) {
  const std::string wanted = unicode::trimBlanks(phrase);
  auto has = [&wanted](const std::vector<std::string>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&wanted](const std::string& p) { return unicode::trimBlanks(p) == wanted; });
  };
  // The first table that has the phrase wins: "pause spotify" is both Norwegian and English and
  // gives "no".
  for (const char* table : {"sv", "no", "en"}) {
    for (const auto& row : builtInTable())
      if (has(column(row, table))) return table;
    for (const auto& seed : appSeeds())
      if (has(seedColumn(seed, table))) return table;
    if (has(startOfDayPhrases(table))) return table;
  }
  return {};
}

// An action counts when it is still an example, is off, was not switched by hand, and has the main
// phrase of a built-in. The last test leaves out app examples and phrases the user has changed.
std::vector<VoiceAction> VoiceActionStore::untouchedOffExamples() const {
  const auto toggled = stringSet(m_defaults, settings::kVoiceActionsUserToggled);
  const auto& builtIn = builtInPhrases();
  std::vector<VoiceAction> out;
  for (const auto& a : m_actions)
    if (a.isSeededExample && !a.enabled && !toggled.count(a.id.str()) && builtIn.count(a.phrase)) out.push_back(a);
  return out;
}

std::vector<VoiceAction> VoiceActionStore::exampleActions(const std::string& language, bool isNewUser,
                                                          const std::function<bool(const std::string&)>& installed,
                                                          double now, const std::string& interfaceLanguage) {
  // The dictation language comes first, so its examples lead the list.
  std::vector<std::string> tables = {exampleTable(language)};
  if (!interfaceLanguage.empty()) {
    const std::string shown(interfaceTableOf(interfaceLanguage));
    // The same table twice would give each example twice.
    if (shown != tables.front()) tables.push_back(shown);
  }
  std::vector<VoiceAction> out;
  for (const auto& table : tables) {
    auto more = examplesOfTable(table, isNewUser, installed, now);
    std::move(more.begin(), more.end(), std::back_inserter(out));
  }
  return out;
}

std::vector<VoiceAction> VoiceActionStore::examplesOfTable(const std::string& table, bool isNewUser,
                                                           const std::function<bool(const std::string&)>& installed,
                                                           double now) {
  std::vector<VoiceAction> out;
  // Points into the static table, so the entries stay valid.
  std::vector<const AppSeed*> kept;
  for (const auto& seed : appSeeds()) {
    // Without a way to ask, no app counts as installed and no examples are made.
    if (!installed || !installed(seed.bundleID)) continue;
    kept.push_back(&seed);
    out.push_back(seededAction(seedColumn(seed, table),
                               nlohmann::json::array({applicationTarget(seed.bundleID, seed.name)}), isNewUser, now));
  }
  // Searches only the installed apps, not the whole table.
  auto find = [&kept](std::string_view id) -> const AppSeed* {
    for (const auto* s : kept)
      if (s->bundleID == id) return s;
    return nullptr;
  };
  const AppSeed* calendar = find(kCalendarID);
  // The start of the day is built around the calendar, so without it the app examples alone are
  // returned.
  if (!calendar) return out;
  // The start of the day opens the calendar and the mail, Outlook before Mail.
  nlohmann::json targets = nlohmann::json::array({applicationTarget(calendar->bundleID, calendar->name)});
  // With both mail apps installed the targets are the calendar and Outlook; with neither, the
  // calendar alone.
  const AppSeed* mail = find("com.microsoft.Outlook");
  if (!mail) mail = find("com.apple.mail");
  if (mail) targets.push_back(applicationTarget(mail->bundleID, mail->name));
  out.push_back(seededAction(startOfDayPhrases(table), std::move(targets), isNewUser, now));
  return out;
}

void VoiceActionStore::seedExamplesIfNeeded(const std::string& language, bool isNewUser,
                                            const std::function<bool(const std::string&)>& installed,
                                            std::chrono::system_clock::time_point at,
                                            const std::string& interfaceLanguage) {
  // The mark is set before anything else, so a user who deletes the examples never gets them back.
  if (m_defaults.get(settings::kVoiceActionsSeeded)) return;
  m_defaults.put(settings::kVoiceActionsSeeded, true);
  // A list that already holds something is left as it is, and with the mark set this function does
  // not try again. Built-ins seeded earlier would therefore keep the examples out.
  if (!m_actions.empty()) return;
  m_actions = exampleActions(language, isNewUser, installed, VoiceAction::referenceSeconds(at), interfaceLanguage);
  save();
}

// Gives marks such as "note.sv" for what was offered, either from the per-table record or worked
// out from the keys alone. The presence of the record decides, so an empty stored list is also
// taken as it is.
std::set<std::string> VoiceActionStore::offeredBuiltIns(const std::set<std::string>& seeded) const {
  if (const auto stored = m_defaults.value(settings::kVoiceActionsBuiltInsOffered); stored && stored->is_array())
    return stringSet(m_defaults, settings::kVoiceActionsBuiltInsOffered);
  // Recorded by a version that kept one list of keys: a plain key was offered in the table whose
  // phrase the user still has. One they no longer have was deleted (or clashed), and is not
  // offered again in any table.
  std::set<std::string> offered;
  for (const auto& key : seeded) {
    const size_t dot = key.find('.');
    if (dot != std::string::npos) {
      // A key with a dot already names its table and serves as the mark.
      offered.insert(key);
      continue;
    }
    const auto row =
        std::find_if(builtInTable().begin(), builtInTable().end(), [&key](const BuiltIn& b) { return key == b.key; });
    // A key that is no longer in the table has no phrases to look for and is dropped.
    if (row == builtInTable().end()) continue;
    std::vector<std::string> found;
    for (const char* table : {"sv", "no", "en"}) {
      const std::string phrase = unicode::trimBlanks(column(*row, table).front());
      // For "note", a stored "ta et notat {text}" gives the mark "note.no", which leaves the
      // Swedish and English versions free to be offered.
      if (std::any_of(m_actions.begin(), m_actions.end(),
                      [&phrase](const VoiceAction& a) { return a.phrase == phrase; }))
        found.push_back(table);
    }
    if (found.empty()) found = {"sv", "no", "en"};
    for (const auto& table : found) offered.insert(key + "." + table);
  }
  return offered;
}

// Offers each built-in at most once per table. It works out what was offered, brings new aliases
// to stored commands, collects the offers that are new, records them, and then adds those whose
// phrase is free.
void VoiceActionStore::seedBuiltInsIfNeeded(const std::string& language, bool isNewUser, bool spotifyInstalled,
                                            std::chrono::system_clock::time_point at,
                                            const std::string& interfaceLanguage) {
  const double now = VoiceAction::referenceSeconds(at);
  auto seeded = stringSet(m_defaults, settings::kVoiceActionsBuiltInsSeeded);
  // Where no keys are recorded but the text flag is set, these four commands count as seeded.
  if (seeded.empty() && m_defaults.get(settings::kVoiceActionsTextSeeded))
    seeded = {"note", "showNotes", "search", "claude"};
  // Asked before anything is written below, since the answer decides whether the worked-out marks
  // still need storing.
  const bool recordedPerTable = m_defaults.contains(settings::kVoiceActionsBuiltInsOffered);
  auto offeredMarks = offeredBuiltIns(seeded);
  auto list = builtIns(language, interfaceLanguage, isNewUser, spotifyInstalled, now);
  {
    // Every launch, whatever was offered before: an alias added in an update reaches the
    // command stored by an earlier one.
    std::vector<VoiceAction> actions;
    for (const auto& offer : list) actions.push_back(offer.action);
    // Runs before the new offers are checked, so an alias given to a stored command here is
    // already taken when they are.
    addNewBuiltInAliases(actions);
  }
  std::vector<VoiceAction> adds;
  bool offered = false;
  for (auto& offer : list) {
    // Whether a command was offered is asked per table: the plain keys say it for one table only.
    if (offeredMarks.count(offer.mark())) continue;
    // Marked even if the phrase turns out to be taken, so a command that clashed now is not
    // offered at a later launch.
    offered = true;
    seeded.insert(offer.key);
    offeredMarks.insert(offer.mark());
    if (auto free = freeOfConflicts(std::move(offer.action))) adds.push_back(std::move(*free));
  }
  // Also written when nothing is new but the record did not exist, so that the marks need not be
  // worked out again after the user has edited phrases.
  if (offered || !recordedPerTable)
    m_defaults.put(settings::kVoiceActionsBuiltInsOffered,
                   nlohmann::json(std::vector<std::string>(offeredMarks.begin(), offeredMarks.end())));
  if (!offered) return;
  // Keeps the list of keys in step with the marks; an offer from a suffixed table is recorded with
  // its suffix.
  m_defaults.put(settings::kVoiceActionsBuiltInsSeeded,
                 nlohmann::json(std::vector<std::string>(seeded.begin(), seeded.end())));
  // If every new offer clashed, the list has not changed and needs no save.
  if (adds.empty()) return;
  for (auto& a : adds) m_actions.push_back(std::move(a));
  save();
  // Set only for users who are not new, whose commands were just added switched off.
  if (!isNewUser) m_defaults.put(settings::kVoiceCommandsIntroPending, true);
}

// A clash on the main phrase drops the whole action, while a clash on an alias drops only that
// alias. If the Spotify app example already holds "starta spotify", the resume command comes
// without that alias. No id is excluded, because the action is not in the store yet.
std::optional<VoiceAction> VoiceActionStore::freeOfConflicts(VoiceAction action) const {
  // A phrase the user already uses keeps its meaning; so do the aliases.
  if (conflict(action.phrase, std::nullopt)) return std::nullopt;
  std::vector<std::string> aliases;
  for (auto& alias : action.aliases)
    if (!conflict(alias, std::nullopt)) aliases.push_back(std::move(alias));
  action.aliases = std::move(aliases);
  return action;
}

// Switches untouched examples on or off to fit the languages, adds the app examples of the new
// language, and then offers its built-ins. Stored actions are switched for new users only; for
// others they keep their state.
void VoiceActionStore::followChosenLanguage(const std::string& language, bool isNewUser, bool spotifyInstalled,
                                            const std::function<bool(const std::string&)>& installed,
                                            std::chrono::system_clock::time_point at,
                                            const std::string& interfaceLanguage) {
  bool changed = false;
  if (isNewUser) {
    const auto tables = spokenTables(language, interfaceLanguage);
    const auto toggled = stringSet(m_defaults, settings::kVoiceActionsUserToggled);
    for (auto& a : m_actions) {
      // Skips the user's own actions and those switched by hand.
      if (!a.isSeededExample || toggled.count(a.id.str())) continue;
      const std::string table = languageOfPhrase(a.phrase);
      // A phrase found in no table has no language to judge by.
      if (table.empty()) continue;
      const bool wanted = std::find(tables.begin(), tables.end(), table) != tables.end();
      // Leaves changed alone when nothing differs, which avoids a needless save and a call to the
      // observers.
      if (a.enabled == wanted) continue;
      a.enabled = wanted;
      changed = true;
    }
  }
  // The app examples are seeded once; those of the chosen language join them when they were.
  if (m_defaults.get(settings::kVoiceActionsSeeded) && installed) {
    // Every example is made anew on each call; one already stored clashes with itself in
    // freeOfConflicts and drops out.
    for (auto& example :
         exampleActions(language, isNewUser, installed, VoiceAction::referenceSeconds(at), interfaceLanguage)) {
      auto free = freeOfConflicts(std::move(example));
      if (!free) continue;
      // Added at once, so that the examples after it are checked against it too.
      m_actions.push_back(std::move(*free));
      changed = true;
    }
  }
  if (changed) save();
  // Comes last, so the examples just added keep their words and a built-in that wants the same
  // ones gives way.
  seedBuiltInsIfNeeded(language, isNewUser, spotifyInstalled, at, interfaceLanguage);
}

// Matches by phrase, since ids differ between the stored command and the one made now. A command
// whose phrase the user changed, or that no longer counts as an example, gets no new aliases.
void VoiceActionStore::addNewBuiltInAliases(const std::vector<VoiceAction>& builtIns) {
  bool changed = false;
  for (const auto& builtIn : builtIns) {
    auto stored = std::find_if(m_actions.begin(), m_actions.end(), [&builtIn](const VoiceAction& a) {
      return a.isSeededExample && a.phrase == builtIn.phrase;
    });
    if (stored == m_actions.end()) continue;
    for (const auto& alias : builtIn.aliases) {
      if (std::find(stored->aliases.begin(), stored->aliases.end(), alias) != stored->aliases.end()) continue;
      // Words another action listens for keep their meaning.
      if (conflict(alias, stored->id)) continue;
      // Grows the aliases of one action and not m_actions itself, so stored stays valid through
      // the loop.
      stored->aliases.push_back(alias);
      changed = true;
    }
  }
  // One save for all commands, so the observers run once at most.
  if (changed) save();
}

}  // namespace dorvu
