/*
 * Turns the enabled entries of the dictionary into one JSON text and writes it to a file. write
 * builds the label and the complete text first and then hands the bytes to the atomic writer, so
 * encode touches no file and can be used alone. Only write logs, and it returns the writer's
 * result unchanged.
 */
#include "transcripts/dictionary_export.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "storage/dorvu_logger.h"

namespace dorvu::transcripts {

namespace {

// Floors to the whole second before the conversion, since to_time_t may round or truncate:
// 12:00:00.9 is written as 12:00:00Z. The Z holds because gmtime_r gives UTC.
std::string isoSeconds(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

nlohmann::json optionalText(const std::optional<std::string>& s) { return s ? nlohmann::json(*s) : nlohmann::json(); }

}  // namespace

std::string DictionaryExport::appLabel(const std::string& version) {
  return version.empty() ? "Dorvu" : "Dorvu " + version;
}

std::string DictionaryExport::encode(const std::vector<DictionaryEntry>& entries, const std::string& app,
                                     std::chrono::system_clock::time_point exportedAt) {
  // A plain json object keeps its keys sorted, as the phone app's reader expects them.
  nlohmann::json list = nlohmann::json::array();
  // Entries keep the order of the input; with none enabled the file still has its "entries" key,
  // holding an empty array.
  for (const auto& e : entries) {
    if (!e.enabled) continue;
    list.push_back({{"term", e.term},
                    {"aliases", e.aliases},
                    {"replacement", optionalText(e.replacement)},
                    {"matchCase", e.matchCase},
                    {"spacing", toString(e.spacing)},
                    {"language", optionalText(e.language)},
                    {"purpose", toString(e.effectivePurpose())}});
  }
  const nlohmann::json file = {
      {"format", "dorvudict"}, {"version", 1}, {"exportedAt", isoSeconds(exportedAt)}, {"app", app}, {"entries", list}};
  return file.dump(2);
}

Result<void> DictionaryExport::write(const std::filesystem::path& destination,
                                     const std::vector<DictionaryEntry>& entries, const std::string& version,
                                     std::chrono::system_clock::time_point exportedAt) {
  const std::string bytes = encode(entries, appLabel(version), exportedAt);
  // Readable by the user's other programs: the file is carried to the phone.
  auto written = writeFileAtomically(destination, bytes, 0644);
  if (!written) {
    DorvuLogger::shared().error("Dictionary export for iPhone failed: " + written.error().message);
    return written;
  }
  // The same test as in encode, so the log gives the entries written: 5 entries with 2 disabled
  // log 3.
  size_t count = 0;
  for (const auto& e : entries) count += e.enabled ? 1 : 0;
  DorvuLogger::shared().info("Dictionary exported for iPhone (" + std::to_string(count) + " entries)");
  return written;
}

}  // namespace dorvu::transcripts
