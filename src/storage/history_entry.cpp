/*
 * Converts history entries to and from JSON, reads and writes their timestamps and counts words.
 * Reading takes two steps: historyEntryFromJson sorts the values by kind into HistoryEntryFields,
 * then historyEntryFromFields checks them and moves them into the entry. A decoder that fills the
 * fields itself goes through the same checks in the second step. A fraction of a second survives
 * parsing but is dropped when the entry is written again.
 */
#include "storage/history_entry.h"

#include "platform/interface_text.h"
#include "platform/utf8.h"

#include <cstdio>
#include <ctime>

namespace dorvu {

std::string iso8601Seconds(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor rounds towards the past, also before 1970: half a second before the epoch becomes -1 and
  // prints as 1969-12-31T23:59:59Z, where a plain cast would give 0.
  auto s = floor<seconds>(t).time_since_epoch().count();
  time_t tt = static_cast<time_t>(s);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

namespace {

// Reads exactly n digits starting at `at`, and checks the length itself. On false, `out` may be
// unset or hold a partial number, so callers must not use it.
bool digits(const std::string& t, size_t at, size_t n, int& out) {
  if (at + n > t.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    out = out * 10 + (t[i] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int y, int m, int d) {
  // The year is counted from March, so a leap day falls at its end; January and February belong to
  // the year before.
  y -= m <= 2;
  // Division truncates towards zero, so the -399 makes negative years round down: January of year
  // 0 becomes -1 and lands in era -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The fraction gives the days before each month counted from March: 0 for March, 31 for April,
  // 61 for May.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01. For
  // 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parseIso8601(const std::string& text) {
  int y, mo, d, h, mi, s;
  // The length test must stay ahead of text[4], the first direct index; the separators up to
  // text[16] rely on it.
  if (!digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
      !digits(text, 8, 2, d) || text[10] != 'T' || !digits(text, 11, 2, h) || text[13] != ':' ||
      !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s))
    return std::nullopt;
  // Second 60 is let through for leap seconds and counts as second 0 of the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  size_t i = 19;
  double frac = 0;
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    ++i;
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      frac += (text[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    // A point needs at least one digit after it, so "42.Z" is refused.
    if (i == start) return std::nullopt;
  }
  int64_t offset = 0;
  if (i < text.size() && text[i] == 'Z') {
    ++i;
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    int oh, om;
    // Exactly six characters must remain, as in "+02:00", so the offset also ends the text.
    if (text.size() - i != 6 || !digits(text, i + 1, 2, oh) || text[i + 3] != ':' || !digits(text, i + 4, 2, om))
      return std::nullopt;
    // The offset is subtracted below: 11:15:42+02:00 has offset 7200 and gives 09:15:42 UTC.
    offset = (text[i] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  const int64_t secs = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offset;
  using namespace std::chrono;
  // The clock counts nanoseconds in 64 bits (about 1678 to 2262): a year outside would wrap.
  constexpr int64_t kLimit = duration_cast<seconds>(system_clock::duration::max()).count() - 1;
  // The limit is one second short of the clock's maximum, which leaves room for the fraction added
  // next.
  if (secs > kLimit || secs < -kLimit) return std::nullopt;
  return system_clock::time_point(seconds(secs)) + duration_cast<system_clock::duration>(duration<double>(frac));
}

nlohmann::ordered_json toJson(const HistoryEntry& e) {
  // ordered_json keeps insertion order, so moving an assignment changes the stored order.
  nlohmann::ordered_json j;
  j["id"] = e.id;
  j["timestamp"] = iso8601Seconds(e.timestamp);
  j["durationSeconds"] = e.durationSeconds;
  j["rawText"] = e.rawText;
  j["cleanText"] = e.cleanText;
  if (e.languageDetected) j["languageDetected"] = *e.languageDetected;
  if (e.sessionID) j["sessionID"] = *e.sessionID;
  if (e.localOnly) j["localOnly"] = *e.localOnly;
  if (e.appBundleID) j["appBundleID"] = *e.appBundleID;
  if (e.rewrite) j["rewrite"] = *e.rewrite;
  if (e.modeName) j["modeName"] = *e.modeName;
  if (e.pasteSpacing) j["pasteSpacing"] = *e.pasteSpacing;
  return j;
}

namespace {

Unexpected fieldError(RecordError code, const std::string& key) {
  return fail(code, i18n("A history entry could not be read."), "HistoryEntry: bad field " + key);
}

using Kind = HistoryEntryFields::Value::Kind;

// A present optional of the wrong type fails the entry, as a typed decoder would.
std::optional<std::string> optionalText(HistoryEntryFields::Value& v, bool& bad) {
  if (v.kind == Kind::Absent || v.kind == Kind::Null) return std::nullopt;
  // `bad` is set but never cleared here, so one flag can gather the outcome of several calls.
  if (v.kind != Kind::String) return bad = true, std::nullopt;
  return std::move(v.text);
}

std::optional<bool> optionalFlag(const HistoryEntryFields::Value& v, bool& bad) {
  if (v.kind == Kind::Absent || v.kind == Kind::Null) return std::nullopt;
  if (v.kind != Kind::Bool) return bad = true, std::nullopt;
  return v.flag;
}

}  // namespace

// A key missing from this table is treated as unknown and its value ignored. A new field must be
// added here, in reset() and in historyEntryFromFields.
HistoryEntryFields::Value* HistoryEntryFields::field(std::string_view key) {
  static constexpr std::pair<std::string_view, Value HistoryEntryFields::*> kKeys[] = {
      {"id", &HistoryEntryFields::id},
      {"timestamp", &HistoryEntryFields::timestamp},
      {"durationSeconds", &HistoryEntryFields::durationSeconds},
      {"rawText", &HistoryEntryFields::rawText},
      {"cleanText", &HistoryEntryFields::cleanText},
      {"languageDetected", &HistoryEntryFields::languageDetected},
      {"sessionID", &HistoryEntryFields::sessionID},
      {"localOnly", &HistoryEntryFields::localOnly},
      {"appBundleID", &HistoryEntryFields::appBundleID},
      {"rewrite", &HistoryEntryFields::rewrite},
      {"modeName", &HistoryEntryFields::modeName},
      {"pasteSpacing", &HistoryEntryFields::pasteSpacing},
  };
  for (const auto& [name, member] : kKeys)
    if (name == key) return &(this->*member);
  return nullptr;
}

void HistoryEntryFields::reset() {
  // A field left out of this list would carry its value over into the next entry.
  for (Value* v : {&id, &timestamp, &durationSeconds, &rawText, &cleanText, &languageDetected, &sessionID, &localOnly,
                   &appBundleID, &rewrite, &modeName, &pasteSpacing}) {
    v->kind = Value::Kind::Absent;
    v->text.clear();
    v->flag = false;
    v->number = 0;
  }
}

// The texts are moved out of f, so reset() it before filling it again.
Result<HistoryEntry> historyEntryFromFields(HistoryEntryFields&& f) {
  const std::pair<const char*, const HistoryEntryFields::Value*> required[] = {{"id", &f.id},
                                                                               {"timestamp", &f.timestamp},
                                                                               {"durationSeconds", &f.durationSeconds},
                                                                               {"rawText", &f.rawText},
                                                                               {"cleanText", &f.cleanText}};
  // Absence is checked for all required keys before any type, so a missing cleanText is reported
  // ahead of an id of the wrong type. A null counts as present and fails below as WrongType.
  for (const auto& [key, v] : required)
    if (v->kind == Kind::Absent) return fieldError(RecordError::MissingField, key);
  for (const auto& [key, v] : required)
    if (v->kind != (v == &f.durationSeconds ? Kind::Number : Kind::String))
      return fieldError(RecordError::WrongType, key);
  auto ts = parseIso8601(f.timestamp.text);
  if (!ts) return fieldError(RecordError::BadDate, "timestamp");
  HistoryEntry e;
  e.id = std::move(f.id.text);
  e.timestamp = *ts;
  e.durationSeconds = f.durationSeconds.number;
  e.rawText = std::move(f.rawText.text);
  e.cleanText = std::move(f.cleanText.text);
  bool bad = false;
  e.languageDetected = optionalText(f.languageDetected, bad);
  e.sessionID = optionalText(f.sessionID, bad);
  e.localOnly = optionalFlag(f.localOnly, bad);
  e.appBundleID = optionalText(f.appBundleID, bad);
  e.rewrite = optionalFlag(f.rewrite, bad);
  e.modeName = optionalText(f.modeName, bad);
  e.pasteSpacing = optionalText(f.pasteSpacing, bad);
  // The shared flag does not tell which optional failed, hence the general name.
  if (bad) return fieldError(RecordError::WrongType, "(optional field)");
  return e;
}

Result<HistoryEntry> historyEntryFromJson(const nlohmann::json& j) {
  if (!j.is_object()) return fieldError(RecordError::WrongType, "(entry)");
  HistoryEntryFields f;
  for (auto it = j.begin(); it != j.end(); ++it) {
    HistoryEntryFields::Value* v = f.field(it.key());
    if (!v) continue;
    const nlohmann::json& value = it.value();
    // Integers are read as double too, so 3 and 3.0 give the same duration. Arrays and objects
    // become Other, which fails the entry under a known key.
    if (value.is_null()) v->kind = Kind::Null;
    else if (value.is_string()) v->kind = Kind::String, v->text = value.get<std::string>();
    else if (value.is_boolean()) v->kind = Kind::Bool, v->flag = value.get<bool>();
    else if (value.is_number()) v->kind = Kind::Number, v->number = value.get<double>();
    else v->kind = Kind::Other;
  }
  return historyEntryFromFields(std::move(f));
}

namespace {

// The zero-width space U+200B is not in the set, so it does not split a word.
bool isUnicodeSpace(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

size_t countWords(const std::string& utf8) {
  size_t words = 0;
  bool inWord = false;
  for (size_t i = 0; i < utf8.size();) {
    // The loop has no step of its own: decodeUtf8 must move i past the character it reads.
    bool space = isUnicodeSpace(decodeUtf8(utf8, i));
    // A word is counted at its first character, so leading, repeated or trailing spaces add
    // nothing.
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

}  // namespace dorvu
