/*
 * Decides which sections notes are made with and keeps the user's own templates in the settings.
 * The sections of built-in templates are not stored: the id picks them and the notes language
 * gives their titles on each call. Custom sections come from text lines, which parse turns into
 * titles, instructions and a guessed kind, and they are stored as JSON. NotesTemplates loads the
 * list and the selection once, at construction, setting aside entries it cannot read before it
 * writes the list back. Later edits change the copy in memory, store it and then tell the
 * listener.
 */
#include "meeting/notes_template.h"

#include <set>

#include <nlohmann/json.hpp>

#include "meeting/notes_headings.h"
#include "meeting/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/json_depth.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "storage/regular_expression.h"

namespace dorvu::meeting {

using json = nlohmann::json;
using Kind = NotesTemplate::Kind;
using Section = NotesTemplate::Section;

namespace {

// English, Swedish and Norwegian words are tried together, since a user's title need not be in the
// language of the notes.
const std::vector<std::string>& actionWords() {
  static const std::vector<std::string> w = {"action",  "åtgärd", "next step", "nästa steg", "neste steg",
                                             "to-do",   "todo",   "to do",     "att göra",   "uppgift",
                                             "oppgave", "task",   "follow-up", "uppföljning"};
  return w;
}

const std::vector<std::string>& summaryWords() {
  static const std::vector<std::string> w = {"summary",  "sammanfattning", "sammendrag", "overview",
                                             "översikt", "oversikt",       "tl;dr"};
  return w;
}

// The word starts where no letter or digit stands before it; anything may follow.
bool wordStartsIn(std::string_view title, const std::string& word) {
  // "task" is found in "Tasks" and "My task" but not in "multitask". Escaping makes the word match
  // as plain text, whatever signs it holds.
  auto re = cachedRegularExpression("(?<![\\p{L}\\p{N}])" + RegularExpression::escapedPattern(word),
                                    RegularExpression::CaseInsensitive);
  return re && re->firstMatch(title).has_value();
}

bool isLineBreak(char32_t c) { return unicode::isLineBreak(c); }

std::string trimSpacesTabs(std::string_view s) { return unicode::trimSpacesTabs(s); }

}  // namespace

NotesTemplate::Words NotesTemplate::Words::of(std::string_view code) {
  // The texts fill the fields of Words by position: updates, feedback, needs, concerns, nextSteps,
  // done, next, blockers. Two swapped texts would still compile and put a section under the wrong
  // title.
  switch (notesLanguage(code)) {
    case NotesLanguage::Swedish:
      return {"Läget",      "Återkoppling", "Kundens behov", "Invändningar och risker",
              "Nästa steg", "Klart",        "Härnäst",       "Hinder"};
    case NotesLanguage::Norwegian:
      return {"Status",     "Tilbakemelding", "Kundens behov", "Innvendinger og risikoer",
              "Neste steg", "Ferdig",         "Neste",         "Hindringer"};
    case NotesLanguage::English: break;
  }
  return {"Updates", "Feedback", "Customer needs", "Concerns and risks", "Next steps", "Done", "Next", "Blockers"};
}

// The standard template has to stay first, because standard() takes the front one. The ids are
// what sections() compares and what a selection stores; the names are only for display and are
// translated anew on each call.
std::vector<NotesTemplate> NotesTemplate::builtIns() {
  return {{"standard", i18nc("Name of a built-in notes template", "Standard"), {}},
          {"oneOnOne", i18nc("Name of a built-in notes template", "One-on-One"), {}},
          {"customer", i18nc("Name of a built-in notes template", "Customer Call"), {}},
          {"standup", i18nc("Name of a built-in notes template", "Stand-up"), {}}};
}

NotesTemplate NotesTemplate::standard() { return builtIns().front(); }

bool NotesTemplate::isBuiltIn(std::string_view id) {
  for (const auto& t : builtIns())
    if (t.id == id) return true;
  return false;
}

std::vector<Section> NotesTemplate::sections(std::string_view code) const {
  // For a custom template the language plays no part. For a built-in id `custom` is not looked at,
  // even if it holds something.
  if (!isBuiltIn(id)) return custom;
  const NotesHeadings h = NotesHeadings::of(code);
  const Words w = Words::of(code);
  if (id == "oneOnOne")
    return {{h.summary, "2–4 sentences on what the two talked about and came to.", Kind::Summary},
            {w.updates, "What each person reports as done, under way or stuck. Say whose it is.", Kind::Points},
            {w.feedback, "Feedback given in either direction, and to whom.", Kind::Points},
            {h.actions, "", Kind::Actions},
            {h.questions, "", Kind::Points}};
  if (id == "customer")
    return {{h.summary, "2–4 sentences on who the customer is, what they want and where it stands.", Kind::Summary},
            {w.needs, "What the customer needs or wants, as close to their own words as the transcript allows.",
             Kind::Points},
            {w.concerns, "Objections, risks and worries the customer raises, including about price.", Kind::Points},
            {w.nextSteps, "", Kind::Actions},
            {h.questions, "", Kind::Points}};
  if (id == "standup")
    return {{w.done,
             "What each person finished since the last stand-up. Start with the person's name or \"You\"/\"Others\".",
             Kind::Points},
            {w.next, "What each person does next. Start with the person's name or \"You\"/\"Others\".", Kind::Points},
            {w.blockers, "What stops someone, and who it stops.", Kind::Points},
            {h.actions, "", Kind::Actions}};
  // Only "standard" gets here, as isBuiltIn has let through no other id without a branch above. A
  // built-in added without its own branch would get these sections too.
  return {{h.summary, "2–4 sentences.", Kind::Summary},
          {h.decisions, "Something the participants explicitly agree on. A suggestion or an idea is not a decision.",
           Kind::Points},
          {h.actions, "", Kind::Actions},
          {h.questions, "", Kind::Points}};
}

// Action words are tried first and at any position, summary words only for the first section.
// "Summary of next steps" is therefore Actions even as the first title, and a plain "Summary"
// further down is Points.
Kind NotesTemplate::guessKind(std::string_view title, bool first) {
  for (const auto& w : actionWords())
    if (wordStartsIn(title, w)) return Kind::Actions;
  if (!first) return Kind::Points;
  for (const auto& w : summaryWords())
    if (wordStartsIn(title, w)) return Kind::Summary;
  return Kind::Points;
}

std::vector<Section> NotesTemplate::parse(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    // decode moves `i` past one character, so `at` to `i` are its bytes, which are copied
    // unchanged unless it is a line break.
    const char32_t c = unicode::decode(text, i);
    if (isLineBreak(c)) {
      if (!line.empty()) lines.push_back(std::move(line));
      // A moved-from string has no specified content, so it is emptied before the next line is
      // gathered.
      line.clear();
    } else {
      line.append(text.substr(at, i - at));
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));

  std::vector<Section> out;
  std::set<std::string> seen;
  for (const auto& raw : lines) {
    // The limit counts kept sections and not lines, so empty or repeated lines use up none of it.
    if (out.size() == kMaxSections) break;
    std::string rest = trimSpacesTabs(raw);
    size_t skip = 0;
    // Takes off heading and bullet marks typed or pasted before the title: "## - Topics" becomes
    // "Topics".
    while (skip < rest.size() && (rest[skip] == '#' || rest[skip] == '-' || rest[skip] == '*' || rest[skip] == ' '))
      ++skip;
    rest.erase(0, skip);
    if (rest.empty()) continue;
    // Only the first colon divides: "Topics: scope: budget" gives the title "Topics" and the
    // instruction "scope: budget". A line that starts with a colon has no title and is dropped
    // below.
    const size_t colon = rest.find(':');
    std::string titlePart = trimSpacesTabs(colon == std::string::npos ? rest : rest.substr(0, colon));
    std::string instruction = colon == std::string::npos ? std::string() : trimSpacesTabs(rest.substr(colon + 1));
    std::string title = unicode::prefixCharacters(titlePart, kMaxTitleCharacters);
    if (title.empty()) continue;
    // Compared after the cut to the maximum length, so two titles that differ only beyond it count
    // as the same, and the first one is kept.
    if (!seen.insert(unicode::lowercased(title)).second) continue;
    const bool first = out.empty();
    out.push_back({title, instruction, guessKind(title, first)});
  }
  return out;
}

// The counterpart of parse. A section without an instruction is written without a colon, and there
// is no line break after the last one.
std::string NotesTemplate::text(const std::vector<Section>& sections) {
  std::string out;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (i) out += '\n';
    out += sections[i].title;
    if (!sections[i].instruction.empty()) out += ": " + sections[i].instruction;
  }
  return out;
}

// These words are the stored format and have to match kindFromRaw. A word it does not know makes
// notesTemplateFromJson refuse the whole template.
std::string NotesTemplate::rawValue(Kind kind) {
  switch (kind) {
    case Kind::Summary: return "summary";
    case Kind::Points: return "points";
    case Kind::Actions: return "actions";
  }
  return "points";
}

std::optional<Kind> NotesTemplate::kindFromRaw(std::string_view raw) {
  if (raw == "summary") return Kind::Summary;
  if (raw == "points") return Kind::Points;
  if (raw == "actions") return Kind::Actions;
  return std::nullopt;
}

json toJson(const NotesTemplate& t) {
  json sections = json::array();
  for (const auto& s : t.custom)
    sections.push_back(
        json{{"title", s.title}, {"instruction", s.instruction}, {"kind", NotesTemplate::rawValue(s.kind)}});
  return json{{"id", t.id}, {"name", t.name}, {"custom", sections}};
}

std::optional<NotesTemplate> notesTemplateFromJson(const json& j) {
  if (!j.is_object()) return std::nullopt;
  // A missing key and a value that is not text give the same empty result, so both make the
  // template unreadable.
  auto str = [&](const json& o, const char* key) -> std::optional<std::string> {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto id = str(j, "id");
  auto name = str(j, "name");
  auto list = j.find("custom");
  if (!id || !name || list == j.end() || !list->is_array()) return std::nullopt;
  NotesTemplate t{*id, *name, {}};
  for (const auto& s : *list) {
    // One bad section refuses the whole template instead of being left out. load then sets the
    // stored entry aside complete, rather than saving a shortened one over it.
    if (!s.is_object()) return std::nullopt;
    auto title = str(s, "title");
    auto instruction = str(s, "instruction");
    auto kindText = str(s, "kind");
    auto kind = kindText ? NotesTemplate::kindFromRaw(*kindText) : std::nullopt;
    if (!title || !instruction || !kind) return std::nullopt;
    t.custom.push_back({*title, *instruction, *kind});
  }
  return t;
}

NotesTemplates::NotesTemplates(UserDefaults& defaults, LogSink log) : m_defaults(defaults), m_log(std::move(log)) {
  load();
}

void NotesTemplates::load() {
  m_selectedID = m_defaults.get(settings::kNotesTemplateSelected);
  // Both keys are looked at first, so that a value of another type has been kept elsewhere before
  // the writes below can replace it.
  for (const auto* key : {&settings::kNotesTemplatesCustom, &settings::kNotesTemplatesCustomSetAside}) {
    if (auto kept = m_defaults.setAsideIfNotData(key->key()); kept && m_log)
      m_log(LogLevel::Warn, "NotesTemplates: " + key->key() + " is not data; kept under " + *kept);
  }
  auto bytes = m_defaults.data(settings::kNotesTemplatesCustom);
  if (!bytes) return;
  const std::string text(bytes->begin(), bytes->end());
  json parsed = parseUntrustedJson(text);
  json aside = json::array();
  if (!parsed.is_array()) {
    // Kept byte for byte under a key of its own: damaged text need not be UTF-8, which a JSON
    // string in the list could not hold.
    aside.push_back(json{{"unreadableKeptAs", m_defaults.setAsideData(settings::kNotesTemplatesCustom.key(), *bytes)}});
  } else {
    // Readable entries are kept even when others are not: of three with one unreadable, two go to
    // `m_custom` and one to `aside`.
    for (const auto& item : parsed) {
      if (auto t = notesTemplateFromJson(item)) m_custom.push_back(std::move(*t));
      else aside.push_back(item);
    }
  }
  // When everything could be read, nothing is written at load.
  if (aside.empty()) return;
  // Earlier set-aside entries stay; the new ones are added after them.
  json kept = json::array();
  if (auto earlier = m_defaults.data(settings::kNotesTemplatesCustomSetAside)) {
    const std::string earlierText(earlier->begin(), earlier->end());
    json e = parseUntrustedJson(earlierText);
    if (e.is_array()) kept = std::move(e);
    else
      kept.push_back(
          json{{"unreadableKeptAs", m_defaults.setAsideData(settings::kNotesTemplatesCustomSetAside.key(), *earlier)}});
  }
  for (auto& item : aside) kept.push_back(std::move(item));
  const std::string keptText = kept.dump(-1, ' ', false, json::error_handler_t::replace);
  // Written before save() drops the unreadable entries from the main list. If the program stops
  // between the two, an entry is in both places rather than in neither.
  m_defaults.put(settings::kNotesTemplatesCustomSetAside, SettingBytes(keptText.begin(), keptText.end()));
  if (m_log)
    m_log(LogLevel::Warn, "NotesTemplates: " + std::to_string(aside.size()) +
                              " stored template(s) could not be read and were set aside");
  // Leaves only the readable templates in the main list, so the next load does not set the same
  // entries aside again.
  save();
}

void NotesTemplates::setSelectedID(const std::string& id) {
  // The id is not checked. With one that no template has, selected() gives Standard while the
  // stored id stays as it is.
  m_selectedID = id;
  storeSelection();
  changed();
}

void NotesTemplates::storeSelection() { m_defaults.put(settings::kNotesTemplateSelected, m_selectedID); }

std::vector<NotesTemplate> NotesTemplates::all() const {
  std::vector<NotesTemplate> out = NotesTemplate::builtIns();
  out.insert(out.end(), m_custom.begin(), m_custom.end());
  return out;
}

std::optional<NotesTemplate> NotesTemplates::find(const std::string& id) const {
  // Built-ins are searched first, so a custom template with the id of a built-in cannot take its
  // place.
  for (const auto& t : NotesTemplate::builtIns())
    if (t.id == id) return t;
  for (const auto& t : m_custom)
    if (t.id == id) return t;
  return std::nullopt;
}

NotesTemplate NotesTemplates::selected() const { return find(m_selectedID).value_or(NotesTemplate::standard()); }

NotesTemplate NotesTemplates::add() {
  // The id is random, and the name may repeat when several templates are added. With the English
  // text the guessed kinds are Summary, Points and Actions. The selection does not move to the new
  // template, and changes to the returned copy need update() to take effect.
  NotesTemplate t{Uuid::random().str(), i18nc("Name of a new notes template", "My Template"),
                  // TRANSLATORS: the sections of a new template, one a line; what follows a colon tells the AI
                  // what goes under the heading before it.
                  NotesTemplate::parse(
                      i18nc("Sections of a new notes template", "Summary\nTopics: what was discussed\nAction items"))};
  m_custom.push_back(t);
  save();
  changed();
  return t;
}

// For an id not in the list nothing is stored and the listener is not called.
void NotesTemplates::update(const NotesTemplate& t) {
  for (auto& c : m_custom) {
    if (c.id != t.id) continue;
    c = t;
    save();
    changed();
    return;
  }
}

void NotesTemplates::remove(const std::string& id) {
  std::erase_if(m_custom, [&](const NotesTemplate& t) { return t.id == id; });
  // The selection is put right before changed() runs, so a listener does not find the removed
  // template still selected.
  if (m_selectedID == id) {
    m_selectedID = NotesTemplate::standard().id;
    storeSelection();
  }
  save();
  changed();
}

// Writes the whole list each time and does not tell the listener; the methods that edit call
// changed() afterwards. Text that is not valid UTF-8 is stored with substitute characters, where
// dump would otherwise throw.
void NotesTemplates::save() {
  json list = json::array();
  for (const auto& t : m_custom) list.push_back(toJson(t));
  const std::string text = list.dump(-1, ' ', false, json::error_handler_t::replace);
  m_defaults.put(settings::kNotesTemplatesCustom, SettingBytes(text.begin(), text.end()));
}

// Called after storing, so a listener that reads the settings finds what is in memory.
void NotesTemplates::changed() {
  if (onChange) onChange();
}

}  // namespace dorvu::meeting
