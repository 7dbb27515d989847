#include "storage/history_entry.h"

#include "platform/utf8.h"

#include <cstdio>
#include <ctime>

namespace dorvu {

std::string iso8601Seconds(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto s = floor<seconds>(t).time_since_epoch().count();
  time_t tt = static_cast<time_t>(s);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

namespace {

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
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parseIso8601(const std::string& text) {
  int y, mo, d, h, mi, s;
  if (!digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, mo) ||
      text[7] != '-' || !digits(text, 8, 2, d) || text[10] != 'T' || !digits(text, 11, 2, h) ||
      text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s))
    return std::nullopt;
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
    if (i == start) return std::nullopt;
  }
  int64_t offset = 0;
  if (i < text.size() && text[i] == 'Z') {
    ++i;
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    int oh, om;
    if (text.size() - i != 6 || !digits(text, i + 1, 2, oh) || text[i + 3] != ':' ||
        !digits(text, i + 4, 2, om))
      return std::nullopt;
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
  if (secs > kLimit || secs < -kLimit) return std::nullopt;
  return system_clock::time_point(seconds(secs)) +
         duration_cast<system_clock::duration>(duration<double>(frac));
}

nlohmann::ordered_json toJson(const HistoryEntry& e) {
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
  return j;
}

namespace {

Unexpected fieldError(RecordError code, const std::string& key) {
  return fail(code, "A history entry could not be read.", "HistoryEntry: bad field " + key);
}

template <class T>
std::optional<T> optionalField(const nlohmann::json& j, const char* key, bool& bad) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return bad = true, std::nullopt;
  } else {
    if (!it->is_string()) return bad = true, std::nullopt;
  }
  return it->get<T>();
}

}  // namespace

Result<HistoryEntry> historyEntryFromJson(const nlohmann::json& j) {
  if (!j.is_object()) return fieldError(RecordError::WrongType, "(entry)");
  HistoryEntry e;
  for (const char* key : {"id", "timestamp", "durationSeconds", "rawText", "cleanText"})
    if (!j.contains(key)) return fieldError(RecordError::MissingField, key);
  if (!j["id"].is_string()) return fieldError(RecordError::WrongType, "id");
  if (!j["timestamp"].is_string()) return fieldError(RecordError::WrongType, "timestamp");
  if (!j["durationSeconds"].is_number()) return fieldError(RecordError::WrongType, "durationSeconds");
  if (!j["rawText"].is_string()) return fieldError(RecordError::WrongType, "rawText");
  if (!j["cleanText"].is_string()) return fieldError(RecordError::WrongType, "cleanText");
  auto ts = parseIso8601(j["timestamp"].get<std::string>());
  if (!ts) return fieldError(RecordError::BadDate, "timestamp");
  e.id = j["id"].get<std::string>();
  e.timestamp = *ts;
  e.durationSeconds = j["durationSeconds"].get<double>();
  e.rawText = j["rawText"].get<std::string>();
  e.cleanText = j["cleanText"].get<std::string>();
  // A present optional of the wrong type fails the entry, as a typed decoder would.
  bool bad = false;
  e.languageDetected = optionalField<std::string>(j, "languageDetected", bad);
  e.sessionID = optionalField<std::string>(j, "sessionID", bad);
  e.localOnly = optionalField<bool>(j, "localOnly", bad);
  e.appBundleID = optionalField<std::string>(j, "appBundleID", bad);
  e.rewrite = optionalField<bool>(j, "rewrite", bad);
  e.modeName = optionalField<std::string>(j, "modeName", bad);
  if (bad) return fieldError(RecordError::WrongType, "(optional field)");
  return e;
}

namespace {

bool isUnicodeSpace(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

size_t countWords(const std::string& utf8) {
  size_t words = 0;
  bool inWord = false;
  for (size_t i = 0; i < utf8.size();) {
    bool space = isUnicodeSpace(decodeUtf8(utf8, i));
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

}  // namespace dorvu
