/*
 * Classifies, compares, hashes and serialises dictionary entries. Writing and reading JSON mirror
 * each other: both take the same DateForm, which decides only how the dates look, and the words
 * written for the enums are the ones the reader accepts. The reader checks the type of each value
 * before it converts it and reports the first problem as an error instead of a partly filled
 * entry. Whether an entry is a shortcut or a spelling is either stored in it or judged from its
 * texts on demand.
 */
#include "dictionary/dictionary_entry.h"

#include "dictionary/internal/unicode_text.h"
#include "platform/interface_text.h"
#include "storage/history_entry.h"

namespace dorvu {
namespace {

constexpr double kReferenceEpoch = 978307200.0;  // 2001-01-01 in seconds since 1970

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Running 64-bit hash over a sequence of fields. The overloads for times and enums turn them into
// integers first, and the one for optionals adds a presence flag, so a caller can pass each field
// to add without caring about its type.
class Hasher {
 public:
  template <typename T>
  void add(const T& v) {
    mix(std::hash<T>{}(v));
  }
  template <typename T>
  void add(const std::optional<T>& v) {
    // The presence flag keeps an absent value apart from an empty or zero one.
    mix(v ? 1u : 0u);
    if (v) add(*v);
  }
  void add(const std::vector<std::string>& list) {
    // The length goes in before the items, so that moving a text from the end of the list into the
    // next field does not feed in the same sequence.
    mix(list.size());
    for (const auto& s : list) add(s);
  }
  void add(DictionaryEntry::Time t) { add(static_cast<int64_t>(t.time_since_epoch().count())); }
  void add(DictionaryEntry::Purpose p) { add(static_cast<int>(p)); }
  void add(DictionaryEntry::SpacingRule s) { add(static_cast<int>(s)); }
  size_t value() const { return static_cast<size_t>(h_); }

 private:
  // The shifted copies of the old state make the result depend on order: the same values added in
  // another order generally give another hash.
  void mix(uint64_t v) {
    h_ ^= v + 0x9E3779B97F4A7C15ull + (h_ << 12) + (h_ >> 4);
    h_ *= 0xBF58476D1CE4E5B9ull;
  }
  uint64_t h_ = 0xCBF29CE484222325ull;
};

}  // namespace

// Times before 2001 come out negative: 1970-01-01 gives -978307200, and 2001-01-01 gives 0.
double referenceSeconds(DictionaryEntry::Time t) {
  using namespace std::chrono;
  return duration<double>(t.time_since_epoch()).count() - kReferenceEpoch;
}

DictionaryEntry::Time fromReferenceSeconds(double s) {
  using namespace std::chrono;
  // duration_cast truncates to the clock's tick, so a finer fraction of a second is dropped.
  return DictionaryEntry::Time(duration_cast<system_clock::duration>(duration<double>(s + kReferenceEpoch)));
}

// Covers the fields that the defaulted operator== compares, so equal entries hash alike. A field
// added to the struct affects the hash only once it has a line here.
size_t hashValue(const DictionaryEntry& e) noexcept {
  Hasher h;
  h.add(e.id);
  h.add(e.term);
  h.add(e.aliases);
  h.add(e.replacement);
  h.add(e.spacing);
  h.add(e.matchCase);
  h.add(e.note);
  h.add(e.language);
  h.add(e.enabled);
  h.add(e.createdAt);
  h.add(e.lastUsedAt);
  h.add(e.useCount);
  h.add(e.seedID);
  h.add(e.purpose);
  return h.value();
}

// dictionaryEntryFromJson compares against these exact words, so a change here must be made there
// too, or written records no longer read back.
const char* toString(DictionaryEntry::Purpose p) {
  return p == DictionaryEntry::Purpose::Shortcut ? "shortcut" : "spelling";
}

const char* toString(DictionaryEntry::SpacingRule s) {
  switch (s) {
    case DictionaryEntry::SpacingRule::Opens: return "opens";
    case DictionaryEntry::SpacingRule::Closes: return "closes";
    case DictionaryEntry::SpacingRule::KeepSpaces: break;
  }
  // KeepSpaces leaves the switch and gets its word here, which also gives the function a result on
  // every path.
  return "keepSpaces";
}

std::vector<std::string> DictionaryEntry::allTerms() const {
  std::vector<std::string> out;
  if (!term.empty()) out.push_back(term);
  for (const auto& a : aliases)
    if (!a.empty()) out.push_back(a);
  return out;
}

// Guesses from the texts alone whether the replacement is an expansion and not a corrected
// spelling. The tests run from the clearest sign to the weakest, and the first that applies
// decides. No replacement, or an empty one, is never a shortcut.
bool DictionaryEntry::looksLikeShortcut(const std::string& term, const std::optional<std::string>& replacement) {
  if (!replacement || replacement->empty()) return false;
  const std::string& r = *replacement;
  if (contains(r, "@") || contains(r, "://") || contains(r, "\n")) return true;
  // Catches numbers that the length test would miss: "my phone" to "555 0100" has seven non-space
  // characters on both sides, a ratio of 1, but seven digits against none.
  if (dictionary::text::numericCharacterCount(term) == 0 && dictionary::text::numericCharacterCount(r) >= 6)
    return true;
  const size_t t = dictionary::text::nonSpaceCharacterCount(term);
  // Also keeps the division below from having a zero divisor.
  if (t == 0) return true;
  // "brb" to "be right back" is 11 / 3, about 3.7, and so a shortcut; "colour" to "color" is 5 / 6
  // and so a spelling.
  return static_cast<double>(dictionary::text::nonSpaceCharacterCount(r)) / static_cast<double>(t) > 1.6;
}

// A stored purpose wins. Without one the answer is worked out on each call, so it can change when
// the term or the replacement is edited.
DictionaryEntry::Purpose DictionaryEntry::effectivePurpose() const {
  if (purpose) return *purpose;
  return looksLikeShortcut(term, replacement) ? Purpose::Shortcut : Purpose::Spelling;
}

std::optional<DictionaryEntry::Purpose> DictionaryEntry::storedPurpose(Purpose chosen, const std::string& term,
                                                                       const std::optional<std::string>& replacement) {
  if (chosen == Purpose::Shortcut) return Purpose::Shortcut;
  if (looksLikeShortcut(term, replacement)) return std::nullopt;
  return Purpose::Spelling;
}

// With a replacement, the other entry must write exactly the same text and know each spoken form
// of this one; extra forms on its side do no harm. Without one, only the terms are compared,
// ignoring case. The relation is one-way: a covered B does not mean B covers A.
bool DictionaryEntry::isCovered(const DictionaryEntry& x) const {
  using dictionary::text::lower;
  if (replacement) {
    if (!x.replacement || *x.replacement != *replacement) return false;
    // A case-sensitive entry misses some spellings that a case-insensitive one catches, so it
    // cannot cover it. Past this line, x.matchCase implies that both are case-sensitive, and the
    // exact comparison below is enough.
    if (x.matchCase && !matchCase) return false;
    const auto theirs = x.allTerms();
    for (const auto& mine : allTerms()) {
      bool found = false;
      for (const auto& t : theirs)
        if (x.matchCase ? t == mine : lower(t) == lower(mine)) {
          found = true;
          break;
        }
      if (!found) return false;
    }
    return true;
  }
  return !x.replacement && lower(x.term) == lower(term);
}

// Absent optionals are left out instead of written as null. The ordered JSON type keeps the keys
// in the order they are assigned here.
nlohmann::ordered_json toJson(const DictionaryEntry& e, DateForm dates) {
  auto date = [&](DictionaryEntry::Time t) -> nlohmann::ordered_json {
    if (dates == DateForm::Iso8601) return iso8601Seconds(t);
    return referenceSeconds(t);
  };
  nlohmann::ordered_json j;
  j["id"] = e.id.str();
  j["term"] = e.term;
  j["aliases"] = e.aliases;
  if (e.replacement) j["replacement"] = *e.replacement;
  if (e.purpose) j["purpose"] = toString(*e.purpose);
  if (e.seedID) j["seedID"] = *e.seedID;
  j["spacing"] = toString(e.spacing);
  j["matchCase"] = e.matchCase;
  if (e.note) j["note"] = *e.note;
  if (e.language) j["language"] = *e.language;
  j["enabled"] = e.enabled;
  j["createdAt"] = date(e.createdAt);
  if (e.lastUsedAt) j["lastUsedAt"] = date(*e.lastUsedAt);
  j["useCount"] = e.useCount;
  return j;
}

namespace {

// Callers get the same general message for each failure; the reason goes only into the detail
// text.
Unexpected bad(const std::string& why) {
  return fail(DictionaryError::UnreadableEntry, i18n("A dictionary entry could not be read."),
              "DictionaryEntry: " + why);
}

// Treats a null value like a missing key. The pointer refers into j, so it is valid only while j
// lives unchanged.
const nlohmann::json* member(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

// The type is checked before get, which throws when the JSON value has another type. A date in the
// other form is refused, not converted.
std::optional<DictionaryEntry::Time> readDate(const nlohmann::json& v, DateForm form) {
  if (form == DateForm::ReferenceSeconds) {
    if (!v.is_number()) return std::nullopt;
    return fromReferenceSeconds(v.get<double>());
  }
  if (!v.is_string()) return std::nullopt;
  return parseExportDate(v.get<std::string>());
}

}  // namespace

std::optional<DictionaryEntry::Time> parseExportDate(const std::string& text) {
  // Export files carry whole seconds; a fraction is not the export format.
  if (text.find('.') != std::string::npos) return std::nullopt;
  return parseIso8601(text);
}

// id, term, enabled, createdAt and useCount are required; the rest keep the defaults of the struct
// when missing or null. Unknown keys are ignored, but a known key with the wrong type fails the
// whole entry.
Result<DictionaryEntry> dictionaryEntryFromJson(const nlohmann::json& j, DateForm dates) {
  if (!j.is_object()) return bad("not an object");
  DictionaryEntry e;
  const auto* id = member(j, "id");
  const auto* term = member(j, "term");
  const auto* enabled = member(j, "enabled");
  const auto* created = member(j, "createdAt");
  const auto* useCount = member(j, "useCount");
  if (!id || !id->is_string()) return bad("id");
  auto uuid = Uuid::parse(id->get<std::string>());
  if (!uuid) return bad("id is not a UUID");
  if (!term || !term->is_string()) return bad("term");
  if (!enabled || !enabled->is_boolean()) return bad("enabled");
  if (!created) return bad("createdAt");
  auto createdAt = readDate(*created, dates);
  if (!createdAt) return bad("createdAt");
  // A number written with a fraction, such as 3.0, is stored as floating point and is refused
  // here.
  if (!useCount || !useCount->is_number_integer()) return bad("useCount");
  e.id = *uuid;
  e.term = term->get<std::string>();
  e.enabled = enabled->get<bool>();
  e.createdAt = *createdAt;
  e.useCount = useCount->get<int64_t>();

  if (const auto* a = member(j, "aliases")) {
    if (!a->is_array()) return bad("aliases");
    for (const auto& item : *a) {
      if (!item.is_string()) return bad("aliases");
      e.aliases.push_back(item.get<std::string>());
    }
  }
  // Returns false only for a value of the wrong type; a missing key returns true and leaves the
  // optional empty.
  auto optionalText = [&](const char* key, std::optional<std::string>& out) -> bool {
    const auto* v = member(j, key);
    if (!v) return true;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
  };
  if (!optionalText("replacement", e.replacement) || !optionalText("seedID", e.seedID) ||
      !optionalText("note", e.note) || !optionalText("language", e.language))
    return bad("text field of the wrong type");
  if (const auto* p = member(j, "purpose")) {
    if (!p->is_string()) return bad("purpose");
    const auto v = p->get<std::string>();
    if (v == "spelling") e.purpose = DictionaryEntry::Purpose::Spelling;
    else if (v == "shortcut") e.purpose = DictionaryEntry::Purpose::Shortcut;
    else return bad("purpose " + v);
  }
  if (const auto* s = member(j, "spacing")) {
    if (!s->is_string()) return bad("spacing");
    const auto v = s->get<std::string>();
    if (v == "keepSpaces") e.spacing = DictionaryEntry::SpacingRule::KeepSpaces;
    else if (v == "opens") e.spacing = DictionaryEntry::SpacingRule::Opens;
    else if (v == "closes") e.spacing = DictionaryEntry::SpacingRule::Closes;
    else return bad("spacing " + v);
  }
  if (const auto* m = member(j, "matchCase")) {
    if (!m->is_boolean()) return bad("matchCase");
    e.matchCase = m->get<bool>();
  }
  if (const auto* l = member(j, "lastUsedAt")) {
    auto t = readDate(*l, dates);
    if (!t) return bad("lastUsedAt");
    e.lastUsedAt = *t;
  }
  return e;
}

}  // namespace dorvu
