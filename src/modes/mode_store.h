#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "modes/app_mode_bindings.h"
#include "modes/setting_keys.h"
#include "platform/alive_token.h"
#include "platform/unsaved_changes.h"

namespace dorvu {

class DorvuLogger;
class Executor;
class KeychainHelper;
class SerialQueue;
class UserDefaults;

// The one owner of custom modes, built-in bindings and bind-ask state, sealed in "modes.json".
// Published values live on the main executor; file work runs on the store's own queue. Changes
// made before the file has been read are shown at once and replayed on the loaded state.
class ModeStore {
 public:
  struct State {
    std::vector<CustomMode> modes;
    BuiltInBindings builtInBindings;
    BindAskState bindAsk;
    bool operator==(const State&) const = default;
  };
  using Change = std::function<void(State&)>;

  struct Deps {
    Executor& main;
    KeychainHelper& keychain;
    UserDefaults& defaults;
    DorvuLogger& log;
    std::filesystem::path folder;  // the application data folder
    UnsavedChanges& unsaved = UnsavedChanges::shared();
  };
  static constexpr const char* kMirrorKey = settings::kRawBoundAppsMirror.name.data();

  explicit ModeStore(Deps deps);  // queues the load at once
  ~ModeStore();
  ModeStore(const ModeStore&) = delete;
  ModeStore& operator=(const ModeStore&) = delete;

  const std::vector<CustomMode>& modes() const { return m_state.modes; }
  const BuiltInBindings& builtInBindings() const { return m_state.builtInBindings; }
  const BindAskState& bindAsk() const { return m_state.bindAsk; }
  bool isLoaded() const { return m_loaded; }
  bool hasUnreadableFile() const { return m_unreadable; }
  // Told on the main executor when a write found no store key. A write the disk refused is not
  // told here: the state waits in memory and the board has it written again.
  std::function<void()> onSaveFailed;
  // Told on the main executor after every published change, the first load included.
  int observe(std::function<void()> observer);
  void removeObserver(int token);

  void update(const Change& change);
  void updateModes(const std::function<void(std::vector<CustomMode>&)>& change);
  std::optional<ModeRef> bind(const std::string& app, const ModeRef& ref);
  void unbind(const std::string& app);
  void markAsked(const std::string& app);
  int64_t recordPick(const std::string& app, const ModeRef& ref);
  void insert(const CustomMode& mode, long index);
  const CustomMode* mode(const Uuid& id) const;
  BuiltInBindings effectiveBuiltInBindings() const;
  void noteRawBinding(const std::string& app, bool isRaw);
  void retryRecovery();

  std::filesystem::path fileURL() const { return m_deps.folder / "modes.json"; }
  void waitForIO();
  // Once the store key has come: a file that waited for it is read and joins the modes, and
  // the modes are written.
  void keyArrived();

  // The file layer; public for tests.
  static State merge(const State& incoming, const State& base);
  static std::string encode(const State& s);
  static std::optional<State> decode(std::span<const uint8_t> bytes);
  // The same, keeping what reads: a mode, binding or answer that does not read is left out and
  // counted in `unreadable`. Nothing when the file is not a modes file at all.
  static std::optional<State> decodeReadable(std::span<const uint8_t> bytes, size_t& unreadable);
  State readFile();
  bool write(const State& s);
  std::pair<State, std::vector<std::filesystem::path>> recoverSetAside();

 private:
  static void prune(State& s);
  void load();
  void finishLoad(bool unreadable, State loaded);
  void publish(State s);
  void save();
  void syncMirror();
  std::vector<std::string> mirror() const;

  Deps m_deps;
  State m_state;
  bool m_loaded = false;
  bool m_unreadable = false;
  std::vector<Change> m_pending;
  std::map<int, std::function<void()>> m_observers;
  int m_nextObserver = 0;
  // io queue only: the file is sealed with a key the keyring has not given yet; it is read, not
  // written over, once the key comes.
  bool m_waitsForKey = false;
  bool m_unreadInPlace = false;  // io queue only: a modes file that could not be read or moved
  bool m_diskRefused = false;    // io queue only: the last write failed on the disk
  AliveToken m_alive;
  UnsavedChanges::Entry m_unsaved;
  std::unique_ptr<SerialQueue> m_io;  // last: stopped first, while the rest still exists
};

}  // namespace dorvu
