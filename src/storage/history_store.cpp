#include "storage/history_store.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "platform/atomic_file.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/interface_text.h"
#include "platform/json_depth.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/internal/history_envelope.h"
#include "storage/keychain_helper.h"
#include "storage/sealed_store.h"
#include "storage/setting_keys.h"

namespace dorvu {
namespace {

// The shortest text that reads back as the same double, with ".0" on integral values.
std::string shortestDouble(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// The older forms of the file, read without a key: the envelope as plain JSON, or the plain array
// of entries that came before it (the elements that decode; an array of none is still that form).
struct PlainHistory {
  std::vector<HistoryEntry> entries;
  bool envelope = false;
};

std::optional<PlainHistory> readPlainHistory(std::span<const uint8_t> bytes) {
  if (auto entries = readHistoryEnvelope(bytes)) return PlainHistory{std::move(*entries), true};
  auto doc = parseUntrustedJson(bytes);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  PlainHistory out;
  for (const auto& item : doc)
    if (auto e = historyEntryFromJson(item)) out.entries.push_back(std::move(*e));
  return out;
}

}  // namespace

HistoryStore::HistoryStore(Deps deps)
    : m_deps(std::move(deps)),
      // On the main loop, where the list lives: the write is queued at once, so that a quit
      // that retries and then waits for the queue finds it done.
      m_unsaved(m_deps.unsaved, i18ncLazy("Records not yet saved", "your dictation history").text,
                [this, alive = m_alive.weak()] {
                  // Before the load the list is not whole; its hand-over saves what waits.
                  if (!isAlive(alive) || !m_loadApplied) return;
                  m_savePending = true;
                  flush();
                }),
      m_io(std::make_unique<SerialQueue>("app.dorvu.history.io")) {
  m_io->post([this] { load(); });
}

std::optional<std::string> HistoryStore::unsavedCause() const {
  if (waitingForKey()) return i18n("The keyring didn't give Dorvu its key");
  return m_unsaved.cause();
}

HistoryStore::~HistoryStore() {
  m_alive.end();
  flush();
  m_io.reset();
}

void HistoryStore::waitForIO() {
  flush();
  m_io->waitIdle();
}

namespace {

void appendEscaped(std::string& out, const std::string& s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the pending run of characters that need no escape
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(s, run, s.size() - run);
  out += '"';
}

void appendField(std::string& out, const char* key, const std::string& value) {
  out += ",\n      \"";
  out += key;
  out += "\": ";
  appendEscaped(out, value);
}

}  // namespace

// Written by hand rather than through a JSON tree: a history is rewritten on every dictation.
// The text is the pretty-printed form, fields in their stored order.
std::string HistoryStore::encodeEnvelope(const std::vector<HistoryEntry>& entries) {
  std::string out;
  out.reserve(64 + entries.size() * 400);
  out += "{\n  \"version\": 1,\n  \"entries\": [";
  bool first = true;
  for (const auto& e : entries) {
    out += first ? "\n    {\n      \"id\": " : ",\n    {\n      \"id\": ";
    first = false;
    appendEscaped(out, e.id);
    appendField(out, "timestamp", iso8601Seconds(e.timestamp));
    out += ",\n      \"durationSeconds\": ";
    out += nlohmann::json(e.durationSeconds).dump();
    appendField(out, "rawText", e.rawText);
    appendField(out, "cleanText", e.cleanText);
    if (e.languageDetected) appendField(out, "languageDetected", *e.languageDetected);
    if (e.sessionID) appendField(out, "sessionID", *e.sessionID);
    if (e.localOnly) out += std::string(",\n      \"localOnly\": ") + (*e.localOnly ? "true" : "false");
    if (e.appBundleID) appendField(out, "appBundleID", *e.appBundleID);
    if (e.rewrite) out += std::string(",\n      \"rewrite\": ") + (*e.rewrite ? "true" : "false");
    if (e.modeName) appendField(out, "modeName", *e.modeName);
    if (e.pasteSpacing) appendField(out, "pasteSpacing", *e.pasteSpacing);
    out += "\n    }";
  }
  out += entries.empty() ? "]\n}" : "\n  ]\n}";
  return out;
}

void HistoryStore::load() {
  // The keyring's answer first: a key it lost has its sealed files set aside before they are read.
  (void)m_deps.keychain.historyKey();
  // The stores of the data folder write through temporaries; a kill between write and rename
  // leaves them behind.
  if (int n = removeStaleTemporaries(m_deps.folder); n > 0)
    m_deps.log.info("HistoryStore: removed " + std::to_string(n) + " temporary file(s) of interrupted saves");
  std::vector<HistoryEntry> current = readFile();
  std::vector<HistoryEntry> salvaged;
  std::vector<std::filesystem::path> salvagedFiles;
  // A copy comes back in any form the file itself is read in: sealed with the key of this run,
  // or plain (an earlier run set plain files aside with those of a lost key).
  for (const auto& copy : UnreadableFileQuarantine::setAsideCopies(fileURL())) {
    auto bytes = readWholeFile(copy);
    if (!bytes) continue;
    if (!m_deps.keychain.historyKey()) continue;
    std::optional<std::vector<HistoryEntry>> entries;
    if (auto plain = openStoreData(*bytes, m_deps.keychain)) entries = readHistoryEnvelope(*plain);
    else if (auto older = readPlainHistory(*bytes); older && !older->entries.empty())
      entries = std::move(older->entries);
    if (!entries) continue;
    salvaged.insert(salvaged.end(), entries->begin(), entries->end());
    salvagedFiles.push_back(copy);
  }

  std::vector<HistoryEntry> handOn = std::move(current);
  if (!salvaged.empty()) {
    std::unordered_set<std::string> ids;
    for (const auto& e : handOn) ids.insert(e.id);
    std::vector<HistoryEntry> merged = handOn;
    for (const auto& e : salvaged)
      if (!ids.contains(e.id)) merged.push_back(e);
    std::stable_sort(merged.begin(), merged.end(),
                     [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
    std::vector<HistoryEntry> toWrite(merged.begin(), merged.begin() + std::min(merged.size(), kLimit));
    if (writeFile(toWrite)) {
      for (const auto& f : salvagedFiles) {
        std::error_code ec;
        std::filesystem::remove(f, ec);
      }
      m_deps.log.info("HistoryStore: recovered " + std::to_string(salvaged.size()) + " entries from " +
                      std::to_string(salvagedFiles.size()) + " set-aside file(s)");
    }
    handOn = std::move(merged);
  }
  m_deps.main.post([this, alive = m_alive.flag(), list = std::move(handOn)]() mutable {
    if (*alive) applyLoad(std::move(list));
  });
}

std::vector<HistoryEntry> HistoryStore::readFile() {
  m_fileWaitsForKey->store(false);
  const auto file = fileURL();
  // An empty file holds no entries to keep: it is an empty history, left for the next save. One
  // that cannot be read would be written over by the next save, so it is set aside like any
  // unreadable file. False when there is nothing to read (gone, empty, or set aside).
  const auto readable = [&](const auto& bytes) {
    if (!bytes && bytes.error().is(FileError::NotFound)) return false;
    if (bytes && bytes->empty()) return false;
    if (!bytes) {
      m_deps.log.error("HistoryStore: history file is unreadable (" + bytes.error().detail + "); setting it aside");
      UnreadableFileQuarantine::setAside(file, std::chrono::system_clock::now());
      return false;
    }
    return true;
  };
  auto bytes = readWholeFile(file);
  if (!readable(bytes)) return {};

  // Opened where it was read: the two copies a sealed box makes on the way were a good part of
  // loading a long history. A file that does not open was overwritten in memory by the attempt,
  // so the older plain forms below are looked for in a fresh read of it.
  const auto key = m_deps.keychain.historyKey();
  if (key && bytes->size() >= crypto::kNonceBytes + crypto::kTagBytes) {
    if (auto plain = crypto::openCombinedInPlace(*bytes, *key)) {
      size_t unreadable = 0;
      if (auto entries = readHistoryEnvelope(*plain, &unreadable)) {
        if (unreadable > 0) {
          // The file as it was is kept whole (a copy never read back, as it does not decode
          // whole); the readable entries are written at once so that nothing waits on a save.
          m_deps.log.error("HistoryStore: " + std::to_string(unreadable) + " of " +
                           std::to_string(unreadable + entries->size()) +
                           " entries could not be read; setting the file aside");
          if (UnreadableFileQuarantine::setAside(file, std::chrono::system_clock::now())) (void)writeFile(*entries);
        }
        return std::move(*entries);
      }
      m_deps.log.error("HistoryStore: decrypted payload failed to decode; setting the file aside");
      UnreadableFileQuarantine::setAside(file, std::chrono::system_clock::now());
      return {};
    }
    bytes = readWholeFile(file);
    if (!readable(bytes)) return {};
  }

  if (auto plain = readPlainHistory(*bytes)) {
    if (plain->envelope) {
      m_deps.log.info("HistoryStore: encrypting " + std::to_string(plain->entries.size()) +
                      " plaintext entries at rest");
      (void)writeFile(plain->entries);
    } else if (!plain->entries.empty()) {
      m_deps.log.info("HistoryStore: migrated " + std::to_string(plain->entries.size()) +
                      " legacy entries to encrypted schema v1");
      (void)writeFile(plain->entries);
    }
    return std::move(plain->entries);
  }

  if (!key) {
    // Sealed with a key the keyring has not given yet: no damage. The file stays for the key,
    // and no save goes over it before it is read (writeFile).
    m_fileWaitsForKey->store(true);
    m_deps.log.info("HistoryStore: the keyring has not given the key yet; the history is read once it does");
    return {};
  }
  m_deps.log.error("HistoryStore: history file is unreadable (" + std::to_string(bytes->size()) +
                   " bytes); setting it aside");
  UnreadableFileQuarantine::setAside(file, std::chrono::system_clock::now());
  return {};
}

bool HistoryStore::writeFile(const std::vector<HistoryEntry>& given, const std::optional<std::string>& session) {
  // The file that waited for the key is read before anything is written over it; what it held
  // joins the list, here and in the window.
  std::vector<HistoryEntry> merged;
  if (m_fileWaitsForKey->load() && m_deps.keychain.historyKey()) {
    auto onDisk = readFile();
    if (!onDisk.empty()) {
      std::unordered_set<std::string> ids;
      for (const auto& e : given) ids.insert(e.id);
      merged = given;
      for (const auto& e : onDisk)
        if (!ids.contains(e.id)) merged.push_back(e);
      std::stable_sort(merged.begin(), merged.end(),
                       [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
      merged = capped(merged, kLimit, session, m_deps.sessionLimit);
      m_deps.log.info("HistoryStore: read " + std::to_string(onDisk.size()) + " entries once the key came");
      m_deps.main.post([this, alive = m_alive.flag(), list = std::move(onDisk)]() mutable {
        if (*alive) mergeRead(std::move(list));
      });
    }
  }
  const std::vector<HistoryEntry>& entries = merged.empty() ? given : merged;
  const std::string json = encodeEnvelope(entries);
  auto sealed = sealStoreData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(json.data()), json.size()),
                              m_deps.keychain);
  // The page says whether the list is on disk, and why not: it hears when that turns, not only
  // at a change.
  const auto wasUnsaved = unsavedCause();
  const auto announceTurn = [&] {
    if (wasUnsaved == unsavedCause()) return;
    m_deps.main.post([this, alive = m_alive.weak()] {
      if (isAlive(alive)) m_deps.notifications.post(kDidChange, this);
    });
  };
  // A key that came between the read above and the seal finds the file still unread: the next
  // save reads it.
  if (!sealed || m_fileWaitsForKey->load()) {
    if (!sealed) m_deps.log.error("HistoryStore: encryption failed; refusing to write plaintext");
    m_waitingForKey->store(true);
    announceTurn();
    return false;
  }
  m_waitingForKey->store(false);
  auto written = createPrivateFolder(m_deps.folder);
  if (written) written = writeFileAtomically(fileURL(), *sealed);
  const bool wasPending = m_unsaved.pending();
  if (!written) {
    // The list stays in memory and is written again: at the next change, or when the board asks.
    if (m_unsaved.failed(written.error()))
      m_deps.log.error("HistoryStore: failed to persist history: " + written.error().detail);
  } else {
    m_unsaved.saved();
    if (wasPending) m_deps.log.info("HistoryStore: the history that waited is saved");
  }
  announceTurn();
  return bool(written);
}

void HistoryStore::mergeRead(std::vector<HistoryEntry> read) {
  std::unordered_set<std::string> ids;
  for (const auto& e : m_entries) ids.insert(e.id);
  for (auto& e : read)
    if (!ids.contains(e.id)) m_entries.push_back(std::move(e));
  std::stable_sort(m_entries.begin(), m_entries.end(),
                   [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
  cap();
  m_deps.notifications.post(kDidChange, this);
}

void HistoryStore::applyLoad(std::vector<HistoryEntry> loaded) {
  if (!m_clearedBeforeLoad) {
    std::unordered_set<std::string> ids;
    for (const auto& e : m_entries) ids.insert(e.id);
    for (auto& e : loaded)
      if (!ids.contains(e.id)) m_entries.push_back(std::move(e));
  }
  cap();
  m_loadApplied = true;
  if (m_mutatedBeforeLoad || m_unsaved.pending()) save();
  m_deps.notifications.post(kDidFinishLoading, this);
}

std::vector<HistoryEntry> HistoryStore::capped(const std::vector<HistoryEntry>& list, size_t limit,
                                               const std::optional<std::string>& session, size_t sessionLimit) {
  if (list.size() <= limit) return list;
  std::vector<HistoryEntry> out;
  size_t others = 0, ofSession = 0;
  for (const auto& e : list) {
    if (session && e.sessionID && *e.sessionID == *session) {
      if (ofSession++ < sessionLimit) out.push_back(e);
    } else if (others < limit) {
      out.push_back(e);
      ++others;
    }
  }
  return out;
}

void HistoryStore::cap() {
  if (m_activeSessionID && !m_sessionCapLogged) {
    size_t ofSession = 0;
    for (const auto& e : m_entries) ofSession += e.sessionID == m_activeSessionID;
    if (ofSession > m_deps.sessionLimit) {
      m_sessionCapLogged = true;
      m_deps.log.warn("HistoryStore: the running session passed " + std::to_string(m_deps.sessionLimit) +
                      " entries; its oldest leave the history");
    }
  }
  m_entries = capped(m_entries, kLimit, m_activeSessionID, m_deps.sessionLimit);
}

void HistoryStore::append(HistoryEntry entry) {
  if (!m_loadApplied) m_mutatedBeforeLoad = true;
  HistoryEntry copy = entry;
  m_entries.insert(m_entries.begin(), std::move(entry));
  cap();
  save();
  recordLifetimeStats(copy, m_deps.defaults);
  m_deps.notifications.post(kDidChange, this);
}

void HistoryStore::removeEntries(const std::string& id) {
  if (!m_loadApplied) m_mutatedBeforeLoad = true;
  std::erase_if(m_entries, [&](const HistoryEntry& e) { return e.id == id; });
  save();
  m_deps.notifications.post(kDidChange, this);
}

void HistoryStore::restore(HistoryEntry entry) {
  if (std::any_of(m_entries.begin(), m_entries.end(), [&](const HistoryEntry& e) { return e.id == entry.id; })) return;
  if (!m_loadApplied) m_mutatedBeforeLoad = true;
  auto at = std::find_if(m_entries.begin(), m_entries.end(),
                         [&](const HistoryEntry& e) { return e.timestamp < entry.timestamp; });
  m_entries.insert(at, std::move(entry));
  cap();
  save();
  m_deps.notifications.post(kDidChange, this);
}

void HistoryStore::clear() {
  if (!m_loadApplied) {
    m_mutatedBeforeLoad = true;
    m_clearedBeforeLoad = true;
  }
  m_entries.clear();
  save();
  flush();  // the empty list before the set-aside copies are dealt with
  m_io->post([this] {
    const auto file = fileURL();
    if (m_fileWaitsForKey->load()) {
      // A list cleared before its file could be read: the file is kept aside, as copies are
      // while the key is unreadable, and is no longer read into the list.
      std::string name = file.stem().string() + ".cleared-" +
                         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count()) +
                         ".bin";
      std::error_code ec;
      std::filesystem::rename(file, file.parent_path() / name, ec);
      if (!ec) m_fileWaitsForKey->store(false);
    }
    if (m_deps.keychain.historyKeyUnavailable()) {
      for (const auto& copy : UnreadableFileQuarantine::setAsideCopies(file)) {
        std::string name = copy.filename().string();
        auto pos = name.find(".unreadable-");
        if (pos == std::string::npos) continue;
        name.replace(pos, std::string(".unreadable-").size(), ".cleared-");
        std::error_code ec;
        std::filesystem::rename(copy, copy.parent_path() / name, ec);
      }
      m_deps.log.warn("HistoryStore: cleared while the key was unreadable; set-aside history kept on disk");
    } else {
      UnreadableFileQuarantine::removeSetAsideCopies(file);
    }
  });
  m_deps.notifications.post(kDidChange, this);
}

std::vector<HistoryEntry> HistoryStore::entries(const std::string& sessionID) const {
  std::vector<HistoryEntry> out;
  for (const auto& e : m_entries)
    if (e.sessionID && *e.sessionID == sessionID) out.push_back(e);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
  return out;
}

void HistoryStore::save() {
  if (!m_loadApplied) return;
  m_savePending = true;
  if (m_flushPosted) return;
  m_flushPosted = true;
  m_deps.main.post([this, alive = m_alive.flag()] {
    if (!*alive) return;
    m_flushPosted = false;
    flush();
  });
}

void HistoryStore::flush() {
  if (!m_savePending || !m_io) return;
  m_savePending = false;
  m_io->post([this, copy = m_entries, session = m_activeSessionID, written = m_savesWritten] {
    (void)writeFile(copy, session);
    ++*written;
  });
}

void HistoryStore::recordLifetimeStats(const HistoryEntry& entry, UserDefaults& defaults) {
  const auto words = static_cast<int64_t>(countWords(entry.rawText));
  defaults.put(settings::kHistoryLifetimeWordsDictated, defaults.get(settings::kHistoryLifetimeWordsDictated) + words);
  defaults.put(settings::kHistoryLifetimeDictationSeconds,
               defaults.get(settings::kHistoryLifetimeDictationSeconds) + entry.durationSeconds);
}

void HistoryStore::resetImplausibleLifetimeStats(UserDefaults& defaults, DorvuLogger& log) {
  const int64_t w = defaults.get(settings::kHistoryLifetimeWordsDictated);
  const double s = defaults.get(settings::kHistoryLifetimeDictationSeconds);
  if (w < 1 && s <= 0) return;
  const bool reset = (s <= 0 && w >= 1) || (s > 0 && static_cast<double>(w) / (s / 60) > 400);
  if (!reset) return;
  log.info("Resetting implausible lifetime dictation stats (" + std::to_string(w) + " words / " + shortestDouble(s) +
           "s predates the duration fix)");
  defaults.remove(settings::kHistoryLifetimeWordsDictated);
  defaults.remove(settings::kHistoryLifetimeDictationSeconds);
}

}  // namespace dorvu
