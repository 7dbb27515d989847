#include "storage/keychain_helper.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/outside_calls.h"
#include "platform/paths.h"
#include "storage/dorvu_logger.h"
#include "storage/sealed_store.h"

namespace dorvu {
namespace {

// Retrying every 30 s keeps a locked keyring from being asked on every store access.
constexpr std::chrono::seconds kRetryAfter{30};
// A keyring that does not answer at all (slow to start, or held) is asked again this soon after
// each unanswered ask, on the asking thread: its first answer brings the key to the stores.
constexpr std::chrono::seconds kAskAgainAfter{1};

bool isUtf8(const std::vector<uint8_t>& b) {
  size_t i = 0;
  while (i < b.size()) {
    const uint8_t c = b[i];
    size_t n;
    if (c < 0x80) n = 0;
    else if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if ((c >> 4) == 0xE) n = 2;
    else if (c >= 0xF0 && c <= 0xF4) n = 3;
    else return false;
    if (i + n >= b.size() && n > 0) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((b[i + k] >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

// "file\n" names the file keyring as "file" does: an editor or `echo` leaves the line's end.
KeychainHelper::BackendRecord KeychainHelper::readBackendRecord(const std::filesystem::path& record) {
  auto bytes = readWholeFile(record, 256);
  if (!bytes) {
    if (bytes.error().is(FileError::NotFound)) return {};
    return {std::nullopt, bytes.error().detail};
  }
  std::string name(bytes->begin(), bytes->end());
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!name.empty() && blank(name.back())) name.pop_back();
  size_t first = 0;
  while (first < name.size() && blank(name[first])) ++first;
  name = name.substr(first);
  if (name.empty()) return {std::nullopt, record.string() + ": empty"};
  return {name, std::nullopt};
}

// What one ask of the keyring found, made on the keyring thread and taken over by the next
// caller of historyKey(): the logger and the hold-off belong to the helper, not to that thread.
struct KeychainHelper::Outcome {
  std::optional<crypto::SymmetricKey> key;
  enum class Retry { Now, Later, Never } retry = Retry::Now;
  // The keyring gave no answer; the ask goes on in the background until it does.
  bool unanswered = false;
  std::vector<std::pair<DorvuLogger::Level, std::string>> lines;
  std::vector<std::filesystem::path> setAside;  // by the names they had
};

struct KeychainHelper::AskState {
  std::mutex mutex;
  std::condition_variable answered;
  bool inFlight = false;
  std::chrono::steady_clock::time_point startedAt;
  std::optional<Outcome> outcome;
  // Set once an ask went unanswered and is being made again: callers no longer wait for it.
  bool askingAgain = false;
  bool stopped = false;  // the helper is gone
  std::map<int, std::function<void()>> listeners;
  int nextListener = 1;
};

KeychainHelper& KeychainHelper::shared() {
  static KeychainHelper* helper = [] {
    const auto data = paths::dataFolder();
    const auto record = data / "keyring-backend";
    std::unique_ptr<SecretStore> store;
    if (readBackendRecord(record).name == "file") store = std::make_unique<FileSecretStore>(data / "keyring.json");
    else store = openSystemSecretStore(data);
    auto* made = new KeychainHelper(std::move(store), record, DorvuLogger::shared());
    made->setSealedPaths({{data / "history.json"},
                          {data / "modes.json"},
                          {data / "notes.json"},
                          {data / "projects.json"},
                          {data / "voices.json"},
                          {data / "vocabulary-candidates.json"},
                          {data / "transcripts", "transcript.json"}});
    return made;
  }();
  return *helper;
}

KeychainHelper::KeychainHelper(std::unique_ptr<SecretStore> store, std::filesystem::path backendRecord,
                               DorvuLogger& log, Clock clock)
    : m_store(std::move(store)),
      m_backendRecord(std::move(backendRecord)),
      m_log(log),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      m_ask(std::make_shared<AskState>()) {}

KeychainHelper::~KeychainHelper() {
  {
    std::lock_guard lock(m_ask->mutex);
    m_ask->stopped = true;
  }
  m_ask->answered.notify_all();
}

bool KeychainHelper::historyKeyUnavailable() const {
  std::lock_guard lock(m_flagMutex);
  return m_unavailable;
}

bool KeychainHelper::historyKeyPending() const {
  std::lock_guard lock(m_ask->mutex);
  // Asked again after going unanswered, too: the key is still to come.
  return m_ask->inFlight;
}

void KeychainHelper::setUnavailable(bool v) {
  std::lock_guard lock(m_flagMutex);
  m_unavailable = v;
}

void KeychainHelper::setAskLimit(std::chrono::milliseconds limit) {
  std::lock_guard lock(m_keyMutex);
  m_askLimit = limit;
}

int KeychainHelper::whenKeyArrives(std::function<void()> arrived) {
  std::lock_guard lock(m_ask->mutex);
  m_ask->listeners[m_ask->nextListener] = std::move(arrived);
  return m_ask->nextListener++;
}

void KeychainHelper::removeKeyListener(int token) {
  std::lock_guard lock(m_ask->mutex);
  m_ask->listeners.erase(token);
}

void KeychainHelper::holdOff(std::chrono::steady_clock::duration d) {
  m_retryAt =
      d == std::chrono::steady_clock::duration::max() ? std::chrono::steady_clock::time_point::max() : m_clock() + d;
}

KeychainHelper::Outcome KeychainHelper::askKeyring(SecretStore& store, const std::filesystem::path& backendRecord,
                                                   const std::vector<SealedPath>& sealedPaths) {
  Outcome out;
  auto error = [&out](std::string line) { out.lines.emplace_back(DorvuLogger::Level::Error, std::move(line)); };
  auto recordBackend = [&] {
    const auto recorded = readBackendRecord(backendRecord);
    if (recorded.name == store.backendName()) return;
    // A record that named something else is replaced only with a word in the log.
    if (recorded.unreadable)
      out.lines.emplace_back(DorvuLogger::Level::Warn, "KeychainHelper: the unreadable keyring-backend record (" +
                                                           *recorded.unreadable + ") now names " + store.backendName());
    else if (recorded.name)
      out.lines.emplace_back(DorvuLogger::Level::Warn, "KeychainHelper: the keyring-backend record named " +
                                                           *recorded.name + "; the key is in " + store.backendName());
    (void)createPrivateFolder(backendRecord.parent_path());
    (void)writeFileAtomically(backendRecord, store.backendName(), 0600);
  };
  SecretRead read = store.read(kService, kStoreKeyAccount);
  using S = SecretRead::Status;
  if (read.status == S::Found && read.data.size() == crypto::kKeyBytes) {
    crypto::SymmetricKey key{};
    std::copy(read.data.begin(), read.data.end(), key.begin());
    out.key = key;
    recordBackend();
    return out;
  }
  // An item of another length never sealed anything (no AES-256 key has it): kept, it would stop
  // every save for good, so it counts as missing and is replaced below.
  const bool wrongSize = read.status == S::Found;
  if (wrongSize)
    out.lines.emplace_back(
        DorvuLogger::Level::Warn,
        "KeychainHelper: history key has " + std::to_string(read.data.size()) + " bytes instead of 32; replacing it");
  if (read.status == S::NoAnswer) {
    // Not an answer that the key is missing: nothing is made, and no other keyring is recorded.
    out.retry = Outcome::Retry::Later;
    out.unanswered = true;
    error("KeychainHelper: the keyring did not answer (" + read.detail +
          "); sealed records wait for it, and it is asked again until it answers");
    return out;
  }
  if (!wrongSize && read.status != S::NotFound) {
    out.retry = read.status == S::Denied ? Outcome::Retry::Never : Outcome::Retry::Later;
    error("KeychainHelper: history key exists but is unreadable (error " + std::to_string(read.code) +
          "); not replacing it");
    return out;
  }
  // Missing. If the key was kept by another keyring backend, that keyring is merely not
  // reachable now: a new key would orphan every sealed file.
  const auto record = readBackendRecord(backendRecord);
  if (record.unreadable) {
    out.retry = Outcome::Retry::Later;
    error("KeychainHelper: the keyring-backend record cannot be read (" + *record.unreadable +
          "); it may name another keyring, so no new history key is made");
    return out;
  }
  const auto& recorded = record.name;
  if (recorded && *recorded != store.backendName()) {
    // That keyring may start later in the session: it is asked again, as one that is slow.
    out.retry = Outcome::Retry::Later;
    out.unanswered = true;
    error("KeychainHelper: history key is kept by the " + *recorded + " keyring, which is not available (using " +
          store.backendName() + "); not replacing it, and asking again until it answers");
    return out;
  }

  // The keyring that recorded holding the key no longer has it: the key is gone for good, and
  // every file sealed with it with it. Say so as loudly as a missing keyring, and move those
  // files out of the way before new ones are sealed with a new key.
  if (recorded == store.backendName()) {
    error("KeychainHelper: history key is " + std::string(wrongSize ? "damaged in" : "missing from") + " the " +
          store.backendName() + " keyring that held it; files sealed with it are set aside and a new key is made");
    out.setAside = setAsideSealedPaths(sealedPaths, out.lines);
  }

  auto key = crypto::makeRandomKey();
  bool stored = false;
  if (key) {
    std::vector<uint8_t> bytes(key->begin(), key->end());
    store.remove(kService, kStoreKeyAccount);
    // The desktop's keyring may ask the user for a new keyring's password here.
    if (store.write(kService, kStoreKeyAccount, bytes)) {
      SecretRead back = store.read(kService, kStoreKeyAccount);
      stored = back.status == S::Found && back.data == bytes;
    }
  }
  if (!stored) {
    error("KeychainHelper: could not store a new history key; records wait unsaved until one can be stored");
    return out;
  }
  out.key = *key;
  recordBackend();
  return out;
}

void KeychainHelper::takeOutcome(Outcome outcome) {
  for (const auto& [level, line] : outcome.lines) m_log.log(level, line);
  if (!outcome.setAside.empty()) {
    std::vector<std::function<void()>> tell;
    {
      std::lock_guard lock(m_setAsideMutex);
      m_setAside.insert(m_setAside.end(), outcome.setAside.begin(), outcome.setAside.end());
      for (const auto& [token, listener] : m_lostListeners) tell.push_back(listener);
    }
    for (const auto& listener : tell) listener();
  }
  if (outcome.key) {
    m_cached = outcome.key;
    m_retryAt.reset();
    setUnavailable(false);
    return;
  }
  // The ask that went unanswered is still being made, and tells the listeners when it answers:
  // no keyring has said the key cannot be had.
  if (outcome.unanswered) return;
  setUnavailable(true);
  if (outcome.retry == Outcome::Retry::Never) holdOff(std::chrono::steady_clock::duration::max());
  else if (outcome.retry == Outcome::Retry::Later) holdOff(kRetryAfter);
}

bool KeychainHelper::startAskLocked() {
  if (m_ask->inFlight || m_ask->outcome) return true;
  if (m_retryAt && m_clock() < *m_retryAt) return false;
  // The keyring is asked on a thread of its own: a desktop keyring that puts up a password
  // prompt would otherwise hold the store's thread, and the quit that waits for it, for as long
  // as the prompt stays up.
  m_ask->inFlight = true;
  m_ask->startedAt = std::chrono::steady_clock::now();
  OutsideCalls::start([state = m_ask, store = m_store, record = m_backendRecord, sealed = m_sealedPaths] {
    Outcome outcome = askKeyring(*store, record, sealed);
    while (outcome.unanswered) {
      std::unique_lock again(state->mutex);
      // The first unanswered ask is reported (the log, the unavailable flag); the later ones are
      // the same news.
      if (!state->askingAgain) state->outcome = std::move(outcome);
      state->askingAgain = true;
      state->answered.notify_all();
      if (state->answered.wait_for(again, kAskAgainAfter, [&state] { return state->stopped; })) {
        state->inFlight = false;
        state->askingAgain = false;
        return;
      }
      again.unlock();
      outcome = askKeyring(*store, record, sealed);
    }
    std::vector<std::function<void()>> tell;
    {
      std::lock_guard done(state->mutex);
      if (outcome.key)
        for (const auto& [token, listener] : state->listeners) tell.push_back(listener);
      // What the first unanswered ask had to say is still said, before the answer.
      if (state->outcome)
        outcome.lines.insert(outcome.lines.begin(), state->outcome->lines.begin(), state->outcome->lines.end());
      state->outcome = std::move(outcome);
      state->inFlight = false;
      state->askingAgain = false;
    }
    state->answered.notify_all();
    for (const auto& listener : tell) listener();
  });
  return true;
}

void KeychainHelper::askNow() {
  std::lock_guard lock(m_keyMutex);
  if (m_cached) return;
  std::lock_guard ask(m_ask->mutex);
  (void)startAskLocked();
}

std::optional<crypto::SymmetricKey> KeychainHelper::historyKey() { return historyKeyWithin(std::nullopt); }

std::optional<crypto::SymmetricKey> KeychainHelper::historyKeyWithin(std::optional<std::chrono::milliseconds> wait) {
  std::lock_guard lock(m_keyMutex);
  if (m_cached) return m_cached;
  std::unique_lock ask(m_ask->mutex);
  if (!startAskLocked()) return std::nullopt;
  const auto limit = m_ask->startedAt + m_askLimit;
  const auto until = wait ? std::min(limit, std::chrono::steady_clock::now() + *wait) : limit;
  m_ask->answered.wait_until(ask, until, [this] { return m_ask->outcome.has_value() || m_ask->askingAgain; });
  if (!m_ask->outcome) {
    if (!m_pendingLogged && !m_ask->askingAgain && std::chrono::steady_clock::now() >= limit) {
      m_pendingLogged = true;
      m_log.warn("KeychainHelper: the keyring has not answered for " + std::to_string(m_askLimit.count()) +
                 " ms (it may be asking for a password); sealed records wait for it");
    }
    return std::nullopt;
  }
  Outcome outcome = std::move(*m_ask->outcome);
  m_ask->outcome.reset();
  ask.unlock();
  m_pendingLogged = false;
  takeOutcome(std::move(outcome));
  return m_cached;
}

void KeychainHelper::setSealedPaths(std::vector<SealedPath> paths) {
  std::lock_guard lock(m_keyMutex);
  m_sealedPaths = std::move(paths);
}

std::vector<std::filesystem::path> KeychainHelper::setAsideWithLostKey() const {
  std::lock_guard lock(m_setAsideMutex);
  return m_setAside;
}

int KeychainHelper::whenKeyLost(std::function<void()> lost) {
  bool already = false;
  int token = 0;
  {
    // Registered and looked at under one lock: an answer taken meanwhile tells it once.
    std::lock_guard lock(m_setAsideMutex);
    token = m_nextLostListener++;
    m_lostListeners[token] = lost;
    already = !m_setAside.empty();
  }
  if (already) lost();
  return token;
}

void KeychainHelper::removeLostKeyListener(int token) {
  std::lock_guard lock(m_setAsideMutex);
  m_lostListeners.erase(token);
}

namespace {

// A JSON document where a sealed file belongs is one of the older plain forms a store still
// reads without a key (a sealed file is random bytes from its first): the lost key never sealed
// it, so it stays for its store.
bool isPlainDocument(const std::filesystem::path& file) {
  auto bytes = readWholeFile(file);
  if (!bytes) return false;
  auto first = std::find_if(bytes->begin(), bytes->end(),
                            [](uint8_t c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; });
  // A byte-order mark before the document, as an editor may leave it.
  if (bytes->end() - first >= 3 && first[0] == 0xEF && first[1] == 0xBB && first[2] == 0xBF) first += 3;
  if (first == bytes->end() || (*first != '{' && *first != '[')) return false;
  return nlohmann::json::accept(first, bytes->end());
}

}  // namespace

// No store has had the key in this run, so no file of it is sealed with a new one yet: every
// sealed file there is was made with the lost key. Its bytes are kept under the set-aside name
// its store looks for.
std::vector<std::filesystem::path> KeychainHelper::setAsideSealedPaths(
    const std::vector<SealedPath>& paths, std::vector<std::pair<DorvuLogger::Level, std::string>>& lines) {
  const auto now = std::chrono::system_clock::now();
  std::vector<std::filesystem::path> files;
  for (const auto& sealed : paths) {
    if (sealed.inEachFolder.empty()) {
      files.push_back(sealed.path);
      continue;
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(sealed.path, ec);
    for (std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (it->is_directory(kind) && !it->is_symlink(kind)) files.push_back(it->path() / sealed.inEachFolder);
    }
  }
  std::vector<std::filesystem::path> moved;
  int plain = 0;
  for (const auto& file : files) {
    std::error_code ec;
    // A folder, a link or a device in a sealed file's place is nothing a store sealed.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) continue;
    const std::string where = file.parent_path().filename().string() + "/" + file.filename().string();
    if (isPlainDocument(file)) {
      if (++plain <= 20)
        lines.emplace_back(DorvuLogger::Level::Info,
                           "KeychainHelper: " + where + " is plain JSON, not sealed; left in place");
      continue;
    }
    const auto to = UnreadableFileQuarantine::setAside(file, now);
    if (!to) {
      lines.emplace_back(DorvuLogger::Level::Error, "KeychainHelper: could not set " + where + " aside");
      continue;
    }
    moved.push_back(file);
    if (moved.size() <= 20)
      lines.emplace_back(DorvuLogger::Level::Warn,
                         "KeychainHelper: set " + where + " aside as " + to->filename().string());
  }
  if (moved.size() > 20)
    lines.emplace_back(DorvuLogger::Level::Warn,
                       "KeychainHelper: set " + std::to_string(moved.size()) + " sealed files aside in all");
  return moved;
}

std::optional<std::string> KeychainHelper::anthropicAPIKey() {
  auto l = lookupAnthropicAPIKey();
  if (l.kind != APIKeyLookup::Kind::Found) return std::nullopt;
  return l.key;
}

KeychainHelper::APIKeyLookup KeychainHelper::lookupIn(SecretStore& store, const std::string& account) {
  SecretRead read = store.read(kService, account);
  if (read.status == SecretRead::Status::NotFound) return {APIKeyLookup::Kind::Missing, {}};
  if (read.status != SecretRead::Status::Found || !isUtf8(read.data)) return {APIKeyLookup::Kind::Unreadable, {}};
  return {APIKeyLookup::Kind::Found, std::string(read.data.begin(), read.data.end())};
}

KeychainHelper::APIKeyLookup KeychainHelper::lookupKey(const std::string& account) {
  return lookupIn(*m_store, account);
}

std::optional<KeychainHelper::APIKeyLookup> KeychainHelper::lookupKeyWithin(const std::string& account,
                                                                            std::chrono::milliseconds wait) {
  // A lookup that outlasted its caller's wait (a prompt the user answered late) is the next
  // caller's to wait for, and its answer theirs: asking anew would leave the answer unheard.
  std::shared_ptr<LookupAnswer> answer;
  {
    std::lock_guard lock(m_lookupsMutex);
    auto& out = m_lookups[account];
    if (!out) {
      out = std::make_shared<LookupAnswer>();
      OutsideCalls::start([answer = out, store = m_store, account] {
        APIKeyLookup found = lookupIn(*store, account);
        {
          std::lock_guard guard(answer->lock);
          answer->value = std::move(found);
        }
        answer->came.notify_all();
      });
    }
    answer = out;
  }
  std::unique_lock guard(answer->lock);
  answer->came.wait_for(guard, wait, [&] { return answer->value.has_value(); });
  if (!answer->value) return std::nullopt;
  const auto value = answer->value;
  guard.unlock();
  std::lock_guard lock(m_lookupsMutex);
  if (auto it = m_lookups.find(account); it != m_lookups.end() && it->second == answer) m_lookups.erase(it);
  return value;
}

bool KeychainHelper::saveKey(const std::string& account, const std::string& key) {
  std::vector<uint8_t> bytes(key.begin(), key.end());
  if (!isUtf8(bytes)) return false;
  forgetLookup(account);
  // The item is taken out first so that the new key is the one read wherever the old one was;
  // a new key the keyring refuses must not cost the old one.
  const SecretRead old = m_store->read(kService, account);
  (void)m_store->remove(kService, account);
  if (m_store->write(kService, account, bytes)) return true;
  if (old.status == SecretRead::Status::Found) (void)m_store->write(kService, account, old.data);
  return false;
}

bool KeychainHelper::deleteKey(const std::string& account) {
  forgetLookup(account);
  return m_store->remove(kService, account);
}

// A lookup still out says what the keyring held before the change.
void KeychainHelper::forgetLookup(const std::string& account) {
  std::lock_guard lock(m_lookupsMutex);
  m_lookups.erase(account);
}

KeychainHelper::APIKeyLookup KeychainHelper::lookupAnthropicAPIKey() { return lookupKey(kVendorKeyAccount); }

bool KeychainHelper::saveAnthropicAPIKey(const std::string& key) { return saveKey(kVendorKeyAccount, key); }

bool KeychainHelper::deleteAnthropicAPIKey() { return deleteKey(kVendorKeyAccount); }

}  // namespace dorvu
