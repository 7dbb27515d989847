/*
 * Builds CSV or Markdown text from history entries in memory. In CSV, free text goes through
 * csvCell, while timestamps and durations are written without quoting.
 */
#include "storage/history_export.h"

#include <charconv>
#include <ctime>

namespace dorvu::HistoryExport {

namespace {

std::string csvCell(const std::string& value) {
  std::string v = value;
  // The apostrophe goes in before quoting, so it ends up inside the quotes: =A1,B1 becomes
  // "'=A1,B1".
  if (!v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@')) v.insert(v.begin(), '\'');
  if (v.find_first_of(",\"\n\r") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    // A quote inside a quoted cell is doubled: say "hi" becomes "say ""hi""".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A point as the decimal separator whatever the C locale (Qt sets it to the user's, and a
// decimal comma would split the CSV's duration column in two).
std::string fixed(double value, int decimals) {
  // The largest double has 309 digits before the point, so 400 characters also hold the sign, the
  // point and the one or two decimals used here.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

}  // namespace

std::string csvRow(const HistoryEntry& e) {
  // The column order must match the header line in csv().
  return iso8601Seconds(e.timestamp) + "," + fixed(e.durationSeconds, 2) + "," +
         csvCell(e.languageDetected.value_or("")) + "," + csvCell(e.rawText) + "," + csvCell(e.cleanText);
}

std::string csv(const std::vector<HistoryEntry>& entries) {
  std::string out = "timestamp,duration_seconds,language,raw_text,clean_text\n";
  for (const auto& e : entries) out += csvRow(e) + "\n";
  return out;
}

std::string markdown(const std::vector<HistoryEntry>& entries, std::chrono::system_clock::time_point now,
                     const DateText& dateText) {
  // Calling an empty std::function would throw, so without a dateText the dates are left blank.
  auto date = [&dateText](std::chrono::system_clock::time_point t) { return dateText ? dateText(t) : std::string(); };
  std::string out = "# Dorvu history\n\n";
  out += "_" + std::to_string(entries.size()) + (entries.size() == 1 ? " entry" : " entries") + ", exported " +
         date(now) + "_\n\n";
  for (const auto& e : entries) {
    out += "## " + date(e.timestamp) + "\n\n";
    out += "- Language: " + e.languageDetected.value_or("auto") + "\n";
    out += "- Duration: " + fixed(e.durationSeconds, 1) + "s" + "\n\n";
    out += "**Raw:**\n\n" + e.rawText + "\n\n";
    // The cleaned text is left out when it equals the raw text.
    if (e.cleanText != e.rawText) out += "**Cleaned:**\n\n" + e.cleanText + "\n\n";
    out += "---\n\n";
  }
  return out;
}

}  // namespace dorvu::HistoryExport
