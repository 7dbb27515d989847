/*
 * Turns dictionary entries and the page's state into the values the page displays: lists, texts,
 * card contents and editor states. The functions keep no state of their own; entries and the
 * current time are passed in. Search text goes through searchQuery first, and visibleEntries and
 * emptyState expect its result, since they neither apply the threshold nor trim. Of these
 * functions saveFromEditor is the one that changes a store; movedToOtherTab hands back a copy that
 * still has to be saved.
 */
#include "dictionary/dictionary_page.h"

#include <unicode/reldatefmt.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "dictionary/dictionary_store.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "storage/stats_store.h"

namespace dorvu::DictionaryPage {

namespace {

std::string lower(const std::string& s) { return unicode::lowercased(s); }

// The relative time after "Heard", in the interface's language.
std::string heardAgo(DictionaryEntry::Time at, DictionaryEntry::Time now) {
  // A use stamped later than `now`, as after the clock was set back, counts as 0 seconds ago.
  const double seconds = std::max(0.0, std::chrono::duration<double>(now - at).count());
  UErrorCode status = U_ZERO_ERROR;
  icu::RelativeDateTimeFormatter format(icu::Locale(interface_text::locale().c_str()), nullptr, UDAT_STYLE_SHORT,
                                        UDISPCTX_CAPITALIZATION_NONE, status);
  if (U_FAILURE(status)) return {};
  struct Step {
    double seconds;
    URelativeDateTimeUnit unit;
  };
  // Largest step first, because the loop takes the first one that fits. 90,000 seconds pass over
  // year, month and week, reach the 86,400 of a day and give floor(1.04) = 1 day. A month is 30
  // days, so 364 days read as 12 months. Under 60 seconds no step fits and the seconds stand.
  static constexpr Step kSteps[] = {{365 * 86400.0, UDAT_REL_UNIT_YEAR}, {30 * 86400.0, UDAT_REL_UNIT_MONTH},
                                    {7 * 86400.0, UDAT_REL_UNIT_WEEK},   {86400.0, UDAT_REL_UNIT_DAY},
                                    {3600.0, UDAT_REL_UNIT_HOUR},        {60.0, UDAT_REL_UNIT_MINUTE}};
  double amount = std::floor(seconds);
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  for (const auto& step : kSteps)
    if (seconds >= step.seconds) {
      amount = std::floor(seconds / step.seconds);
      unit = step.unit;
      break;
    }
  icu::UnicodeString text;
  // ICU takes a negative number as the past, so 3 hours ago is passed as -3. For 0 the value is
  // -0.0, whose sign ICU reads too.
  format.formatNumeric(-amount, unit, text, status);
  std::string out;
  if (U_SUCCESS(status)) text.toUTF8String(out);
  return out;
}

// Line feeds become blanks before the trim, so one at either end disappears. Length is counted in
// graphemes, which keeps an accented letter or emoji whole at the cut: 40 stay as they are, 41
// become the first 40 and "…".
std::string oneLineTerm(const std::string& term) {
  std::string t = term;
  std::replace(t.begin(), t.end(), '\n', ' ');
  t = unicode::trimBlanks(t);
  if (unicode::graphemeCount(t) > 40) return unicode::prefixCharacters(t, 40) + "…";
  return t;
}

}  // namespace

bool showsSearchField(size_t entryCount) { return entryCount >= kSearchFieldFrom; }

// Text left in a hidden field must not filter: when a deletion takes the count from 9 to 8, the
// field goes away and the user could no longer clear the search.
std::string searchQuery(const std::string& search, size_t entryCount) {
  if (!showsSearchField(entryCount)) return {};
  return unicode::trimBlanks(search);
}

std::vector<DictionaryEntry> visibleEntries(const std::vector<DictionaryEntry>& entries, Tab tab,
                                            const std::string& query) {
  const auto purpose = DictionaryViewModel::purpose(tab);
  std::vector<DictionaryEntry> out;
  for (const auto& e : entries)
    if (e.effectivePurpose() == purpose) out.push_back(e);
  const std::string q = lower(query);
  if (!q.empty()) {
    // The predicate returns true for entries to drop. Matching is by substring, so "sql" keeps
    // "MySQL" as well as an entry that has "SQL" just in its note.
    std::erase_if(out, [&q](const DictionaryEntry& e) {
      auto has = [&q](const std::string& text) { return lower(text).find(q) != std::string::npos; };
      for (const auto& t : e.allTerms())
        if (has(t)) return false;
      if (e.replacement && has(*e.replacement)) return false;
      if (e.note && has(*e.note)) return false;
      return true;
    });
    return out;
  }
  // Never-used entries all compare equal at Time::min(), so the sort has to be stable to leave
  // them in store order.
  std::stable_sort(out.begin(), out.end(), [](const DictionaryEntry& a, const DictionaryEntry& b) {
    const auto never = DictionaryEntry::Time::min();
    return a.lastUsedAt.value_or(never) > b.lastUsedAt.value_or(never);
  });
  return out;
}

std::string headline(Tab tab) {
  return tab == Tab::Spelling ? i18nc("Dictionary: headline", "Words that come out right.")
                              : i18nc("Dictionary: headline", "Say it short, get it in full.");
}

std::string intro(Tab tab) {
  return tab == Tab::Spelling
             ? i18nc("Dictionary: intro",
                     "Names, jargon and acronyms Dorvu keeps getting wrong. Add one and it comes out the way you write "
                     "it, every time.")
             : i18nc("Dictionary: intro",
                     "Say \"min mejl\", get your actual address. Typed out on your computer, before anything is sent "
                     "on.");
}

std::string addButtonTitle(Tab tab) {
  return tab == Tab::Spelling ? i18nc("Dictionary: button", "Add Word") : i18nc("Dictionary: button", "Add Shortcut");
}

std::string searchPlaceholder(Tab tab) {
  return tab == Tab::Spelling ? i18nc("Dictionary: search field", "Search words")
                              : i18nc("Dictionary: search field", "Search shortcuts");
}

// A query takes precedence over the "nothing yet" texts, because the tab may well hold entries
// that the search has filtered out.
EmptyState emptyState(Tab tab, const std::string& query) {
  const bool spelling = tab == Tab::Spelling;
  EmptyState s;
  s.symbol = spelling ? "character.cursor.ibeam" : "arrow.right.circle";
  if (!query.empty()) {
    s.title = i18nc("Dictionary: empty state", "No matches");
    s.message = i18nc("Dictionary: empty state", "Nothing here matches \"%1\".", query);
    return s;
  }
  s.title = spelling ? i18nc("Dictionary: empty state", "No words yet")
                     : i18nc("Dictionary: empty state", "No shortcuts yet");
  s.message = spelling ? i18nc("Dictionary: empty state example",
                               "Add \"Salesforce\", and it stops coming out as \"Sales force\".")
                       : i18nc("Dictionary: empty state example",
                               "Add \"my address\", and Dorvu types your street, postcode and city when you say it.");
  return s;
}

std::string footerText(const std::vector<DictionaryEntry>& entries, DictionaryEntry::Time now,
                       std::optional<int> termsLeftOutOfHint) {
  const int64_t words = DictionaryStore::ownEntryCount(DictionaryEntry::Purpose::Spelling, entries);
  // Counts under the same conditions as ownEntryCount, so the second number can't exceed the
  // first. Disabled entries are part of both.
  int64_t usedToday = 0;
  for (const auto& e : entries) {
    if (e.seedID || e.effectivePurpose() != DictionaryEntry::Purpose::Spelling) continue;
    // Local calendar day, not the last 24 hours: a use at 23:50 no longer counts at 00:10.
    if (e.lastUsedAt && onSameLocalDay(*e.lastUsedAt, now)) ++usedToday;
  }
  std::string line =
      i18ncp("Dictionary: footer", "%1 word · %2 used today", "%1 words · %2 used today", words, words, usedToday);
  if (termsLeftOutOfHint && *termsLeftOutOfHint >= 1)
    line += i18ncp("Dictionary: footer warning", " · ⚠ %1 word doesn't fit in the recognition hint",
                   " · ⚠ %1 words don't fit in the recognition hint", *termsLeftOutOfHint);
  return line;
}

std::string deleteQuestion(const DictionaryEntry& entry) {
  return i18nc("Dictionary: delete question", "Delete \u201c%1\u201d?", oneLineTerm(entry.term));
}

// The id stays the same, so giving the copy to DictionaryStore::update replaces the original.
DictionaryEntry movedToOtherTab(const DictionaryEntry& entry) {
  DictionaryEntry moved = entry;
  moved.purpose = entry.effectivePurpose() == DictionaryEntry::Purpose::Spelling ? DictionaryEntry::Purpose::Shortcut
                                                                                 : DictionaryEntry::Purpose::Spelling;
  return moved;
}

EditingState startAdding(Tab tab) { return DictionaryViewModel::Adding{"", DictionaryViewModel::purpose(tab)}; }

std::optional<EditingState> prefilled(const std::optional<std::string>& term) {
  if (!term || term->empty()) return std::nullopt;
  return DictionaryViewModel::Adding{*term, DictionaryEntry::Purpose::Spelling};
}

std::optional<EditingState> debugEditing(const std::vector<DictionaryEntry>& entries, const std::string& term) {
  const std::string wanted = unicode::caseFolded(term);
  for (const auto& e : entries)
    if (unicode::caseFolded(e.term) == wanted) return DictionaryViewModel::Editing{e};
  return std::nullopt;
}

// The state decides between replacing and appending. Replacing goes by id, so `entry` must carry
// the id of the edited one; if that entry was deleted while the editor was open, update does
// nothing and it does not come back.
void saveFromEditor(const EditingState& state, const DictionaryEntry& entry, DictionaryStore& store) {
  if (std::holds_alternative<DictionaryViewModel::Editing>(state)) store.update(entry);
  else store.add(entry);
}

// The line shows one fact, in order of precedence: duplicate, replacement, times heard, not heard
// yet. An entry with a replacement that was used 12 times therefore shows "→ …" and not its count.
// A count without a date is shown without the relative time.
CardContent cardContent(const DictionaryEntry& entry, const std::optional<std::string>& coveredBy,
                        DictionaryEntry::Time now) {
  using A = CardMenuItem::Action;
  CardContent c;
  c.title = entry.term;
  if (coveredBy) c.line = i18nc("Dictionary: card line", "Duplicate");
  else if (entry.replacement) c.line = "→ " + *entry.replacement;
  else if (entry.useCount != 0 && !entry.lastUsedAt)
    c.line = i18nc("Dictionary: card line", "Heard %1×", entry.useCount);
  else if (entry.useCount != 0)
    c.line = i18nc("Dictionary: card line", "Heard %1× · %2", entry.useCount, heardAgo(*entry.lastUsedAt, now));
  else c.line = i18nc("Dictionary: card line", "Not heard yet");
  c.lineIsProblem = coveredBy.has_value();
  c.dimmed = !entry.enabled;
  const bool shortcut = entry.effectivePurpose() == DictionaryEntry::Purpose::Shortcut;
  c.shortcutAccent = shortcut;

  // Parts are collected first and joined afterwards, so a missing one leaves no stray separator:
  // aliases a and b plus matchCase give "also: a, b · matches case".
  std::vector<std::string> lines;
  if (coveredBy)
    lines.push_back(i18nc("Dictionary: card tooltip",
                          "\u201c%1\u201d already does everything this entry does \u2014 every wording, and the same "
                          "result.",
                          *coveredBy));
  if (!entry.aliases.empty()) {
    std::string joined;
    for (const auto& a : entry.aliases) joined += (joined.empty() ? "" : ", ") + a;
    lines.push_back(i18nc("Dictionary: card tooltip", "also: %1", joined));
  }
  if (entry.note && !entry.note->empty()) lines.push_back(*entry.note);
  if (entry.language) {
    std::string code = *entry.language;
    // The cast is needed because toupper is undefined for negative char values. "sv" is shown as
    // "SV only".
    for (char& ch : code) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    lines.push_back(i18nc("Dictionary: card tooltip, language of an entry", "%1 only", code));
  }
  if (entry.matchCase) lines.push_back(i18nc("Dictionary: card tooltip", "matches case"));
  for (const auto& l : lines) c.tooltip += (c.tooltip.empty() ? "" : " · ") + l;

  c.switchLabel = i18nc("VoiceOver: dictionary card switch", "Enable %1", entry.term);
  c.menu = {{entry.enabled ? i18nc("Dictionary: card menu", "Disable") : i18nc("Dictionary: card menu", "Enable"),
             A::Toggle, false},
            {i18nc("Dictionary: card menu", "Edit…"), A::Edit, false},
            {shortcut ? i18nc("Dictionary: card menu", "Move to Spelling")
                      : i18nc("Dictionary: card menu", "Move to Shortcuts"),
             A::Move, false},
            {i18nc("Dictionary: card menu", "Delete"), A::Delete, true}};
  return c;
}

std::optional<std::string> suggestionCountText(int64_t count) {
  if (count < 1) return std::nullopt;
  return i18nc("Dictionary: suggestion", "said %1×", count);
}

}  // namespace dorvu::DictionaryPage
