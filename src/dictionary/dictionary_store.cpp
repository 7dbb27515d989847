/*
 * Keeps the user's entries in memory, stores them as one JSON record in the user defaults, and
 * merges imported files into them. A change calls willChange before it touches m_entries, and the
 * methods that change entries then save the whole list. An import runs in three stages: readImport
 * turns bytes into Incoming, prepare merges that with a given list and checks the size, and apply
 * installs the result. The first two work on their arguments alone, so importFileAsync can run
 * them on a worker, while apply touches the store and runs on the main executor there.
 */
#include "dictionary/dictionary_store.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

#include "dictionary/dictionary_import.h"
#include "dictionary/internal/unicode_text.h"
#include "dictionary/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/json_depth.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/history_entry.h"

namespace dorvu {

using dictionary::text::lower;

// The two steps complement each other: load reads the record under the current key, and
// migrateLegacyList does nothing when there is one.
DictionaryStore::DictionaryStore(Deps deps) : m_deps(std::move(deps)) {
  load();
  migrateLegacyList();
}

DictionaryEntry::Time DictionaryStore::now() const {
  return m_deps.clock ? m_deps.clock() : std::chrono::system_clock::now();
}

// Import steps still waiting on the main executor check this flag before they use the store.
// Destroy the store on that same thread, so that it can't go away between the check and the use.
DictionaryStore::~DictionaryStore() { m_alive.end(); }

// Call this before changing m_entries. The revision tells importFileAsync that its copy of the
// list is out of date; a change made without it would be overwritten when a running import
// finishes.
void DictionaryStore::willChange() {
  ++m_revision;
  m_observers.post("willChange");
}

NotificationCenter::Token DictionaryStore::observe(std::function<void()> observer) {
  return m_observers.addObserver({}, [o = std::move(observer)](const Notification&) { o(); });
}

void DictionaryStore::removeObserver(NotificationCenter::Token token) { m_observers.removeObserver(token); }

// prepare measures an import with this same function, so the size limit applies to exactly the
// bytes that save would write.
std::vector<uint8_t> DictionaryStore::encodeStored(const std::vector<DictionaryEntry>& entries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : entries) list.push_back(toJson(e, DateForm::ReferenceSeconds));
  // Damaged UTF-8 that reached an entry is written as U+FFFD instead of throwing out of a save.
  const std::string text = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return {text.begin(), text.end()};
}

// Readable entries are returned even when others are not: three items with one bad give two
// entries and `clean` false. Data that isn't a JSON array gives an empty list and `clean` false,
// while an empty array is clean.
std::vector<DictionaryEntry> DictionaryStore::decodeStored(const std::vector<uint8_t>& data, bool& clean) {
  clean = false;
  auto doc = parseUntrustedJson(data);
  if (doc.is_discarded() || !doc.is_array()) return {};
  std::vector<DictionaryEntry> out;
  bool allGood = true;
  for (const auto& item : doc) {
    auto e = dictionaryEntryFromJson(item, DateForm::ReferenceSeconds);
    if (e) out.push_back(std::move(*e));
    else allGood = false;
  }
  clean = allGood;
  return out;
}

void DictionaryStore::load() {
  if (auto aside = m_deps.defaults.setAsideIfNotData(kRecordKey))
    m_deps.log.warn("DictionaryStore: the stored list is not data; kept under " + *aside);
  auto data = m_deps.defaults.data(settings::kPersonalDictionaryV2);
  if (!data) return;
  bool clean = false;
  auto list = decodeStored(*data, clean);
  // The raw data has to be copied now, because the next save writes just the readable entries over
  // the record and the others would be lost.
  if (!clean) {
    // A copy set aside earlier in the same second is neither replaced nor made twice.
    const std::string key = m_deps.defaults.setAsideData(kRecordKey, *data);
    m_deps.log.warn("DictionaryStore: " + std::to_string(list.size()) + " entries readable; raw data kept under " +
                    key);
  }
  m_entries = std::move(list);
}

void DictionaryStore::migrateLegacyList() {
  // A stored list counts even when it is empty, so someone who deleted every entry doesn't get the
  // old words back.
  if (m_deps.defaults.contains(settings::kPersonalDictionaryV2)) return;
  auto legacy = m_deps.defaults.value(settings::kPersonalDictionary);
  if (!legacy || !legacy->is_array() || legacy->empty()) return;
  std::vector<DictionaryEntry> list;
  // All migrated entries share this time, so coveringEntry settles duplicates among them by id.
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
  // Saved even if no word was usable: the record under the new key is what keeps this from running
  // again.
  setEntries(std::move(list));
  save();
}

// Does not save; that is left to the caller, since apply has nothing to write when an import adds
// nothing.
void DictionaryStore::setEntries(std::vector<DictionaryEntry> entries) {
  willChange();
  m_entries = std::move(entries);
}

// Checks neither for a duplicate term nor for an id already in use. Give each new entry its own
// id, since update and toggle act on the first match.
void DictionaryStore::add(DictionaryEntry entry) {
  willChange();
  m_entries.push_back(std::move(entry));
  save();
}

void DictionaryStore::save() { m_deps.defaults.put(settings::kPersonalDictionaryV2, encodeStored(m_entries)); }

void DictionaryStore::update(const DictionaryEntry& entry) {
  auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.id == entry.id; });
  // An unknown id ends here, before willChange, so observers hear nothing and nothing is written.
  if (it == m_entries.end()) return;
  willChange();
  *it = entry;
  save();
}

void DictionaryStore::remove(const Uuid& id) {
  auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.id == id; });
  // The term is reported while the entry still exists; after the erase `it` is no longer valid.
  if (it != m_entries.end() && m_deps.markRejected) m_deps.markRejected(it->term);
  willChange();
  std::erase_if(m_entries, [&](const DictionaryEntry& e) { return e.id == id; });
  save();
}

void DictionaryStore::toggle(const Uuid& id) {
  auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.id == id; });
  if (it == m_entries.end()) return;
  // `it` is held across this call, so an observer must not add or remove entries while it is being
  // notified.
  willChange();
  it->enabled = !it->enabled;
  save();
}

// One call is one use per entry, however often it occurred, as the ids form a set. willChange runs
// once, before the first entry is altered, and a single save follows the loop. Ids that are not in
// the list are ignored, and if none match there is neither notice nor save.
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

// Entries with a replacement are left out. One without a language fits every language; one marked
// "sv" is returned for "sv" and not for "en".
std::vector<DictionaryEntry> DictionaryStore::activeEntries(const std::string& language) const {
  std::vector<DictionaryEntry> out;
  for (const auto& e : m_entries)
    if (e.enabled && !e.replacement && (!e.language || *e.language == language)) out.push_back(e);
  return out;
}

// Disabled entries and those for other languages count as known too; `language` narrows just the
// bundled terms. The set holds lower-cased text, so look words up in lower case.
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

// Disabled entries cover nothing. The tie-break makes sure that of two equal entries one stays
// unmarked: if A is older than B, the call for B returns A, and the call for A passes over B. With
// equal creation times the smaller id string wins, which gives the same answer on each run over
// the stored list.
std::optional<DictionaryEntry> DictionaryStore::coveringEntry(const DictionaryEntry& e,
                                                              const std::vector<DictionaryEntry>& list) {
  for (const auto& x : list) {
    if (x.id == e.id || !x.enabled || !e.isCovered(x)) continue;
    if (!x.isCovered(e)) return x;
    // Each covers the other: the older one is the one that covers.
    if (x.createdAt < e.createdAt || (x.createdAt == e.createdAt && x.id.str() < e.id.str())) return x;
  }
  return std::nullopt;
}

int DictionaryStore::ownEntryCount(DictionaryEntry::Purpose purpose, const std::vector<DictionaryEntry>& list) {
  return static_cast<int>(std::count_if(list.begin(), list.end(), [&](const DictionaryEntry& e) {
    return !e.seedID && e.effectivePurpose() == purpose;
  }));
}

void DictionaryStore::seed(const DictionaryEntry& seed) {
  // Without a seed id there is no flag to remember the offer by. As the flag outlives the entry, a
  // seed the user deletes isn't offered again.
  if (!seed.seedID) return;
  const std::string flag = "dictionarySeeded_" + *seed.seedID;
  if (m_deps.defaults.boolValue(flag)) return;
  // Set first: a seed is offered once, whether or not it is added.
  m_deps.defaults.set(flag, true);
  auto candidate = seedCandidate(seed, m_entries);
  if (!candidate) return;
  add(std::move(*candidate));
}

// A seed is dropped if its term is already a term or alias of some entry; otherwise it loses just
// the aliases that are taken. With an entry "Darja" in the list, a seed "Dorvu" with the aliases
// "dörva" and "darja" is added with "dörva" alone.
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
  // Going through text sorts the keys inside each entry as well. Replacing damaged UTF-8 in the
  // inner dump also matters here, because parse would throw on it.
  for (const auto& e : m_entries)
    doc["entries"].push_back(nlohmann::json::parse(
        toJson(e, DateForm::Iso8601).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  const std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<DictionaryEntry> DictionaryStore::merged(const std::vector<DictionaryEntry>& incoming,
                                                     const std::vector<DictionaryEntry>& existing,
                                                     bool skipKnownSpokenForms, int& added, int& skipped) {
  // Folded keys in hashes keep a merge of tens of thousands of words linear. Forms are counted,
  // not just noted, because replacing a seeded entry takes its old forms away.
  std::vector<DictionaryEntry> out = existing;
  out.reserve(existing.size() + incoming.size());
  std::unordered_map<std::string, size_t> formCount;
  std::unordered_map<std::string, size_t> firstByTerm;
  // A form is taken off just for an entry that was counted before, so the unsigned count doesn't
  // fall below zero.
  auto countForms = [&](const DictionaryEntry& e, int delta) {
    for (const auto& form : e.allTerms()) {
      auto& n = formCount[lower(form)];
      n = delta > 0 ? n + 1 : n - 1;
    }
  };
  for (size_t i = 0; i < out.size(); ++i) {
    countForms(out[i], 1);
    // emplace keeps the first index when a term occurs twice. Indexes rather than pointers are
    // stored, since they stay valid if `out` has to grow.
    firstByTerm.emplace(lower(out[i].term), i);
  }
  for (const auto& in : incoming) {
    std::string t = lower(in.term);
    // With the flag set, an incoming term that is already an alias somewhere is skipped too.
    // Without it just the terms are compared, so "darja" can be added next to an entry that has it
    // as an alias.
    if (skipKnownSpokenForms) {
      auto known = formCount.find(t);
      if (known != formCount.end() && known->second > 0) {
        ++skipped;
        continue;
      }
    }
    auto found = firstByTerm.find(t);
    if (found == firstByTerm.end()) {
      DictionaryEntry copy = in;
      // The file's id may still be in use: after an entry is renamed, its older export brings the
      // former term back with the same id, and update would then hit the wrong one.
      copy.id = Uuid::random();
      // Registered at once, so repeats within the file are caught: of "Redis" and "redis" the
      // first is added and the second skipped.
      countForms(copy, 1);
      firstByTerm.emplace(std::move(t), out.size());
      out.push_back(std::move(copy));
      ++added;
    } else if (auto& e = out[found->second]; e.seedID) {
      // The replaced entry keeps its id and place but takes everything else from the file, seed id
      // included. If the file's entry has none, it becomes the user's own, and a further one with
      // that term is skipped.
      const Uuid keep = e.id;
      countForms(e, -1);
      e = in;
      e.id = keep;
      countForms(e, 1);
      ++added;
    } else {
      ++skipped;
    }
  }
  return out;
}

namespace {

Unexpected importError(DictionaryImportError code, std::string message) {
  return fail(code, std::move(message), "DictionaryStore: import failed");
}

constexpr LazyText kUnreadableText = i18nLazy(
    "Dorvu can't read this file. It takes a word list (CSV or text, one word or \"said,written\" "
    "per row), or a dictionary file from Wispr Flow, VoiceInk, Dragon, macOS Text Replacements or "
    "Dorvu.");

}  // namespace

// What a file yielded before it meets the list. readImport fills this by position, so the order of
// the fields matters.
struct DictionaryStore::Incoming {
  std::vector<DictionaryEntry> entries;
  bool skipKnownSpokenForms = true;
  int skippedInFile = 0;
  std::optional<size_t> cutRow;
  int rowsCut = 0;
};

namespace {

using Incoming = DictionaryStore::Incoming;

Result<Incoming> readOwnFormat(const std::vector<uint8_t>& bytes) {
  auto doc = parseUntrustedJson(bytes);
  auto invalid = [] {
    return importError(DictionaryImportError::InvalidFormat, i18n("Not a valid Dorvu dictionary export."));
  };
  if (doc.is_discarded() || !doc.is_object()) return invalid();
  auto version = doc.find("dorvuDictionaryVersion");
  auto exported = doc.find("exportedAt");
  auto list = doc.find("entries");
  if (version == doc.end() || !version->is_number_integer() || exported == doc.end() || !exported->is_string() ||
      !parseExportDate(exported->get<std::string>()) || list == doc.end() || !list->is_array())
    return invalid();
  Incoming out;
  // Dorvu's own export is matched by term alone, which lets an exported entry take the place of a
  // seeded one in merged.
  out.skipKnownSpokenForms = false;
  for (const auto& item : *list) {
    auto e = dictionaryEntryFromJson(item, DateForm::Iso8601);
    if (!e) return invalid();  // one bad entry makes the whole file invalid
    out.entries.push_back(std::move(*e));
  }
  const auto v = version->get<int64_t>();
  // Reached by files that are otherwise well formed. readImport passes this error on, whereas it
  // turns InvalidFormat into the general text that lists the supported kinds.
  if (v != 1)
    return importError(DictionaryImportError::UnsupportedVersion,
                       i18n("Dictionary file uses version %1; this Dorvu supports version 1.", v));
  return out;
}

Unexpected outOfMemory() {
  return fail(DictionaryImportError::Unreadable, i18n("This file is too large to import."),
              "DictionaryStore: import ran out of memory");
}

// Any supported kind of file. A hostile file that gets past the readers' own bounds ends as an
// error here, never as the end of the program.
Result<Incoming> readImport(const std::vector<uint8_t>& bytes, DictionaryEntry::Time now) {
  try {
    if (auto parsed = DictionaryImport::parse(bytes, now)) {
      if (parsed->tooLarge)
        return fail(DictionaryImportError::TooLarge,
                    i18n("This file holds more entries than your dictionary can keep (more than %1). Nothing was "
                         "imported.",
                         interface_text::numberText(double(DictionaryImport::kMaxEntries))),
                    "DictionaryStore: import refused, the file holds more than " +
                        std::to_string(DictionaryImport::kMaxEntries) + " entries");
      // The row count is capped at INT_MAX before it is narrowed to int.
      return Incoming{std::move(parsed->entries), true, parsed->skipped, parsed->unclosedQuoteRow,
                      static_cast<int>(std::min<size_t>(parsed->rowsLeftOut, INT_MAX))};
    }
    auto own = readOwnFormat(bytes);
    if (!own && own.error().is(DictionaryImportError::InvalidFormat))
      return importError(DictionaryImportError::Unreadable, i18n(kUnreadableText));
    return own;
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

}  // namespace

Result<DictionaryStore::Prepared> DictionaryStore::prepare(const Incoming& in,
                                                           const std::vector<DictionaryEntry>& existing) {
  try {
    Prepared out;
    out.list = merged(in.entries, existing, in.skipKnownSpokenForms, out.counts.added, out.counts.skipped);
    out.counts.skipped += in.skippedInFile;
    // Everything found in the file, so that total = added + skipped + rowsCut. With 10 entries, of
    // which 4 are known, 2 unusable rows and 3 cut ones: 6 added, 4 + 2 = 6 skipped, 3 cut, 15 in
    // total.
    out.counts.total = static_cast<int>(in.entries.size()) + in.skippedInFile + in.rowsCut;
    out.counts.cutRow = in.cutRow;
    out.counts.rowsCut = in.rowsCut;
    // When nothing is new nothing will be saved, so the size isn't checked and a file of known
    // words is never refused for it.
    if (out.counts.added > 0) {
      const size_t size = encodeStored(out.list).size();
      // Said by size, the limit it meets: a count of the merged list read as a limit on entries
      // the file never broke.
      auto megabytes = [](size_t bytes) {
        // Tenths of 2^20 bytes, rounded to the nearest by adding half a unit, 2^19. 9,637,184
        // bytes give 92 tenths, shown as 9.2; 9,437,184 give 90, shown as 9 without a decimal.
        const size_t tenths = (bytes * 10 + (size_t(1) << 19)) >> 20;
        return i18nc("A size in megabytes", "%1 MB",
                     interface_text::numberText(double(tenths) / 10, tenths % 10 ? 1 : 0));
      };
      if (size > kMaxStoredBytes)
        return fail(DictionaryImportError::TooLarge,
                    i18n("This import would make your dictionary too large for Dorvu to keep: its %1 new entries "
                         "and the %2 you have come to %3, more than the %4 a dictionary can take. Nothing was "
                         "imported.",
                         out.counts.added, existing.size(), megabytes(size), megabytes(kMaxStoredBytes)),
                    "DictionaryStore: import refused, record would take " + std::to_string(size) + " bytes");
    }
    return out;
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

// A failed import leaves the list untouched. One that adds nothing still installs its equal list
// and notifies observers, but skips the write.
Result<DictionaryImportCounts> DictionaryStore::apply(Result<Prepared> prepared) {
  if (!prepared) return fail(prepared.error());
  const bool added = prepared->counts.added > 0;
  setEntries(std::move(prepared->list));
  if (added) save();
  return prepared->counts;
}

Result<DictionaryImportCounts> DictionaryStore::importFile(const std::vector<uint8_t>& bytes) {
  auto in = readImport(bytes, now());
  if (!in) return fail(in.error());
  return apply(prepare(*in, m_entries));
}

// Progress goes 0, 0.5 once the file is read, then 1, followed by the completion. The first report
// comes on the calling thread, the others through `main`. Both executors are taken by reference,
// and `main` must last until the worker's task is done. If the store is destroyed meanwhile,
// neither callback runs again.
void DictionaryStore::importFileAsync(std::vector<uint8_t> bytes, Executor& worker, Executor& main,
                                      ImportProgress progress, ImportCompletion completion) {
  struct Job {
    std::vector<uint8_t> bytes;
    std::vector<DictionaryEntry> existing;
    uint64_t revision;
    DictionaryEntry::Time now;
    ImportProgress progress;
    ImportCompletion completion;
  };
  // The list, its revision and the time are copied here, so the worker never reads entries that
  // the main thread may be changing.
  auto job = std::make_shared<Job>(
      Job{std::move(bytes), m_entries, m_revision, now(), std::move(progress), std::move(completion)});
  if (job->progress) job->progress(0.0);
  worker.post([this, alive = m_alive.flag(), &main, job] {
    auto in = readImport(job->bytes, job->now);
    // Frees the file's bytes before the merge, which needs memory for a second list.
    job->bytes = {};
    if (!in) {
      main.post([alive, job, error = in.error()] {
        if (!*alive) return;
        if (job->progress) job->progress(1.0);
        if (job->completion) job->completion(fail(error));
      });
      return;
    }
    main.post([alive, job] {
      if (*alive && job->progress) job->progress(0.5);
    });
    auto prepared = prepare(*in, job->existing);
    // `in` travels along for a possible second merge. If the user adds a word during the import,
    // the list prepared by the worker lacks it, and installing that list would drop the word.
    main.post([this, alive, job, in = std::move(*in), prepared = std::move(prepared)]() mutable {
      if (!*alive) return;
      // The list changed while the file was read: merge again into what is there now.
      if (prepared && m_revision != job->revision) prepared = prepare(in, m_entries);
      auto result = apply(std::move(prepared));
      if (job->progress) job->progress(1.0);
      if (job->completion) job->completion(std::move(result));
    });
  });
}

}  // namespace dorvu
