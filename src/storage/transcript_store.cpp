#include "storage/transcript_store.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "platform/interface_text.h"
#include "platform/serial_queue.h"
#include "speech/foundation/usable_processors.h"
#include "storage/dorvu_logger.h"
#include "storage/sealed_store.h"

namespace dorvu {

namespace fs = std::filesystem;

// What work on the store's queue reads; it outlives the store while that work drains.
struct TranscriptStore::Shared {
  std::atomic<bool> alive{true};
  fs::path root;
  KeyProvider key;
  DorvuLogger& log;
  Executor& main;
  // Ids whose file on disk holds parts this run could not read (queue only). Before such a
  // file is first overwritten it is set aside, so that a save never drops what is still there.
  std::unordered_set<Uuid> lossyOnDisk;
  // Saves that found no key (the keyring not answering yet, or refusing) or that the disk did
  // not take: kept here, newest form of each, until they can be written (queue only).
  std::unordered_map<Uuid, Transcript> unsaved;
  // Those of `unsaved` the disk refused (queue only).
  std::unordered_set<Uuid> refused;
  std::unique_ptr<UnsavedChanges::Entry> board;
  // Folders whose record could not be opened for want of the key: read once it comes (queue only).
  std::vector<fs::path> waitForKey;

  Shared(fs::path r, KeyProvider k, DorvuLogger& l, Executor& m)
      : root(std::move(r)), key(std::move(k)), log(l), main(m) {}
};

namespace {

void logUnreadable(DorvuLogger& log, const std::string& name) {
  log.warn("TranscriptStore: could not read " + name + " — left in place");
}

// A whole sealed file in a buffer of its own, uninitialised before the read: the opened text
// replaces the ciphertext in place and is then what the record's word lists refer into. A
// store of long transcripts is hundreds of megabytes, and every extra pass over it (a copy, a
// zero fill) costs about as much as opening it.
struct SealedFile {
  std::shared_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

enum class SealedRead { Missing, Unreadable, Read };

SealedRead readSealed(const fs::path& file, SealedFile& out) {
  // Without O_NONBLOCK a FIFO in the file's place would hold the load until a writer came; only
  // regular files are read, and for them the flag changes nothing.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? SealedRead::Missing : SealedRead::Unreadable;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const uint64_t size = regular ? static_cast<uint64_t>(st.st_size) : 0;
  constexpr uint64_t kMaxBytes = uint64_t(1) << 32;
  if (!regular || size < crypto::kNonceBytes + crypto::kTagBytes || size > kMaxBytes) {
    ::close(fd);
    return SealedRead::Unreadable;
  }
  out.size = static_cast<size_t>(size);
  out.bytes = std::shared_ptr<uint8_t[]>(new uint8_t[out.size]);
  uint8_t* to = out.bytes.get();
  size_t left = out.size;
  while (left > 0) {
    const ssize_t got = ::read(fd, to, left);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // an error, or the file shrank under us
    to += got;
    left -= static_cast<size_t>(got);
  }
  ::close(fd);
  return left == 0 ? SealedRead::Read : SealedRead::Unreadable;
}

std::optional<Transcript> readEntry(const fs::path& entry, const TranscriptStore::KeyProvider& keyProvider,
                                    DorvuLogger& log, std::unordered_set<Uuid>& lossy,
                                    std::unordered_set<Uuid>& damaged, bool* waitsForKey = nullptr) {
  const std::string name = entry.filename().string();
  // A file left in place is still the only copy of its words: should its id be saved again (a
  // recovered meeting, a queue that finishes it), the file is set aside first, as a lossy one is.
  const auto leftInPlace = [&] {
    logUnreadable(log, name);
    if (const auto id = Uuid::parse(name)) lossy.insert(*id);
  };
  // With the key at hand, a file that does not open or decode is damaged, not merely locked.
  const auto damagedInPlace = [&] {
    leftInPlace();
    if (const auto id = Uuid::parse(name)) damaged.insert(*id);
  };
  SealedFile file;
  const SealedRead read = readSealed(entry / "transcript.json", file);
  if (read == SealedRead::Missing) return std::nullopt;  // not a transcript folder, or nothing written yet
  const auto key = keyProvider ? keyProvider() : std::nullopt;
  if (!key) {
    leftInPlace();
    if (waitsForKey) *waitsForKey = true;
    return std::nullopt;
  }
  if (read != SealedRead::Read) {
    damagedInPlace();
    return std::nullopt;
  }
  auto plain = crypto::openCombinedInPlace(std::span(file.bytes.get(), file.size), *key);
  if (!plain) {
    damagedInPlace();
    return std::nullopt;
  }
  // The word lists refer into the opened bytes, which they keep alive until all are replaced.
  const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
  std::shared_ptr<const void> owner = std::move(file.bytes);
  ReadLosses losses;
  auto t = decodeTranscriptLeavingWords(owner, text, &losses);
  if (!t) {
    damagedInPlace();
    return std::nullopt;
  }
  // A folder whose name is not its transcript's id would be listed, saved into another folder
  // and come back after a delete; such folders are left for the user instead.
  if (name != t->id.str()) {
    log.warn("TranscriptStore: " + name + " holds transcript " + t->id.str() + " — left in place");
    return std::nullopt;
  }
  if (!losses.empty()) {
    std::string names;
    for (const auto& l : losses) names += (names.empty() ? "" : ", ") + l;
    log.warn("TranscriptStore: read " + name + " without its unreadable " + names +
             "; the file is set aside before it is next saved");
    lossy.insert(t->id);
  }
  return std::move(*t);
}

// True when the record reached the disk.
bool writeTranscript(TranscriptStore::Shared& s, const Transcript& t);
// Writes again what the disk refused before, after a save it took.
void writeRefused(TranscriptStore::Shared& s);

// Whether `next` replaces a stored word list of `previous` that holds words which could not be
// read. Those words live only in the file on disk, so it must be set aside before the save.
bool dropsUnreadableWords(const Transcript& previous, const Transcript& next) {
  std::unordered_set<const char*> kept;
  for (const auto& p : next.paragraphs) {
    if (const auto json = p.words.storedJson()) kept.insert(json->data());
  }
  for (const auto& p : previous.paragraphs) {
    const auto json = p.words.storedJson();
    if (json && !kept.count(json->data()) && !p.words.losses().empty()) return true;
  }
  return false;
}

// Reads every entry of the root in listing order. Opening and decoding dominate the first
// load, and each file stands alone, so a few workers share the entries.
std::vector<Transcript> readAll(TranscriptStore::Shared& s, std::unordered_set<Uuid>& damagedOut) {
  // The keyring's answer first: a key it lost has its sealed files set aside before they are read.
  if (s.key) (void)s.key();
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(s.root, ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  // A save killed between write and rename leaves its temporary beside the transcript.
  int stale = 0;
  for (const auto& entry : entries)
    if (fs::is_directory(entry, ec)) stale += removeStaleTemporaries(entry);
  if (stale > 0)
    s.log.info("TranscriptStore: removed " + std::to_string(stale) + " temporary file(s) of interrupted saves");

  std::vector<std::optional<Transcript>> slots(entries.size());
  std::vector<std::unordered_set<Uuid>> lossy(entries.size()), damaged(entries.size());
  std::unique_ptr<bool[]> waits(new bool[entries.size()]());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < entries.size(); i = next++)
      slots[i] = readEntry(entries[i], s.key, s.log, lossy[i], damaged[i], &waits[i]);
  };
  const unsigned workers = std::clamp(unsigned(sonvexa::usableProcessors()) / 2, 1u, 4u);
  std::vector<std::thread> threads;
  for (unsigned k = 1; k < workers && k < entries.size(); ++k) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();

  std::vector<Transcript> out;
  out.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    s.lossyOnDisk.insert(lossy[i].begin(), lossy[i].end());
    damagedOut.insert(damaged[i].begin(), damaged[i].end());
    if (waits[i]) s.waitForKey.push_back(entries[i]);
    if (slots[i]) out.push_back(std::move(*slots[i]));
  }
  return out;
}

// Hands what the queue read to the interface thread, with the searched text folded here beside
// the reading, so that the first search after it does not fold a large library on that thread.
template <class Shared, class Store, class Apply>
void handOverRead(const std::shared_ptr<Shared>& s, Store* self, Apply apply, std::vector<Transcript> loaded,
                  std::unordered_set<Uuid> damaged) {
  TranscriptSearchLibrary texts;
  texts.reserve(loaded.size());
  for (const auto& t : loaded) texts.push_back(std::make_shared<const TranscriptSearchText>(t));
  std::weak_ptr<Shared> weak = s;
  s->main.post([weak, self, apply, loaded = std::move(loaded), damaged = std::move(damaged),
                texts = std::move(texts)]() mutable {
    auto alive = weak.lock();
    if (!alive || !alive->alive) return;
    (self->*apply)(std::move(loaded), std::move(damaged), std::move(texts));
  });
}

}  // namespace

const std::vector<const char*>& TranscriptStore::workFileNames() {
  static const std::vector<const char*> names = {"work.wav",          "work.partial.wav",   "work-you.wav",
                                                 "work-others.wav",   "you.clean.wav",      "others.speakers.wav",
                                                 "you.decoded.wav",   "others.decoded.wav", "you.partial.m4a",
                                                 "others.partial.m4a"};
  return names;
}

TranscriptStore::TranscriptStore(Deps deps, bool load)
    : m_deps(std::move(deps)),
      m_shared(std::make_shared<Shared>(m_deps.root, m_deps.key, m_deps.log, m_deps.main)),
      m_io(std::make_unique<SerialQueue>("app.dorvu.transcripts")) {
  // On the main loop, as the store's methods are; once the store is gone it does nothing.
  std::weak_ptr<Shared> weak = m_shared;
  m_shared->board = std::make_unique<UnsavedChanges::Entry>(m_deps.unsaved, kUnsavedWhat, [weak, this] {
    const auto s = weak.lock();
    if (s && s->alive) saveUnsaved();
  });
  (void)createPrivateFolder(m_deps.root);
  if (load) whenLoaded();
}

TranscriptStore::~TranscriptStore() {
  m_shared->alive = false;
  m_io.reset();
}

int TranscriptStore::addObserver(std::function<void()> willChange) {
  m_observers.emplace_back(m_nextObserver, std::move(willChange));
  return m_nextObserver++;
}

void TranscriptStore::removeObserver(int token) {
  std::erase_if(m_observers, [&](const auto& o) { return o.first == token; });
}

void TranscriptStore::willChange() {
  const auto observers = m_observers;  // an observer may remove itself
  for (const auto& [token, fn] : observers) fn();
}

void TranscriptStore::setList(std::vector<Transcript> list) {
  willChange();
  m_transcripts = std::move(list);
  ++m_revision;
}

std::optional<Transcript> TranscriptStore::transcript(const Uuid& id) const {
  for (const auto& t : m_transcripts)
    if (t.id == id) return t;
  return std::nullopt;
}

TranscriptSearchLibrary TranscriptStore::searchLibrary(const TranscriptSearch::Include& include) {
  for (const auto& id : m_searchStale) m_searchTexts.erase(id);
  m_searchStale.clear();
  TranscriptSearchLibrary library;
  library.reserve(m_transcripts.size());
  for (const auto& t : m_transcripts) {
    if (include && !include(t)) continue;
    auto& text = m_searchTexts[t.id];
    if (!text) text = std::make_shared<const TranscriptSearchText>(t);
    library.push_back(text);
  }
  return library;
}

void TranscriptStore::whenLoaded(std::function<void()> done) {
  if (m_isLoaded) {
    if (done) done();
    return;
  }
  if (done) m_waiting.push_back(std::move(done));
  if (!m_loading) startLoad();
}

void TranscriptStore::startLoad() {
  m_loading = true;
  std::weak_ptr<Shared> weak = m_shared;
  TranscriptStore* self = this;
  m_io->post([weak, self] {
    auto s = weak.lock();
    if (!s || !s->alive) return;
    std::unordered_set<Uuid> damaged;
    std::vector<Transcript> loaded = readAll(*s, damaged);
    handOverRead(s, self, &TranscriptStore::applyLoad, std::move(loaded), std::move(damaged));
  });
}

void TranscriptStore::applyLoad(std::vector<Transcript> loaded, std::unordered_set<Uuid> damaged,
                                TranscriptSearchLibrary texts) {
  m_damaged = std::move(damaged);
  addRead(std::move(loaded), std::move(texts));
  m_isLoaded = true;
  m_loading = false;
  auto waiting = std::move(m_waiting);
  m_waiting.clear();
  for (auto& fn : waiting) fn();
}

void TranscriptStore::save(const Transcript& t) {
  if (m_deleted.count(t.id)) return;
  m_searchStale.insert(t.id);
  // Changed in place once observers have seen the old list: copying every transcript on each
  // save would cost more than the save.
  willChange();
  auto it = std::find_if(m_transcripts.begin(), m_transcripts.end(), [&](const Transcript& x) { return x.id == t.id; });
  const bool dropsUnreadable = it != m_transcripts.end() && dropsUnreadableWords(*it, t);
  if (it != m_transcripts.end()) *it = t;
  else m_transcripts.insert(m_transcripts.begin(), t);
  ++m_revision;
  std::weak_ptr<Shared> weak = m_shared;
  m_io->post([weak, copy = t, dropsUnreadable] {
    auto s = weak.lock();
    if (!s || !s->alive) return;
    if (dropsUnreadable) s->lossyOnDisk.insert(copy.id);
    if (writeTranscript(*s, copy)) writeRefused(*s);
  });
}

void TranscriptStore::keyArrived() {
  std::weak_ptr<Shared> weak = m_shared;
  TranscriptStore* self = this;
  m_io->post([weak, self] {
    auto s = weak.lock();
    if (!s || !s->alive || s->waitForKey.empty()) return;
    if (!s->key || !s->key()) return;
    auto folders = std::move(s->waitForKey);
    s->waitForKey.clear();
    std::vector<Transcript> loaded;
    std::unordered_set<Uuid> damaged;
    for (const auto& folder : folders) {
      std::unordered_set<Uuid> lossy;
      bool waits = false;
      auto t = readEntry(folder, s->key, s->log, lossy, damaged, &waits);
      if (waits) s->waitForKey.push_back(folder);
      if (!t) {
        s->lossyOnDisk.insert(lossy.begin(), lossy.end());
        continue;
      }
      // Left in place only for want of the key: the file holds nothing this run cannot read.
      if (!lossy.contains(t->id)) s->lossyOnDisk.erase(t->id);
      loaded.push_back(std::move(*t));
    }
    if (!loaded.empty())
      s->log.info("TranscriptStore: read " + std::to_string(loaded.size()) + " transcript(s) once the key came");
    handOverRead(s, self, &TranscriptStore::mergeRead, std::move(loaded), std::move(damaged));
  });
  saveUnsaved();
}

void TranscriptStore::mergeRead(std::vector<Transcript> loaded, std::unordered_set<Uuid> damaged,
                                TranscriptSearchLibrary texts) {
  m_damaged.insert(damaged.begin(), damaged.end());
  if (loaded.empty()) return;
  addRead(std::move(loaded), std::move(texts));
}

// What was read joins the list, after what is in memory (which wins) and without what was deleted
// meanwhile.
void TranscriptStore::addRead(std::vector<Transcript> loaded, TranscriptSearchLibrary texts) {
  std::unordered_set<Uuid> inMemory;
  for (const auto& t : m_transcripts) inMemory.insert(t.id);
  std::vector<Transcript> list = m_transcripts;
  for (size_t i = 0; i < loaded.size(); ++i) {
    Transcript& t = loaded[i];
    if (inMemory.count(t.id) || m_deleted.count(t.id)) continue;
    m_searchStale.erase(t.id);
    m_searchTexts[t.id] = i < texts.size() ? texts[i] : nullptr;
    list.push_back(std::move(t));
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const Transcript& a, const Transcript& b) { return a.createdAt > b.createdAt; });
  setList(std::move(list));
  willChange();
}

void TranscriptStore::saveUnsaved() {
  std::weak_ptr<Shared> weak = m_shared;
  m_io->post([weak] {
    auto s = weak.lock();
    if (!s || !s->alive || s->unsaved.empty()) return;
    auto waiting = std::move(s->unsaved);
    s->unsaved.clear();
    // Those the disk refused say so themselves once written.
    const auto forKey = std::count_if(waiting.begin(), waiting.end(),
                                      [&](const auto& entry) { return !s->refused.contains(entry.first); });
    for (const auto& [id, t] : waiting) writeTranscript(*s, t);
    if (s->unsaved.empty() && forKey > 0)
      s->log.info("TranscriptStore: saved " + std::to_string(forKey) + " transcript(s) that waited for the key");
  });
}

std::future<std::vector<std::string>> TranscriptStore::unsavedTitles() { return titlesNotOnDisk(false); }

std::future<std::vector<std::string>> TranscriptStore::refusedTitles() { return titlesNotOnDisk(true); }

std::future<std::vector<std::string>> TranscriptStore::titlesNotOnDisk(bool refusedOnly) {
  auto promise = std::make_shared<std::promise<std::vector<std::string>>>();
  auto future = promise->get_future();
  m_io->post([shared = m_shared, promise, refusedOnly] {
    std::vector<std::string> titles;
    for (const auto& [id, t] : shared->unsaved)
      if (!refusedOnly || shared->refused.contains(id)) titles.push_back(t.title.empty() ? id.str() : t.title);
    promise->set_value(std::move(titles));
  });
  return future;
}

void TranscriptStore::remove(const Uuid& id) {
  if (onDelete) onDelete(id);
  m_deleted.insert(id);
  m_searchStale.insert(id);
  willChange();
  std::erase_if(m_transcripts, [&](const Transcript& t) { return t.id == id; });
  ++m_revision;
  // Removals run even when the store is gone, so that a delete is never lost.
  m_io->post([shared = m_shared, dir = folder(id), id] {
    shared->lossyOnDisk.erase(id);
    shared->unsaved.erase(id);
    if (shared->refused.erase(id) > 0 && shared->refused.empty()) shared->board->saved();
    std::error_code ec;
    fs::remove_all(dir, ec);
  });
}

Result<void> TranscriptStore::removeNow(const Uuid& id) {
  std::promise<std::error_code> moved;
  auto answer = moved.get_future();
  // Moved aside under a name that is no transcript id, so that a removal stopped half-way never
  // brings back part of a transcript; the loader skips such folders.
  m_io->post([shared = m_shared, dir = folder(id), aside = m_deps.root / (".deleted-" + id.str()), id, &moved] {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir, ec))) {
      moved.set_value({});
      return;
    }
    fs::remove_all(aside, ec);
    ec.clear();
    fs::rename(dir, aside, ec);
    if (ec) {
      moved.set_value(ec);
      return;
    }
    shared->lossyOnDisk.erase(id);
    shared->unsaved.erase(id);
    if (shared->refused.erase(id) > 0 && shared->refused.empty()) shared->board->saved();
    std::error_code removeError;
    fs::remove_all(aside, removeError);
    if (removeError)
      shared->log.warn("TranscriptStore: the deleted transcript's folder " + aside.filename().string() +
                       " could not be removed: " + removeError.message());
    moved.set_value({});
  });
  if (const std::error_code ec = answer.get()) {
    m_deps.log.warn("TranscriptStore: " + id.str() + " was not deleted: " + ec.message());
    return fail(TranscriptStoreError::CannotDelete, i18n("Its folder could not be removed: %1.", ec.message()),
                folder(id).string() + ": " + ec.message());
  }
  if (onDelete) onDelete(id);
  m_deleted.insert(id);
  m_searchStale.insert(id);
  willChange();
  std::erase_if(m_transcripts, [&](const Transcript& t) { return t.id == id; });
  ++m_revision;
  return {};
}

void TranscriptStore::removeWorkFiles(const Uuid& id) {
  std::vector<fs::path> files;
  for (const char* name : workFileNames()) files.push_back(folder(id) / name);
  m_io->post([files] {
    for (const auto& f : files) {
      std::error_code ec;
      fs::remove(f, ec);
    }
  });
}

void TranscriptStore::removeStaleWorkFiles(double days, std::chrono::system_clock::time_point now) {
  const auto cutoff = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::duration<double>(days * 86400.0));
  std::vector<fs::path> files;
  for (const auto& t : m_transcripts) {
    using K = TranscriptStatus::Kind;
    if (t.status.kind == K::Transcribing || t.status.kind == K::Queued || t.status.kind == K::Extracting) continue;
    for (const char* name : workFileNames()) files.push_back(folder(t.id) / name);
  }
  m_io->post([files, cutoff] {
    for (const auto& f : files) {
      std::error_code ec;
      const auto modified = fs::last_write_time(f, ec);
      if (ec) continue;
      const auto modifiedSys = std::chrono::file_clock::to_sys(modified);
      if (modifiedSys < cutoff) fs::remove(f, ec);
    }
  });
}

void TranscriptStore::forgetProfile(const Uuid& profile) {
  std::vector<Uuid> affected;
  for (const auto& t : m_transcripts) {
    const bool points = std::any_of(t.voices.begin(), t.voices.end(), [&](const TranscriptVoice& v) {
      return v.profile == profile || v.suggestion == profile;
    });
    if (points) affected.push_back(t.id);
  }
  for (const auto& id : affected) {
    auto t = transcript(id);
    if (!t) continue;
    for (auto& v : t->voices) {
      if (v.profile == profile) v.profile.reset();
      if (v.suggestion == profile) v.suggestion.reset();
    }
    save(*t);
  }
}

bool TranscriptStore::forgetDeletion(const Uuid& id) { return m_deleted.erase(id) > 0; }

bool TranscriptStore::hasKey() const { return m_shared->key && m_shared->key().has_value(); }

std::function<bool()> TranscriptStore::keyQuestion() const {
  return [shared = m_shared] { return shared->key && shared->key().has_value(); };
}

void TranscriptStore::afterQueuedWork(std::function<void()> done) {
  Executor* main = &m_deps.main;
  m_io->post([main, done = std::move(done)]() mutable { main->post(std::move(done)); });
}

std::future<void> TranscriptStore::drained() {
  auto promise = std::make_shared<std::promise<void>>();
  auto future = promise->get_future();
  m_io->post([promise] { promise->set_value(); });
  return future;
}

namespace {

void writeRefused(TranscriptStore::Shared& s) {
  if (s.refused.empty()) return;
  std::vector<Transcript> again;
  for (const auto& id : s.refused)
    if (auto it = s.unsaved.find(id); it != s.unsaved.end()) again.push_back(it->second);
  for (const auto& t : again)
    if (!writeTranscript(s, t)) return;  // the disk is still full: the board tries later
}

// The disk refused the save of `t`: it waits in memory, and the board has it written again.
void refuse(TranscriptStore::Shared& s, const Transcript& t, const Error& error) {
  s.unsaved.insert_or_assign(t.id, t);
  s.refused.insert(t.id);
  if (s.board->failed(error))
    s.log.error("TranscriptStore: could not save " + t.id.str() + ": " +
                (error.detail.empty() ? error.message : error.detail) + "; it waits unsaved to be written again");
}

bool writeTranscript(TranscriptStore::Shared& s, const Transcript& t) {
  const std::string id = t.id.str();
  const fs::path dir = s.root / id;
  std::error_code ec;
  auto folder = createPrivateFolder(dir);
  auto text = encodeTranscript(t);
  const auto key = s.key ? s.key() : std::nullopt;
  if (!key) {
    // Never written in plain text, and never dropped: it waits for the key.
    if (!s.unsaved.contains(t.id) || s.refused.contains(t.id))
      s.log.error("TranscriptStore: no key to seal " + id + "; it waits unsaved until the keyring gives one");
    s.unsaved.insert_or_assign(t.id, t);
    // It waits for the key now, not for the disk: the quit names it as such.
    if (s.refused.erase(t.id) > 0 && s.refused.empty()) s.board->saved();
    return false;
  }
  if (!folder) {
    refuse(s, t, folder.error());
    return false;
  }
  s.unsaved.erase(t.id);
  std::optional<crypto::SealedBox> box;
  if (text && key) {
    auto sealed = crypto::seal(std::span(reinterpret_cast<const uint8_t*>(text->data()), text->size()), *key);
    if (sealed) box = std::move(*sealed);
  }
  if (!box) {
    s.log.error("TranscriptStore: encryption failed; refusing to write " + id + " in plaintext");
    return false;
  }
  const fs::path file = dir / "transcript.json";
  if (s.lossyOnDisk.count(t.id)) {
    if (fs::exists(file, ec)) {
      auto aside = UnreadableFileQuarantine::setAside(file, std::chrono::system_clock::now());
      if (!aside) {
        s.log.error("TranscriptStore: could not keep the earlier file of " + id + " aside; not saving over it");
        return false;
      }
      s.log.warn("TranscriptStore: kept the earlier file of " + id + " as " + aside->filename().string());
    }
    s.lossyOnDisk.erase(t.id);
  }
  auto written = writeFileAtomically(file, box->combined(), 0600);
  if (!written) {
    if (!fs::is_directory(dir, ec)) {
      // Something took the folder away under the save: the record stays queued here, to be
      // written again, never dropped.
      s.log.error("TranscriptStore: the folder of " + id + " vanished while it was saved; the record waits unsaved");
      s.unsaved.insert_or_assign(t.id, t);
      s.refused.insert(t.id);
      (void)s.board->failed(written.error());
      return false;
    }
    refuse(s, t, written.error());
    return false;
  }
  if (s.refused.erase(t.id) > 0 && s.refused.empty()) {
    s.board->saved();
    s.log.info("TranscriptStore: the transcripts that waited for the disk are saved");
  }
  return true;
}

}  // namespace
}  // namespace dorvu
