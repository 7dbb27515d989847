/*
 * Runs dictation from a terminal, without the application's windows: it builds the sound client,
 * speech engines, history and dictionary, hands them to X11Dictation and then blocks until a
 * signal arrives. Small adapters stand in for the application's own services: pill messages become
 * printed lines, history calls go straight to the store, and clean-up requests are answered at
 * once with an error. The configuration holds references and lambdas over locals of the one long
 * function, so those locals have to outlive the dictation, and the teardown order at its end
 * matters.
 */
#include "dictation/dictation_command.h"

#include <signal.h>

#include <cstdio>
#include <semaphore>

#include "dictation/x11_dictation.h"
#include "dictionary/dictation_dictionary.h"
#include "dictionary/dictation_rules.h"
#include "dictionary/dictionary_store.h"
#include "engines/engine_registry.h"
#include "engines/model_locations.h"
#include "engines/parakeet_engine.h"
#include "engines/transcriber.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/pulse/pulse_client.h"
#include "platform/spelling/spell_checker.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/history_store.h"
#include "storage/keychain_helper.h"
#include "text/word_similarity.h"

namespace dorvu::dictation {
namespace {

// At namespace scope because signal() takes a plain function pointer, so the handlers can't
// capture a local. It starts at 0, which makes the acquire block until a handler releases it.
std::binary_semaphore g_stop{0};

// The pill's messages on the terminal.
class PrintedPill final : public Pill {
 public:
  void setState(State) override {}
  void setProcessingLabel(const std::string& label) override { print(label); }
  void setLevel(float) override {}
  // The duration is ignored, as a printed line stays. With a detail both parts go on one line,
  // "title — detail"; the delivery's plain "✓" has an empty detail and prints alone, with no dash.
  void showToast(const std::string& title, const std::string& detail, double) override {
    print(detail.empty() ? title : title + " — " + detail);
  }
  void dismissToast() override {}

 private:
  static void print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Flushed for each line: when stdout is a pipe or a file it is fully buffered, and messages
    // would otherwise show up late.
    std::fflush(stdout);
  }
};

// Forwards on the calling thread and does no switch to the loop itself. It holds a reference only,
// so the store must outlive it.
class HistoryOnLoop final : public History {
 public:
  explicit HistoryOnLoop(HistoryStore& store) : m_store(store) {}
  void append(const HistoryEntry& e) override { m_store.append(e); }
  void remove(const std::string& id) override { m_store.removeEntries(id); }
  // The delivery calls this in place of append for a password field: the entry updates the
  // lifetime numbers in the user defaults and is not added to the store here.
  void addToLifetimeStatistics(const HistoryEntry& e) override {
    HistoryStore::recordLifetimeStats(e, UserDefaults::standard());
  }
  size_t sessionCount(const std::string& session) override { return m_store.entries(session).size(); }

 private:
  HistoryStore& m_store;
};

// No clean-up route leaves this command: every mode runs as Raw.
class NoCleanup final : public CleanupService {
 public:
  // `done` runs before this returns, on the caller's own stack, so a caller can't count on the
  // answer coming later. The other requests below behave the same way.
  void cloud(const std::string&, ai::CleanupMode, const std::vector<std::string>&,
             std::function<void(ai::CleanupOutcome)> done) override {
    done(ai::CleanupError::of(ai::CleanupErrorKind::ServerUnavailable));
  }
  void custom(const std::string&, const ai::CustomModeText&, const std::vector<std::string>&,
              std::function<void(ai::CleanupOutcome)> done) override {
    done(ai::CleanupError::of(ai::CleanupErrorKind::ServerUnavailable));
  }
  ai::LocalCleanupAvailability localAvailability(const std::string&) override {
    return ai::LocalCleanupAvailability::DeviceNotEligible;
  }
  void rewrite(const std::string&, const std::string&, const std::vector<std::string>&,
               std::function<void(ai::CleanupOutcome)> done) override {
    done(ai::CleanupError::of(ai::CleanupErrorKind::ServerUnavailable));
  }
  void local(const std::string&, const std::string&, std::function<void(ai::LocalCleanupOutcome)> done) override {
    ai::LocalCleanupError e;
    e.kind = ai::LocalCleanupError::Kind::Unavailable;
    e.availability = ai::LocalCleanupAvailability::DeviceNotEligible;
    done(e);
  }
};

}  // namespace

// Blocks the calling thread for the whole session. Returns 1 when there is no sound server or
// dictation can't start, 0 after SIGINT or SIGTERM.
int runDictationCommand() {
  auto& defaults = UserDefaults::standard();
  auto& logger = DorvuLogger::shared();
  LogSink log = [&logger](LogLevel level, const std::string& line) {
    // The cast carries the number over unchanged, so both level enums must keep the same order.
    logger.log(static_cast<DorvuLogger::Level>(level), line);
  };
  auto pulse = pulse::sharedPulseClient();
  if (!pulse) {
    std::fprintf(stderr, "dorvu: no sound server: %s\n", pulse.error().message.c_str());
    return 1;
  }
  engines::TranscriptionEngineRegistry registry;
  registry.registerEngine(engines::WhisperModel::Provider::WhisperLocal, engines::Transcriber::create());
  registry.registerEngine(engines::WhisperModel::Provider::Sonvexa, engines::ParakeetEngine::create());
  registry.findHandPlacedIn(engines::ModelLocations::standard());

  RunLoop loop;
  NotificationCenter notifications;
  std::unique_ptr<HistoryStore> history;
  std::unique_ptr<DictionaryStore> dictionary;
  // The stores are made on the loop, and sync returns only once that is done, so the dereference
  // of `history` below finds a store.
  loop.sync([&] {
    history = std::make_unique<HistoryStore>(
        HistoryStore::Deps{loop, KeychainHelper::shared(), defaults, logger, notifications, paths::dataFolder()});
    dictionary = std::make_unique<DictionaryStore>(DictionaryStore::Deps{defaults, logger, {}, {}});
  });
  HistoryOnLoop historyAdapter(*history);
  NoCleanup cleanup;
  PrintedPill pill;
  X11Dictation::Config config{std::nullopt,
                              *pulse,
                              defaults,
                              registry,
                              [&](const std::string& language) { return dictionary->activeEntries(language); },
                              [] { return ModeRef::builtIn(ai::CleanupMode::Raw); },
                              [](const Uuid&) { return std::optional<CustomMode>{}; },
                              cleanup,
                              historyAdapter,
                              pill,
                              log,
                              paths::dataFolder(),
                              {}};
  config.main = &loop;
  platform::HunspellSpellChecker spelling;
  // Looks the dictionary up through the pointer at each call instead of keeping the store's
  // address, and yields null once the pointer has been reset.
  config.applyDictionary =
      dictationDictionaryStep([&] { return dictionary.get(); }, defaults,
                              dictationRules([&spelling](const std::string& word, const std::string& lang) {
                                return text::isKnownWord(word, lang, spelling);
                              }),
                              log);
  auto dictation = X11Dictation::start(std::move(config));
  if (!dictation) {
    std::fprintf(stderr, "dorvu: dictation cannot start: %s\n", dictation.error().message.c_str());
    return 1;
  }
  std::printf("Dictating: hold Right Ctrl and speak, release to paste. Ctrl+Alt+Z undoes. Ctrl+C quits.\n");
  std::fflush(stdout);
  signal(SIGINT, [](int) { g_stop.release(); });
  signal(SIGTERM, [](int) { g_stop.release(); });
  g_stop.acquire();
  // Dictation ends before the stores: its history adapter and dictionary lookups still refer to
  // them. The stores are then destroyed on the loop, where they were made.
  dictation->reset();
  loop.sync([&] {
    dictionary.reset();
    history.reset();
  });
  return 0;
}

}  // namespace dorvu::dictation
