#include "storage/stats_store.h"

#include <ctime>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/desktop_apps.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"

namespace dorvu {

namespace {

double secondsSince1970(StatsStore::Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// A table is one JSON object stored as data; anything else reads as empty.
std::optional<nlohmann::json> tableObject(const UserDefaults& d, const std::string& key) {
  const auto bytes = d.data(key);
  if (!bytes) return std::nullopt;
  auto parsed = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

void storeTable(UserDefaults& d, const std::string& key, const nlohmann::json& table) {
  const std::string text = table.dump();
  d.setData(key, std::vector<uint8_t>(text.begin(), text.end()));
}

std::function<std::optional<std::string>(const std::string&)>& appNameLookUp() {
  static std::function<std::optional<std::string>(const std::string&)> lookUp;
  return lookUp;
}

std::optional<std::string> desktopName(const std::string& appID) {
  const auto folders = desktop::applicationFolders();
  for (const std::string& id : {appID + ".desktop", appID}) {
    if (const auto entry = desktop::desktopEntryPath(id, folders))
      if (auto name = desktop::desktopEntryValue(*entry, "Name"); name && !name->empty()) return name;
  }
  return std::nullopt;
}

}  // namespace

StatsStore::StatsStore(UserDefaults& defaults, Clock::time_point now) : m_defaults(defaults) {
  if (!m_defaults.contains(settings::kDorvuStatsDailyTotalsRecordedFromV1)) {
    m_defaults.put(settings::kDorvuStatsDailyTotalsRecordedFromV1, secondsSince1970(now));
    m_defaults.put(settings::kDorvuStatsDailyTotalsCompleteFromV1, secondsSince1970(now));
  }
  reload();
}

void StatsStore::reload() {
  m_dictationCount = m_defaults.get(settings::kDorvuStatsDictationCount);
  const auto wpm = m_defaults.value(settings::kDorvuStatsMeasuredTypingWPM.key());
  m_measuredTypingWPM = wpm && wpm->is_number() ? std::optional<double>(wpm->get<double>()) : std::nullopt;
}

StatsSnapshot StatsSnapshot::current(const StatsStore& store, const UserDefaults& defaults) {
  StatsSnapshot s;
  s.totalWords = defaults.get(settings::kHistoryLifetimeWordsDictated);
  s.totalDictationSeconds = defaults.get(settings::kHistoryLifetimeDictationSeconds);
  s.dictationCount = store.dictationCount();
  s.measuredTypingWPM = store.measuredTypingWPM();
  return s;
}

std::optional<double> StatsSnapshot::speakingWPM() const {
  if (totalDictationSeconds <= 0) return std::nullopt;
  const double rate = static_cast<double>(totalWords) / (totalDictationSeconds / 60);
  if (!(rate <= kImplausibleWPM)) return std::nullopt;
  return rate;
}

std::optional<double> StatsSnapshot::timeSavedSeconds() const {
  if (totalDictationSeconds > 0 && !speakingWPM()) return std::nullopt;
  const double saved = static_cast<double>(totalWords) / typingWPM() * 60 - totalDictationSeconds;
  return saved > 0 ? saved : 0;
}

void StatsStore::recordDictation(const std::string& mode, const std::optional<std::string>& app, int64_t words,
                                 Clock::time_point at, double seconds) {
  ++m_dictationCount;
  m_defaults.put(settings::kDorvuStatsDictationCount, m_dictationCount);
  auto bump = [this](const char* key, const std::string& name) {
    auto table = counts(key);
    ++table[name];
    saveCounts(table, key);
  };
  bump(kModeCountsKey, mode);
  if (app && !app->empty()) bump(kAppCountsKey, *app);
  const std::string day = dayKey(at);
  bump(kDailyActivityKey, day);
  addDailyTotals({{day, {words, seconds}}});
  if (onChange) onChange();
}

int64_t StatsStore::activeDayCount() const {
  int64_t days = 0;
  for (const auto& [day, count] : counts(kDailyActivityKey))
    if (count > 0) ++days;
  return days;
}

StatsStore::Counts StatsStore::counts(const std::string& key) const {
  Counts out;
  const auto table = tableObject(m_defaults, key);
  if (!table) return out;
  for (const auto& [k, v] : table->items()) {
    // One value of another type makes the whole table unreadable, as a strict decoder would.
    if (!v.is_number_integer()) return {};
    out[k] = v.get<int64_t>();
  }
  return out;
}

StatsStore::Seconds StatsStore::doubleCounts(const std::string& key) const {
  Seconds out;
  const auto table = tableObject(m_defaults, key);
  if (!table) return out;
  for (const auto& [k, v] : table->items()) {
    if (!v.is_number()) return {};
    out[k] = v.get<double>();
  }
  return out;
}

void StatsStore::saveCounts(const Counts& table, const std::string& key) {
  storeTable(m_defaults, key, nlohmann::json(table));
}

void StatsStore::saveDoubleCounts(const Seconds& table, const std::string& key) {
  storeTable(m_defaults, key, nlohmann::json(table));
}

void StatsStore::addDailyTotals(const std::map<std::string, std::pair<int64_t, double>>& totals) {
  if (totals.empty()) return;
  auto words = counts(kDailyWordsKey);
  auto seconds = doubleCounts(kDailySecondsKey);
  for (const auto& [day, pair] : totals) {
    if (pair.first > 0) words[day] += pair.first;
    if (pair.second > 0) seconds[day] += pair.second;
  }
  saveCounts(words, kDailyWordsKey);
  saveDoubleCounts(seconds, kDailySecondsKey);
}

std::string StatsStore::dayKey(Clock::time_point at) {
  const std::time_t t = Clock::to_time_t(at);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return "1970-01-01";
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

int64_t StatsStore::wordCount(std::string_view text) {
  int64_t words = 0;
  bool inWord = false;
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = unicode::decode(text, i);
    const bool white = unicode::isWhiteSpace(cp);
    if (!white && !inWord) ++words;
    inWord = !white;
  }
  return words;
}

void StatsStore::setAppNameLookUp(std::function<std::optional<std::string>(const std::string&)> lookUp) {
  appNameLookUp() = std::move(lookUp);
}

std::string StatsStore::appName(const std::string& appID) {
  static std::mutex lock;
  static std::unordered_map<std::string, std::string> cache;
  {
    std::lock_guard guard(lock);
    if (auto it = cache.find(appID); it != cache.end()) return it->second;
  }
  const auto& lookUp = appNameLookUp();
  std::optional<std::string> name = lookUp ? lookUp(appID) : desktopName(appID);
  const std::string answer = name && !name->empty() ? *name : appID;
  std::lock_guard guard(lock);
  return cache.emplace(appID, answer).first->second;
}

bool onSameLocalDay(std::chrono::system_clock::time_point a, std::chrono::system_clock::time_point b) {
  const std::time_t ta = std::chrono::system_clock::to_time_t(a);
  const std::time_t tb = std::chrono::system_clock::to_time_t(b);
  std::tm da{};
  std::tm db{};
  if (localtime_r(&ta, &da) == nullptr || localtime_r(&tb, &db) == nullptr) return false;
  return da.tm_year == db.tm_year && da.tm_yday == db.tm_yday;
}

namespace TestimonialPromptPolicy {

bool shouldPrompt(const Context& c) {
  if (c.alreadyAsked) return false;
  if (c.dictationCount < kMinimumDictations || c.activeDays < kMinimumActiveDays) return false;
  if (c.sessionIsActive || c.isRewriteMode || c.undoToastVisible || c.lastDictationFailed) return false;
  if (!c.hasVisibleSurface) return false;
  return !(c.lastPromptDate && onSameLocalDay(*c.lastPromptDate, c.now));
}

}  // namespace TestimonialPromptPolicy

}  // namespace dorvu
