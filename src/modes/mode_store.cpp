/*
 * Keeps the modes, bindings and bind-ask answers in memory and mirrors them to a sealed file.
 * Changes are made to a copy of the state on the main executor, published to observers, then
 * written as a snapshot by a serial queue; results of file work are posted back to the main
 * executor. A file that cannot be read is set aside rather than overwritten, and one whose key is
 * not there yet is left in place and merged in later. Meanwhile a plain list in the user defaults
 * stands in for the Raw bindings.
 */
#include "modes/mode_store.h"

#include <algorithm>
#include <set>

#include "modes/setting_keys.h"
#include "platform/atomic_file.h"
#include "platform/interface_text.h"
#include "platform/json_depth.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"
#include "storage/sealed_store.h"

namespace dorvu {

ModeStore::ModeStore(Deps deps)
    : m_deps(std::move(deps)),
      // On the main executor, where the state lives; before the load the hand-over saves.
      m_unsaved(m_deps.unsaved, i18ncLazy("Records not yet saved", "your custom modes").text,
                [this, alive = m_alive.weak()] {
                  if (isAlive(alive) && m_loaded) save();
                }),
      m_io(std::make_unique<SerialQueue>("app.dorvu.modes.io")) {
  m_io->post([this] { load(); });
}

ModeStore::~ModeStore() {
  // The token ends before the queue goes, so that a queued job or posted callback that checks it
  // does nothing.
  m_alive.end();
  m_io.reset();
}

void ModeStore::waitForIO() { m_io->waitIdle(); }

void ModeStore::keyArrived() {
  // The save is what reads a waiting file: write() merges it in before writing. Before the load
  // has finished there is nothing to do here, since finishLoad has yet to publish.
  if (m_loaded) save();
}

void ModeStore::prune(State& s) { s.builtInBindings = AppModeBindings::prunedBuiltIn(s.builtInBindings, s.modes); }

// Before the load a change runs twice, once on the state shown now and once on the loaded one. It
// must therefore own what it captures and give a sensible result on a state it has not seen.
void ModeStore::update(const Change& change) {
  State s = m_state;
  change(s);
  prune(s);
  if (m_loaded) {
    // A change without effect neither tells the observers nor writes the file.
    if (s == m_state) return;
    publish(std::move(s));
    save();
    return;
  }
  // Never written over an unread file: replayed on the real data once it is loaded.
  m_pending.push_back([change](State& st) {
    change(st);
    prune(st);
  });
  publish(std::move(s));
}

void ModeStore::updateModes(const std::function<void(std::vector<CustomMode>&)>& change) {
  update([change](State& s) { change(s.modes); });
}

std::optional<ModeRef> ModeStore::bind(const std::string& app, const ModeRef& ref) {
  noteRawBinding(app, ref == ModeRef::builtIn(ai::CleanupMode::Raw));
  // Looked up before the update, which may take the app away from its holder; the caller gets the
  // earlier state of things.
  auto before = AppModeBindings::holder(app, m_state.modes, m_state.builtInBindings, ref);
  update([app, ref](State& s) {
    auto a = AppModeBindings::assign(app, ref, s.modes, s.builtInBindings);
    s.modes = std::move(a.modes);
    s.builtInBindings = std::move(a.builtIn);
  });
  return before;
}

void ModeStore::unbind(const std::string& app) {
  update([app](State& s) {
    auto a = AppModeBindings::unassign(app, s.modes, s.builtInBindings);
    s.modes = std::move(a.modes);
    s.builtInBindings = std::move(a.builtIn);
  });
}

void ModeStore::markAsked(const std::string& app) {
  update([app](State& s) { s.bindAsk.markAsked(app); });
}

int64_t ModeStore::recordPick(const std::string& app, const ModeRef& ref) {
  BindAskState copy = m_state.bindAsk;
  // Counted on a copy because a change returns nothing and may be replayed later. Before the load,
  // the number rests only on the picks in the state shown so far.
  const int64_t n = copy.recordPick(app, ref);
  update([app, ref](State& s) { s.bindAsk.recordPick(app, ref); });
  return n;
}

void ModeStore::insert(const CustomMode& mode, long index) {
  update([mode, index](State& s) {
    // A mode whose id is already present is left as it stands, which also makes a replayed insert
    // harmless.
    if (std::any_of(s.modes.begin(), s.modes.end(), [&](const auto& m) { return m.id == mode.id; })) return;
    CustomMode m = mode;
    // An app already bound elsewhere keeps its binding; the inserted mode gives up its own claim,
    // so no app gets two holders here.
    std::erase_if(m.appBindings, [&](const std::string& app) {
      return !CustomMode::ids(app, s.modes).empty() || s.builtInBindings.contains(app);
    });
    // With three modes, index 7 becomes 3 and appends, and -1 becomes 0.
    const long at = std::clamp<long>(index, 0, static_cast<long>(s.modes.size()));
    s.modes.insert(s.modes.begin() + at, std::move(m));
  });
}

// The pointer leads into the current state and is valid only until the next publish replaces it.
// Do not keep it across an update.
const CustomMode* ModeStore::mode(const Uuid& id) const {
  for (const auto& m : m_state.modes)
    if (m.id == id) return &m;
  return nullptr;
}

std::vector<std::string> ModeStore::mirror() const {
  auto v = m_deps.defaults.value(settings::kRawBoundAppsMirror);
  std::vector<std::string> out;
  if (v && v->is_array())
    for (const auto& s : *v)
      if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

BuiltInBindings ModeStore::effectiveBuiltInBindings() const {
  if (m_loaded && !m_unreadable) return m_state.builtInBindings;
  // While the sealed file is unread or unreadable, the plain mirror keeps Raw bindings holding.
  BuiltInBindings out = m_state.builtInBindings;
  // Bindings known in memory win; the mirror only fills in apps that have neither a built-in nor a
  // custom one.
  for (const auto& app : mirror())
    if (!out.contains(app) && CustomMode::ids(app, m_state.modes).empty()) out.emplace(app, ai::CleanupMode::Raw);
  return out;
}

void ModeStore::noteRawBinding(const std::string& app, bool isRaw) {
  // Once the file is loaded and readable, syncMirror rebuilds the list from the state. Until then
  // the state may lack bindings, so only this one app's entry is edited and the others stay.
  if (m_loaded && !m_unreadable) return;
  auto list = mirror();
  const bool present = std::find(list.begin(), list.end(), app) != list.end();
  if (isRaw == present) return;
  if (isRaw) list.push_back(app);
  else std::erase(list, app);
  m_deps.defaults.put(settings::kRawBoundAppsMirror, list);
}

void ModeStore::syncMirror() {
  // With an incomplete state, rebuilding the list would drop Raw bindings that only the unread
  // file and the mirror know of.
  if (!m_loaded || m_unreadable) return;
  auto apps = AppModeBindings::apps(ai::CleanupMode::Raw, m_state.builtInBindings);
  if (mirror() != apps) m_deps.defaults.put(settings::kRawBoundAppsMirror, apps);
}

void ModeStore::publish(State s) {
  // Compared before the move below replaces the old bindings.
  const bool bindingsChanged = s.builtInBindings != m_state.builtInBindings;
  m_state = std::move(s);
  if (bindingsChanged) syncMirror();
  // A copy: an observer may come or go while the others are told.
  const auto observers = m_observers;
  for (const auto& [token, observer] : observers) observer();
}

int ModeStore::observe(std::function<void()> observer) {
  // Tokens start at 1, so 0 is never handed out and a caller can use it for "not observing".
  m_observers.emplace(++m_nextObserver, std::move(observer));
  return m_nextObserver;
}

void ModeStore::removeObserver(int token) { m_observers.erase(token); }

void ModeStore::save() {
  // The snapshot is copied here, on the main executor, so the queue never reads m_state while it
  // changes.
  m_io->post([this, alive = m_alive.flag(), snapshot = m_state] {
    if (!*alive) return;
    // m_diskRefused belongs to the io queue and describes the write just made, so it has to be
    // read here and not in the posted callback.
    if (write(snapshot) || m_diskRefused) return;
    m_deps.main.post([this, alive] {
      if (*alive && onSaveFailed) onSaveFailed();
    });
  });
}

// ---- file ----

std::string ModeStore::encode(const State& s) {
  // Records in their field order, not sorted, as the modes file has them.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["version"] = 1;
  j["modes"] = nlohmann::ordered_json::array();
  for (const auto& m : s.modes) j["modes"].push_back(m.toJson());
  j["builtInBindings"] = nlohmann::ordered_json::object();
  for (const auto& [app, mode] : s.builtInBindings) j["builtInBindings"][app] = ai::rawValue(mode);
  j["bindAsk"] = s.bindAsk.toJson();
  return j.dump();
}

std::optional<ModeStore::State> ModeStore::decodeReadable(std::span<const uint8_t> bytes, size_t& unreadable) {
  unreadable = 0;
  auto j = parseUntrustedJson(bytes);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto version = j.find("version");
  auto modes = j.find("modes");
  // Any integer version is accepted; its value is not compared.
  if (version == j.end() || !version->is_number_integer() || modes == j.end() || !modes->is_array())
    return std::nullopt;
  State s;
  for (const auto& m : *modes) {
    // With three modes of which one does not read, and a bindAsk that does not read either, the
    // result holds two modes and `unreadable` is 2.
    if (auto mode = CustomMode::fromJson(m)) s.modes.push_back(std::move(*mode));
    else ++unreadable;
  }
  if (auto b = j.find("builtInBindings"); b != j.end()) {
    if (!b->is_object()) {
      ++unreadable;
    } else {
      for (const auto& [app, name] : b->items()) {
        if (!name.is_string()) {
          ++unreadable;
          continue;
        }
        // Such a name is not added to `unreadable`, so it does not cause the file to be set aside.
        if (auto mode = ai::cleanupModeFromRaw(name.get<std::string>()))
          s.builtInBindings.emplace(app, *mode);  // an unknown name drops only that binding
      }
    }
  }
  if (auto a = j.find("bindAsk"); a != j.end()) {
    if (auto ask = BindAskState::fromJson(*a)) s.bindAsk = std::move(*ask);
    else ++unreadable;
  }
  return s;
}

// Recovery uses this strict form because it deletes the copies it has used: a copy with even one
// unreadable entry is refused and so stays on disk.
std::optional<ModeStore::State> ModeStore::decode(std::span<const uint8_t> bytes) {
  size_t unreadable = 0;
  auto s = decodeReadable(bytes, unreadable);
  if (!s || unreadable > 0) return std::nullopt;
  return s;
}

ModeStore::State ModeStore::readFile() {
  m_waitsForKey = false;
  const auto file = fileURL();
  std::error_code ec;
  // The link itself is examined, not its target. A link to nowhere thus does not pass for a
  // missing file and reaches the handling of unreadable ones below.
  if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found) return {};
  auto setAside = [&] {
    // If the move fails the file is still at its path, and the flag makes write() try the move
    // again before it replaces anything.
    if (!UnreadableFileQuarantine::setAside(file, std::chrono::system_clock::now())) m_unreadInPlace = true;
  };
  auto bytes = readWholeFile(file);
  // An empty file holds no modes and nothing to keep: the store starts empty, and the next write
  // replaces the file.
  if (bytes && bytes->empty()) return {};
  if (!bytes) {
    // A FIFO, a device, a folder or a link to nowhere: never modes of ours, and never written
    // over.
    m_deps.log.error("ModeStore: modes file is unreadable (" + bytes.error().detail + "); setting it aside");
    setAside();
    return {};
  }
  if (auto plain = openStoreData(*bytes, m_deps.keychain)) {
    size_t unreadable = 0;
    if (auto s = decodeReadable(*plain, unreadable)) {
      if (unreadable == 0) return std::move(*s);
      // The readable modes go on; the file as it was is kept for what this version cannot read,
      // and what was read is written at once, so that it does not wait in memory alone.
      m_deps.log.error("ModeStore: " + std::to_string(unreadable) +
                       " entries of the modes file could not be read; setting it aside");
      // Set aside before the write, which would otherwise replace the only full copy. The write
      // does not come back into readFile, because m_waitsForKey was cleared at the top.
      setAside();
      (void)write(*s);
      return std::move(*s);
    }
  }
  // Asked only after the contents failed to open or decode, so a file that reads without the key
  // is not held back.
  if (!m_deps.keychain.historyKey()) {
    // Sealed with a key the keyring has not given yet: no damage, and read once it comes.
    m_waitsForKey = true;
    m_deps.log.info("ModeStore: the keyring has not given the key yet; the modes are read once it does");
    return {};
  }
  m_deps.log.error("ModeStore: modes file is unreadable (" + std::to_string(bytes->size()) +
                   " bytes); setting it aside");
  setAside();
  return {};
}

bool ModeStore::write(const State& given) {
  m_diskRefused = false;
  // The file that waited for the key is read before anything is written over it; its modes join
  // those of the meantime, here and on the main executor.
  State merged;
  const bool readNow = m_waitsForKey;
  if (readNow) {
    if (!m_deps.keychain.historyKey()) {
      m_deps.log.error("ModeStore: encryption unavailable; modes not saved");
      return false;
    }
    State stored = readFile();
    // readFile sets the flag again if the key is still not to be had; writing now would replace
    // the unread file.
    if (m_waitsForKey) return false;
    // The state given is the base, so where both know a mode or binding, the newer one in memory
    // wins over the file.
    merged = merge(stored, given);
    const bool still = !UnreadableFileQuarantine::setAsideCopies(fileURL()).empty();
    m_deps.main.post([this, alive = m_alive.flag(), stored = std::move(stored), still] {
      if (!*alive) return;
      m_unreadable = still;
      // Merged again with the state of this moment, which may have changed since the snapshot.
      // Repeating the merge adds nothing twice, as ids already present are skipped.
      publish(merge(stored, m_state));
      syncMirror();
    });
  }
  const State& s = readNow ? merged : given;
  const std::string json = encode(s);
  auto sealed = sealStoreData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(json.data()), json.size()),
                              m_deps.keychain);
  // Sealing comes before any move on disk, so without a key an unread file stays where it is.
  if (!sealed) {
    m_deps.log.error("ModeStore: encryption unavailable; modes not saved");
    return false;
  }
  if (m_unreadInPlace) {
    // The disk's doing, not the keyring's: the change waits on the board, whose retry tries the
    // move again.
    if (auto moved = UnreadableFileQuarantine::moveAsideBeforeWrite(
            fileURL(), i18n("The unreadable modes file couldn't be moved aside"));
        !moved) {
      m_diskRefused = true;
      if (m_unsaved.failed(moved.error()))
        m_deps.log.error("ModeStore: failed to write modes: the unread modes file could not be moved aside");
      return false;
    }
    m_unreadInPlace = false;
  }
  auto r = createPrivateFolder(m_deps.folder);
  if (r) r = writeFileAtomically(fileURL(), *sealed);
  if (!r) {
    // Tells save() and retryRecovery() that the failure is already with m_unsaved, so onSaveFailed
    // is not called for it.
    m_diskRefused = true;
    if (m_unsaved.failed(r.error()))
      m_deps.log.error("ModeStore: failed to write modes: " + r.error().message + " (" + r.error().shortForm + ")");
    return false;
  }
  m_unsaved.saved();
  return true;
}

// Merges the copies that decode in full into one state; on a conflict the copy listed earlier
// wins. Nothing is deleted here: the caller removes the returned paths once the merged state is
// written.
std::pair<ModeStore::State, std::vector<std::filesystem::path>> ModeStore::recoverSetAside() {
  State acc;
  std::vector<std::filesystem::path> used;
  for (const auto& copy : UnreadableFileQuarantine::setAsideCopies(fileURL())) {
    auto bytes = readWholeFile(copy);
    if (!bytes) continue;
    auto plain = openStoreData(*bytes, m_deps.keychain);
    if (!plain) continue;
    auto s = decode(*plain);
    if (!s) continue;
    acc = merge(*s, acc);
    used.push_back(copy);
  }
  return {std::move(acc), std::move(used)};
}

// Joins two states with `base` winning: its modes, bindings and pick counts stay, and `incoming`
// only adds. If base binds X to mode A and incoming brings mode B with X and Y, B is added with Y
// alone.
ModeStore::State ModeStore::merge(const State& incoming, const State& base) {
  State r = base;
  std::set<std::string> taken;
  for (const auto& m : r.modes) taken.insert(m.appBindings.begin(), m.appBindings.end());
  for (auto m : incoming.modes) {
    if (std::any_of(r.modes.begin(), r.modes.end(), [&](const auto& x) { return x.id == m.id; })) continue;
    std::erase_if(m.appBindings,
                  [&](const std::string& app) { return base.builtInBindings.contains(app) || taken.contains(app); });
    // Claimed at once, so that two incoming modes cannot both bring the same app.
    taken.insert(m.appBindings.begin(), m.appBindings.end());
    r.modes.push_back(std::move(m));
  }
  for (const auto& [app, _] : base.builtInBindings) taken.insert(app);
  // By now `taken` holds the apps of all merged custom modes and of the base's built-in bindings,
  // so a built-in binding comes in only for an app nobody holds.
  for (const auto& [app, mode] : incoming.builtInBindings)
    if (!taken.contains(app)) r.builtInBindings.emplace(app, mode);
  for (const auto& app : incoming.bindAsk.asked) {
    if (std::find(r.bindAsk.asked.begin(), r.bindAsk.asked.end(), app) == r.bindAsk.asked.end())
      r.bindAsk.asked.push_back(app);
    // An app that either side has asked about counts as asked, so its pick count is dropped.
    // Incoming pick counts are not carried over.
    r.bindAsk.picks.erase(app);
  }
  return r;
}

void ModeStore::load() {
  // The keyring's answer first: a key it lost has its sealed files set aside before they are read.
  (void)m_deps.keychain.historyKey();
  State s = readFile();
  auto [acc, used] = recoverSetAside();
  if (!used.empty()) {
    State m = merge(acc, s);
    // The copies go only after the merged state is on disk. If the write fails, the recovered
    // modes are still used in memory and the copies remain for another try.
    if (write(m)) {
      for (const auto& f : used) {
        std::error_code ec;
        std::filesystem::remove(f, ec);
      }
      m_deps.log.info("ModeStore: recovered " + std::to_string(acc.modes.size()) + " modes from a set-aside file");
    }
    s = std::move(m);
  }
  // A file that waits for the key is unread too: the plain mirror stands in for it meanwhile.
  const bool unreadable = !UnreadableFileQuarantine::setAsideCopies(fileURL()).empty() || m_waitsForKey;
  m_deps.main.post([this, alive = m_alive.flag(), unreadable, s = std::move(s)]() mutable {
    if (*alive) finishLoad(unreadable, std::move(s));
  });
}

void ModeStore::finishLoad(bool unreadable, State loaded) {
  // Set before publish, whose syncMirror call looks at both flags.
  m_unreadable = unreadable;
  State s = loaded;
  for (const auto& change : m_pending) change(s);
  const bool replayed = !m_pending.empty();
  m_pending.clear();
  // Loaded before the observers hear of it, so that a change they make is saved.
  m_loaded = true;
  publish(s);
  // publish syncs only when the bindings differ from those shown before; the mirror may be out of
  // date even when they do not.
  syncMirror();
  // A plain load writes nothing back. Saving is needed only if replayed changes altered the loaded
  // state or an earlier write is still outstanding.
  if ((replayed && s != loaded) || m_unsaved.pending()) save();
}

// Runs in four steps: the queue reads the copies, the main executor merges and publishes, the
// queue writes and deletes, and the main executor updates the flag. Each step checks the token, as
// the store may be gone by then.
void ModeStore::retryRecovery() {
  if (!m_loaded || !m_unreadable) return;
  m_io->post([this, alive = m_alive.flag()] {
    if (!*alive) return;
    auto found = recoverSetAside();
    m_deps.main.post([this, alive, found = std::move(found)] {
      if (!*alive || found.second.empty()) return;
      const size_t before = m_state.modes.size();
      // Merged with the state as it is now, not as it was when the reading began, so changes made
      // meanwhile are kept.
      State m = merge(found.first, m_state);
      publish(m);
      m_io->post([this, alive, m, used = found.second, before] {
        if (!*alive) return;
        if (!write(m)) {
          if (m_diskRefused) return;
          m_deps.main.post([this, alive] {
            if (*alive && onSaveFailed) onSaveFailed();
          });
          return;
        }
        for (const auto& f : used) {
          std::error_code ec;
          std::filesystem::remove(f, ec);
        }
        m_deps.log.info("ModeStore: recovered " + std::to_string(m.modes.size() - before) +
                        " modes from a set-aside file");
        const bool still = !UnreadableFileQuarantine::setAsideCopies(fileURL()).empty();
        m_deps.main.post([this, alive, still] {
          if (!*alive) return;
          m_unreadable = still;
          syncMirror();
          // Told again although the state is the same: effectiveBuiltInBindings and
          // hasUnreadableFile depend on the flag just set.
          const auto observers = m_observers;
          for (const auto& [token, observer] : observers) observer();
        });
      });
    });
  });
}

}  // namespace dorvu
