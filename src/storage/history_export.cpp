#include "storage/history_export.h"

#include <cstdio>
#include <ctime>

namespace dorvu::HistoryExport {

namespace {

std::tm local(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

std::string csvCell(const std::string& value) {
  std::string v = value;
  if (!v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@')) v.insert(v.begin(), '\'');
  if (v.find_first_of(",\"\n\r") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string fixed(const char* pattern, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, pattern, value);
  return buf;
}

}  // namespace

std::string mediumDateShortTime(std::chrono::system_clock::time_point t) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm tm = local(t);
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %d, %d at %d:%02d %s", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_year + 1900, hour12,
                tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

std::string csvRow(const HistoryEntry& e) {
  return iso8601Seconds(e.timestamp) + "," + fixed("%.2f", e.durationSeconds) + "," +
         csvCell(e.languageDetected.value_or("")) + "," + csvCell(e.rawText) + "," + csvCell(e.cleanText);
}

std::string csv(const std::vector<HistoryEntry>& entries) {
  std::string out = "timestamp,duration_seconds,language,raw_text,clean_text\n";
  for (const auto& e : entries) out += csvRow(e) + "\n";
  return out;
}

std::string markdown(const std::vector<HistoryEntry>& entries, std::chrono::system_clock::time_point now) {
  std::string out = "# Dorvu history\n\n";
  out += "_" + std::to_string(entries.size()) + (entries.size() == 1 ? " entry" : " entries") + ", exported " +
         mediumDateShortTime(now) + "_\n\n";
  for (const auto& e : entries) {
    out += "## " + mediumDateShortTime(e.timestamp) + "\n\n";
    out += "- Language: " + e.languageDetected.value_or("auto") + "\n";
    out += "- Duration: " + fixed("%.1fs", e.durationSeconds) + "\n\n";
    out += "**Raw:**\n\n" + e.rawText + "\n\n";
    if (e.cleanText != e.rawText) out += "**Cleaned:**\n\n" + e.cleanText + "\n\n";
    out += "---\n\n";
  }
  return out;
}

}  // namespace dorvu::HistoryExport
