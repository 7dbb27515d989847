#include "dictionary/dictionary_store.h"

#include <algorithm>

#include "dictionary/dictionary_import.h"
#include "dictionary/internal/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/history_entry.h"

namespace dorvu {

using dictionary::text::lower;

DictionaryStore::DictionaryStore(Deps deps) : m_deps(std::move(deps)) {
  load();
  migrateLegacyList();
}

DictionaryEntry::Time DictionaryStore::now() const {
  return m_deps.clock ? m_deps.clock() : std::chrono::system_clock::now();
}

void DictionaryStore::willChange() { m_observers.post("willChange"); }

NotificationCenter::Token DictionaryStore::observe(std::function<void()> observer) {
  return m_observers.addObserver({}, [o = std::move(observer)](const Notification&) { o(); });
}

void DictionaryStore::removeObserver(NotificationCenter::Token token) {
  m_observers.removeObserver(token);
}

std::vector<uint8_t> DictionaryStore::encodeStored(const std::vector<DictionaryEntry>& entries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : entries) list.push_back(toJson(e, DateForm::ReferenceSeconds));
  // Damaged UTF-8 that reached an entry is written as U+FFFD instead of throwing out of a save.
  const std::string text = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return {text.begin(), text.end()};
}

std::vector<DictionaryEntry> DictionaryStore::decodeStored(const std::vector<uint8_t>& data,
                                                           bool& clean) {
  clean = false;
  auto doc = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return {};
  std::vector<DictionaryEntry> out;
  bool allGood = true;
  for (const auto& item : doc) {
    auto e = dictionaryEntryFromJson(item, DateForm::ReferenceSeconds);
    if (e)
      out.push_back(std::move(*e));
    else
      allGood = false;
  }
  clean = allGood;
  return out;
}

void DictionaryStore::load() {
  auto data = m_deps.defaults.data(kRecordKey);
  if (!data) return;
  bool clean = false;
  auto list = decodeStored(*data, clean);
  if (!clean) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    const std::string key = std::string(kRecordKey) + ".unreadable-" + std::to_string(secs);
    m_deps.defaults.setData(key, *data);
    m_deps.log.warn("DictionaryStore: " + std::to_string(list.size()) +
                    " entries readable; raw data kept under " + key);
  }
  m_entries = std::move(list);
}

void DictionaryStore::migrateLegacyList() {
  if (m_deps.defaults.contains(kRecordKey)) return;
  auto legacy = m_deps.defaults.value(kLegacyKey);
  if (!legacy || !legacy->is_array() || legacy->empty()) return;
  std::vector<DictionaryEntry> list;
  const auto created = now();
  for (const auto& item : *legacy) {
    if (!item.is_string()) continue;
    std::string word = dictionary::text::trimBlanks(item.get<std::string>());
    if (word.empty()) continue;
    DictionaryEntry e;
    e.id = Uuid::random();
    e.term = std::move(word);
    e.createdAt = created;
    list.push_back(std::move(e));
  }
  setEntries(std::move(list));
  save();
}

void DictionaryStore::setEntries(std::vector<DictionaryEntry> entries) {
  willChange();
  m_entries = std::move(entries);
}

void DictionaryStore::add(DictionaryEntry entry) {
  willChange();
  m_entries.push_back(std::move(entry));
  save();
}

void DictionaryStore::save() { m_deps.defaults.setData(kRecordKey, encodeStored(m_entries)); }

void DictionaryStore::update(const DictionaryEntry& entry) {
  auto it = std::find_if(m_entries.begin(), m_entries.end(),
                         [&](const auto& e) { return e.id == entry.id; });
  if (it == m_entries.end()) return;
  willChange();
  *it = entry;
  save();
}

void DictionaryStore::remove(const Uuid& id) {
  auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.id == id; });
  if (it != m_entries.end() && m_deps.markRejected) m_deps.markRejected(it->term);
  willChange();
  std::erase_if(m_entries, [&](const DictionaryEntry& e) { return e.id == id; });
  save();
}

void DictionaryStore::toggle(const Uuid& id) {
  auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.id == id; });
  if (it == m_entries.end()) return;
  willChange();
  it->enabled = !it->enabled;
  save();
}

void DictionaryStore::recordUse(const std::set<Uuid>& ids) {
  if (ids.empty()) return;
  const auto t = now();
  bool changed = false;
  for (auto& e : m_entries) {
    if (!ids.contains(e.id)) continue;
    if (!changed) willChange();
    changed = true;
    e.lastUsedAt = t;
    ++e.useCount;
  }
  if (changed) save();
}

std::vector<DictionaryEntry> DictionaryStore::activeEntries(const std::string& language) const {
  std::vector<DictionaryEntry> out;
  for (const auto& e : m_entries)
    if (e.enabled && !e.replacement && (!e.language || *e.language == language)) out.push_back(e);
  return out;
}

std::unordered_set<std::string> DictionaryStore::knownTerms(const std::string& language) const {
  std::unordered_set<std::string> out;
  for (const auto& e : m_entries) {
    for (const auto& t : e.allTerms()) out.insert(lower(t));
    if (e.replacement) out.insert(lower(*e.replacement));
  }
  for (const auto& e : bundledITTerms(language, m_deps.defaults)) out.insert(lower(e.term));
  return out;
}

std::optional<DictionaryEntry> DictionaryStore::coveringEntry(const DictionaryEntry& entry) const {
  return coveringEntry(entry, m_entries);
}

std::optional<DictionaryEntry> DictionaryStore::coveringEntry(const DictionaryEntry& e,
                                                              const std::vector<DictionaryEntry>& list) {
  for (const auto& x : list) {
    if (x.id == e.id || !x.enabled || !e.isCovered(x)) continue;
    if (!x.isCovered(e)) return x;
    // Each covers the other: the older one is the one that covers.
    if (x.createdAt < e.createdAt || (x.createdAt == e.createdAt && x.id.str() < e.id.str()))
      return x;
  }
  return std::nullopt;
}

int DictionaryStore::ownEntryCount(DictionaryEntry::Purpose purpose,
                                   const std::vector<DictionaryEntry>& list) {
  return static_cast<int>(std::count_if(list.begin(), list.end(), [&](const DictionaryEntry& e) {
    return !e.seedID && e.effectivePurpose() == purpose;
  }));
}

void DictionaryStore::seed(const DictionaryEntry& seed) {
  if (!seed.seedID) return;
  const std::string flag = "dictionarySeeded_" + *seed.seedID;
  if (m_deps.defaults.boolValue(flag)) return;
  // Set first: a seed is offered once, whether or not it is added.
  m_deps.defaults.set(flag, true);
  auto candidate = seedCandidate(seed, m_entries);
  if (!candidate) return;
  add(std::move(*candidate));
}

std::optional<DictionaryEntry> DictionaryStore::seedCandidate(const DictionaryEntry& seed,
                                                              const std::vector<DictionaryEntry>& entries) {
  std::unordered_set<std::string> known;
  for (const auto& e : entries)
    for (const auto& t : e.allTerms()) known.insert(lower(t));
  if (known.contains(lower(seed.term))) return std::nullopt;
  DictionaryEntry out = seed;
  std::erase_if(out.aliases, [&](const std::string& a) { return known.contains(lower(a)); });
  return out;
}

std::optional<std::vector<uint8_t>> DictionaryStore::exportData() const {
  // Keys sorted and pretty-printed, as the export format has it: nlohmann's plain json sorts.
  nlohmann::json doc;
  doc["dorvuDictionaryVersion"] = 1;
  doc["exportedAt"] = iso8601Seconds(now());
  doc["entries"] = nlohmann::json::array();
  for (const auto& e : m_entries)
    doc["entries"].push_back(nlohmann::json::parse(
        toJson(e, DateForm::Iso8601).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  const std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<DictionaryEntry> DictionaryStore::merged(const std::vector<DictionaryEntry>& incoming,
                                                     const std::vector<DictionaryEntry>& existing,
                                                     bool skipKnownSpokenForms, int& added,
                                                     int& skipped) {
  std::vector<DictionaryEntry> out = existing;
  for (const auto& in : incoming) {
    const std::string t = lower(in.term);
    if (skipKnownSpokenForms) {
      bool known = false;
      for (const auto& e : out) {
        for (const auto& form : e.allTerms())
          if (lower(form) == t) {
            known = true;
            break;
          }
        if (known) break;
      }
      if (known) {
        ++skipped;
        continue;
      }
    }
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return lower(e.term) == t; });
    if (it == out.end()) {
      DictionaryEntry copy = in;
      copy.id = Uuid::random();
      out.push_back(std::move(copy));
      ++added;
    } else if (it->seedID) {
      const Uuid keep = it->id;
      *it = in;
      it->id = keep;
      ++added;
    } else {
      ++skipped;
    }
  }
  return out;
}

DictionaryImportCounts DictionaryStore::merge(const std::vector<DictionaryEntry>& incoming,
                                              bool skipKnownSpokenForms) {
  int added = 0, skipped = 0;
  auto list = merged(incoming, m_entries, skipKnownSpokenForms, added, skipped);
  setEntries(std::move(list));
  if (added > 0) save();
  return {added, skipped, static_cast<int>(incoming.size())};
}

namespace {

Unexpected importError(DictionaryImportError code, std::string message) {
  return fail(code, std::move(message), "DictionaryStore: import failed");
}

const char* kUnreadableText =
    "Dorvu can't read this file. It takes a word list (CSV or text, one word or \"said,written\" "
    "per row), or a dictionary file from Wispr Flow, VoiceInk, Dragon, macOS Text Replacements or "
    "Dorvu.";

}  // namespace

Result<DictionaryImportCounts> DictionaryStore::importOwnFormat(const std::vector<uint8_t>& bytes) {
  auto doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  auto invalid = [] {
    return importError(DictionaryImportError::InvalidFormat, "Not a valid Dorvu dictionary export.");
  };
  if (doc.is_discarded() || !doc.is_object()) return invalid();
  auto version = doc.find("dorvuDictionaryVersion");
  auto exported = doc.find("exportedAt");
  auto list = doc.find("entries");
  if (version == doc.end() || !version->is_number_integer() || exported == doc.end() ||
      !exported->is_string() || !parseIso8601(exported->get<std::string>()) || list == doc.end() ||
      !list->is_array())
    return invalid();
  std::vector<DictionaryEntry> entries;
  for (const auto& item : *list) {
    auto e = dictionaryEntryFromJson(item, DateForm::Iso8601);
    if (!e) return invalid();  // one bad entry makes the whole file invalid
    entries.push_back(std::move(*e));
  }
  const auto v = version->get<int64_t>();
  if (v != 1)
    return importError(DictionaryImportError::UnsupportedVersion,
                       "Dictionary file uses version " + std::to_string(v) +
                           "; this Dorvu supports version 1.");
  return merge(entries, false);
}

Result<DictionaryImportCounts> DictionaryStore::importFile(const std::vector<uint8_t>& bytes) {
  const auto t = now();
  if (auto parsed = DictionaryImport::parse(bytes, t)) {
    auto counts = merge(parsed->entries, true);
    counts.skipped += parsed->skipped;
    counts.total = static_cast<int>(parsed->entries.size()) + parsed->skipped;
    return counts;
  }
  auto own = importOwnFormat(bytes);
  if (!own && own.error().is(DictionaryImportError::InvalidFormat))
    return importError(DictionaryImportError::Unreadable, kUnreadableText);
  return own;
}

}  // namespace dorvu
