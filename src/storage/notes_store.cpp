#include "storage/notes_store.h"

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "platform/atomic_file.h"
#include "platform/interface_text.h"
#include "platform/json_depth.h"
#include "platform/serial_queue.h"
#include "platform/unicode_text.h"
#include "storage/dorvu_logger.h"
#include "storage/history_entry.h"
#include "storage/sealed_store.h"

namespace dorvu {

namespace {

nlohmann::ordered_json noteJson(const DorvuNote& n) {
  nlohmann::ordered_json j;
  j["id"] = n.id.str();
  j["text"] = n.text;
  j["createdAt"] = iso8601Seconds(n.createdAt);
  // Absent optionals are left out, not written as null.
  if (n.doneAt) j["doneAt"] = iso8601Seconds(*n.doneAt);
  if (n.sourceAppName) j["sourceAppName"] = *n.sourceAppName;
  return j;
}

std::optional<DorvuNote> noteFromJson(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto id = j.find("id");
  auto text = j.find("text");
  auto created = j.find("createdAt");
  if (id == j.end() || !id->is_string() || text == j.end() || !text->is_string() || created == j.end() ||
      !created->is_string())
    return std::nullopt;
  DorvuNote n;
  auto uuid = Uuid::parse(id->get<std::string>());
  auto at = parseIso8601(created->get<std::string>());
  if (!uuid || !at) return std::nullopt;
  n.id = *uuid;
  n.text = text->get<std::string>();
  n.createdAt = *at;
  if (auto done = j.find("doneAt"); done != j.end() && !done->is_null()) {
    if (!done->is_string()) return std::nullopt;
    auto doneAt = parseIso8601(done->get<std::string>());
    if (!doneAt) return std::nullopt;
    n.doneAt = *doneAt;
  }
  if (auto app = j.find("sourceAppName"); app != j.end() && !app->is_null()) {
    if (!app->is_string()) return std::nullopt;
    n.sourceAppName = app->get<std::string>();
  }
  return n;
}

std::string upperFirst(std::string_view text) {
  std::string out;
  size_t i = 0;
  if (text.empty()) return out;
  const char32_t first = unicode::decode(text, i);
  unicode::append(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(first))));
  out.append(text.substr(i));
  return out;
}

}  // namespace

NotesStore::NotesStore(Deps deps)
    : m_deps(std::move(deps)),
      // On the main executor, where the list lives.
      m_unsaved(m_deps.unsaved, i18ncLazy("Records not yet saved", "your quick notes").text,
                [this, alive = m_alive.weak()] {
                  if (isAlive(alive) && m_loaded) persist(std::nullopt);
                }),
      m_io(std::make_unique<SerialQueue>("app.dorvu.notes.io")) {
  m_io->post([this, alive = m_alive.flag()] {
    if (*alive) load();
  });
}

NotesStore::~NotesStore() {
  // Writes already queued still run: a change made before the end is kept.
  m_io->waitIdle();
  m_alive.end();
  m_io.reset();
}

void NotesStore::waitForIO() { m_io->waitIdle(); }

void NotesStore::keyArrived() {
  // On the queue, behind the read or write that found no key, so neither is missed.
  m_io->post([this, alive = m_alive.weak()] {
    auto flag = alive.lock();
    if (!flag || !*flag) return;
    if (m_loadWaitsForKey) {
      load();
    } else if (m_writeWaitsForKey) {
      m_deps.main.post([this, alive] {
        if (auto flag = alive.lock(); flag && *flag && m_loaded) persist(std::nullopt);
      });
    }
  });
}

void NotesStore::finishBeforeQuit() {
  m_io->waitIdle();
  if (m_loadWaitsForKey) {
    // Read here, not posted back: the main executor may not turn again before the end.
    std::optional<std::vector<DorvuNote>> list;
    m_io->post([this, &list] { list = read(); });
    m_io->waitIdle();
    if (list) finishLoad(std::move(*list));
  } else if (m_writeWaitsForKey && m_loaded) {
    persist(std::nullopt);
  }
  m_io->waitIdle();
}

bool NotesStore::waitingForKey() const {
  return m_writeWaitsForKey || (m_loadWaitsForKey && !m_loaded && !m_notes.empty());
}

std::vector<DorvuNote> NotesStore::openNotes() const {
  std::vector<DorvuNote> out;
  for (const auto& n : m_notes)
    if (!n.isDone()) out.push_back(n);
  return out;
}

std::vector<DorvuNote> NotesStore::completedNotes() const {
  std::vector<DorvuNote> out;
  for (const auto& n : m_notes)
    if (n.isDone()) out.push_back(n);
  return out;
}

size_t NotesStore::openCount() const {
  return static_cast<size_t>(
      std::count_if(m_notes.begin(), m_notes.end(), [](const DorvuNote& n) { return !n.isDone(); }));
}

void NotesStore::sortNewestFirst(std::vector<DorvuNote>& notes) {
  std::stable_sort(notes.begin(), notes.end(),
                   [](const DorvuNote& a, const DorvuNote& b) { return a.createdAt > b.createdAt; });
}

std::string NotesStore::encodeEnvelope(const std::vector<DorvuNote>& notes) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& n : notes) list.push_back(noteJson(n));
  nlohmann::ordered_json doc;
  doc["version"] = 1;
  doc["notes"] = std::move(list);
  return doc.dump();
}

std::optional<NotesStore::Decoded> NotesStore::decodeReadable(std::string_view json) {
  // A note is a flat record in a list in the envelope: deeper text is damage.
  auto doc = parseUntrustedJson(json, 8);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto version = doc.find("version");
  auto list = doc.find("notes");
  // Any integer version reads: a later version that only adds keys stays readable.
  if (version == doc.end() || !version->is_number_integer() || list == doc.end() || !list->is_array())
    return std::nullopt;
  Decoded out;
  out.notes.reserve(list->size());
  for (const auto& item : *list) {
    if (auto n = noteFromJson(item)) out.notes.push_back(std::move(*n));
    else ++out.unreadable;
  }
  return out;
}

std::optional<NotesStore::Decoded> NotesStore::open(const std::vector<uint8_t>& bytes) {
  auto key = m_deps.key ? m_deps.key() : std::nullopt;
  if (!key) return std::nullopt;
  auto box = crypto::makeSealedBox(bytes);
  if (!box) return std::nullopt;
  auto plain = box->open(*key);
  if (!plain) return std::nullopt;
  return decodeReadable(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
}

void NotesStore::setMainFileAside() {
  if (!UnreadableFileQuarantine::setAside(m_deps.fileURL, std::chrono::system_clock::now())) {
    m_deps.log.error("NotesStore: the unreadable notes file could not be set aside; no change will be saved");
    m_fileHeldUnreadable = true;
  }
}

void NotesStore::load() {
  auto list = read();
  // A file that waits for the key is loaded by keyArrived().
  if (!list) return;
  m_deps.main.post([this, alive = m_alive.weak(), list = std::move(*list)]() mutable {
    if (auto flag = alive.lock(); flag && *flag) finishLoad(std::move(list));
  });
}

std::optional<std::vector<DorvuNote>> NotesStore::read() {
  m_loadWaitsForKey = false;
  auto bytes = readWholeFile(m_deps.fileURL);
  const auto copies = UnreadableFileQuarantine::setAsideCopies(m_deps.fileURL);
  if (((bytes && !bytes->empty()) || !copies.empty()) && m_deps.keyPending) {
    // A keyring that is asking for its password has not said the key is gone: what it seals is
    // no damage, and showing the list without it, or setting it aside, would hide every note.
    const auto key = m_deps.key ? m_deps.key() : std::nullopt;
    if (!key && m_deps.keyPending()) {
      m_deps.log.info("NotesStore: the keyring has not given the key yet; the notes load once it does");
      m_loadWaitsForKey = true;
      return std::nullopt;
    }
  }
  std::vector<DorvuNote> current;
  bool writeCurrent = false;
  if (!bytes && !bytes.error().is(FileError::NotFound)) {
    // A FIFO, a device, a folder or a file too large to be ours: not notes, and not to be
    // written over either.
    m_deps.log.error("NotesStore: notes file is unreadable (" + bytes.error().detail + "); setting it aside");
    setMainFileAside();
  } else if (bytes && bytes->empty()) {
    // An empty file holds no notes to keep: it is read as none and left for the next write.
  } else if (bytes) {
    auto decoded = open(*bytes);
    if (decoded && decoded->unreadable == 0) {
      current = std::move(decoded->notes);
    } else if (decoded) {
      // The readable notes stay in the list; the file as it was is kept for the ones that are not.
      m_deps.log.error("NotesStore: " + std::to_string(decoded->unreadable) + " of " +
                       std::to_string(decoded->unreadable + decoded->notes.size()) +
                       " notes could not be read; setting the file aside");
      current = std::move(decoded->notes);
      setMainFileAside();
      writeCurrent = !m_fileHeldUnreadable;
    } else {
      m_deps.log.error("NotesStore: notes file is unreadable (" + std::to_string(bytes->size()) +
                       " bytes); setting it aside");
      setMainFileAside();
    }
  }
  if (writeCurrent) (void)write(current);
  std::vector<DorvuNote> fromCopies;
  std::vector<std::filesystem::path> readCopies;
  for (const auto& copy : copies) {
    auto bytes = readWholeFile(copy);
    if (!bytes) continue;
    // Only a copy that reads whole is taken back and removed: one with a note this version
    // cannot read stays as it is.
    auto notes = open(*bytes);
    if (!notes || notes->unreadable > 0) continue;
    fromCopies.insert(fromCopies.end(), notes->notes.begin(), notes->notes.end());
    readCopies.push_back(copy);
  }
  if (!fromCopies.empty()) {
    std::unordered_set<Uuid> ids;
    for (const auto& n : current) ids.insert(n.id);
    const size_t recovered = fromCopies.size();
    for (auto& n : fromCopies)
      if (!ids.contains(n.id)) current.push_back(std::move(n));
    // The copies go only once their notes are in the main file.
    if (write(current)) {
      for (const auto& copy : readCopies) {
        std::error_code ec;
        std::filesystem::remove(copy, ec);
      }
      m_deps.log.info("NotesStore: recovered " + std::to_string(recovered) + " notes from a set-aside file");
    }
  }
  return current;
}

bool NotesStore::write(const std::vector<DorvuNote>& notes) {
  m_diskRefused = false;
  if (m_fileHeldUnreadable) {
    // Never written over. The disk's doing, not the keyring's: the notes wait on the board,
    // whose retry tries the move again.
    if (auto moved = UnreadableFileQuarantine::moveAsideBeforeWrite(
            m_deps.fileURL, i18n("The unreadable notes file couldn't be moved aside"));
        !moved) {
      m_diskRefused = true;
      if (m_unsaved.failed(moved.error()))
        m_deps.log.error("NotesStore: an unreadable notes file could not be set aside; notes not saved");
      return false;
    }
    m_fileHeldUnreadable = false;
  }
  const std::string json = encodeEnvelope(notes);
  auto key = m_deps.key ? m_deps.key() : std::nullopt;
  std::optional<std::vector<uint8_t>> sealed;
  if (key)
    if (auto s = crypto::sealCombined(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(json.data()), json.size()), *key))
      sealed = std::move(*s);
  if (!sealed) {
    m_deps.log.error("NotesStore: encryption unavailable; notes not saved");
    m_writeWaitsForKey = true;
    return false;
  }
  m_writeWaitsForKey = false;
  auto written = createPrivateFolder(m_deps.fileURL.parent_path());
  if (written) written = writeFileAtomically(m_deps.fileURL, *sealed);
  m_diskRefused = !written;
  if (!written) {
    if (m_unsaved.failed(written.error()))
      m_deps.log.error("NotesStore: failed to write notes: " + written.error().detail);
    return false;
  }
  m_unsaved.saved();
  return true;
}

void NotesStore::finishLoad(std::vector<DorvuNote> loaded) {
  std::unordered_set<Uuid> ids;
  for (const auto& n : loaded) ids.insert(n.id);
  // What was added, changed or put back before the load, as it is now.
  std::vector<DorvuNote> pending;
  for (const auto& n : m_notes)
    if (!ids.contains(n.id)) pending.push_back(n);
  loaded.insert(loaded.end(), pending.begin(), pending.end());
  sortNewestFirst(loaded);
  m_notes = std::move(loaded);
  m_loaded = true;
  if (!pending.empty()) persist(pending.front());
  changed();
}

void NotesStore::persist(std::optional<DorvuNote> added) {
  // Before the load nothing is written; the load's end saves what was added meanwhile.
  if (!m_loaded) return;
  m_io->post([this, alive = m_alive.weak(), copy = m_notes, added = std::move(added)] {
    if (write(copy) || m_diskRefused) return;
    m_deps.main.post([this, alive, added] {
      auto flag = alive.lock();
      if (flag && *flag && onSaveFailed) onSaveFailed(added);
    });
  });
}

void NotesStore::changed() {
  // A copy: an observer may add or remove observers.
  const auto observers = m_observers;
  for (const auto& [token, observer] : observers) observer();
}

uint64_t NotesStore::observe(std::function<void()> observer) {
  m_observers.emplace_back(m_nextObserver, std::move(observer));
  return m_nextObserver++;
}

void NotesStore::removeObserver(uint64_t token) {
  std::erase_if(m_observers, [token](const auto& o) { return o.first == token; });
}

void NotesStore::add(DorvuNote note) {
  m_notes.insert(m_notes.begin(), note);
  persist(std::move(note));
  changed();
}

DorvuNote NotesStore::addSpoken(std::string_view text, std::optional<std::string> appName, TimePoint now) {
  DorvuNote n;
  n.id = Uuid::random();
  n.text = upperFirst(text);
  n.createdAt = now;
  n.sourceAppName = std::move(appName);
  add(n);
  return n;
}

std::vector<DorvuNote> NotesStore::remove(const std::set<Uuid>& ids) {
  std::vector<DorvuNote> removed;
  for (const auto& n : m_notes)
    if (ids.contains(n.id)) removed.push_back(n);
  if (removed.empty()) return removed;
  std::erase_if(m_notes, [&](const DorvuNote& n) { return ids.contains(n.id); });
  persist(std::nullopt);
  changed();
  return removed;
}

void NotesStore::setDone(const std::set<Uuid>& ids, bool done, TimePoint at) {
  bool any = false;
  for (auto& n : m_notes) {
    if (!ids.contains(n.id)) continue;
    if (done && !n.doneAt) {
      n.doneAt = at;
      any = true;
    } else if (!done && n.doneAt) {
      n.doneAt.reset();
      any = true;
    }
  }
  if (!any) return;
  persist(std::nullopt);
  changed();
}

void NotesStore::edit(const Uuid& id, std::string_view text) {
  const std::string trimmed = unicode::trimWhitespace(text);
  if (trimmed.empty()) return;
  auto it = std::find_if(m_notes.begin(), m_notes.end(), [&](const DorvuNote& n) { return n.id == id; });
  if (it == m_notes.end() || it->text == trimmed) return;
  it->text = trimmed;
  persist(std::nullopt);
  changed();
}

void NotesStore::restore(const std::vector<DorvuNote>& notes) {
  std::unordered_set<Uuid> ids;
  for (const auto& n : m_notes) ids.insert(n.id);
  bool any = false;
  for (const auto& n : notes)
    if (ids.insert(n.id).second) {
      m_notes.push_back(n);
      any = true;
    }
  if (!any) return;
  sortNewestFirst(m_notes);
  persist(std::nullopt);
  changed();
}

}  // namespace dorvu
