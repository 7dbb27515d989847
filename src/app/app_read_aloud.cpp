#include "app/app_read_aloud.h"

#include "app/setting_keys.h"

#include <QMessageBox>
#include <QPushButton>
#include <QRect>
#include <QTimer>

#include <cmath>
#include <map>
#include <cstdio>

#include "ai/claude_cleanup.h"
#include "ai/cloud_consent.h"
#include "ai/cloud_task_bodies.h"
#include "app/main_loop.h"
#include "app/shell_helpers.h"
#include "app/shortcut_slots.h"
#include "audio/others_routing.h"
#include "dictionary/vocabulary_spelling.h"
#include "platform/alive_token.h"
#include "platform/interface_text.h"
#include "platform/language/language_recognizer.h"
#include "platform/notification_center.h"
#include "platform/media/media_file.h"
#include "platform/pulse/pulse_client.h"
#include "platform/serial_queue.h"
#include "platform/setting_keys.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "platform/x11/primary_selection.h"
#include "readaloud/eleven_labs.h"
#include "readaloud/local_voice.h"
#include "readaloud/output_choice.h"
#include "readaloud/read_aloud_controller.h"
#include "readaloud/read_aloud_player.h"
#include "readaloud/read_aloud_translator.h"
#include "readaloud/setting_keys.h"
#include "readaloud/voice_samples.h"
#include "speech/tts/kokoro/kokoro_types.h"
#include "speech/tts/synthesis/engine_adapters.h"
#include "speech/tts/synthesis/speech_synthesizer.h"
#include "storage/keychain_helper.h"
#include "storage/setting_keys.h"
#include "ui/interface.h"
#include "ui/kit/interface_text.h"
#include "ui/main/status_panel_model.h"
#include "ui/readaloud/read_aloud_page.h"
#include "ui/readaloud/read_aloud_settings_controller.h"

namespace dorvu::app {

namespace fs = std::filesystem;
using readaloud::ReadAloudController;
using readaloud::ReadAloudTranslator;
using Outcome = ReadAloudController::Outcome;
using Phase = ReadAloudController::Phase;

namespace {

std::string systemVoiceProgram(const AppReadAloud::Deps& d) {
  const std::string chosen = d.developerHooks ? d.defaults.get(settings::kDebugSystemVoiceProgram) : std::string();
  return chosen.empty() ? std::string("espeak-ng") : chosen;
}

fs::path programFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

}  // namespace

struct AppReadAloud::Impl {
  AppReadAloud& owner;
  Deps d;
  AliveToken alive;
  SerialQueue worker{"app.dorvu.readaloud"};
  SerialQueue synthesis{"app.dorvu.readaloud.voice"};
  SerialQueue selection{"app.dorvu.selection"};
  SerialQueue download{"app.dorvu.readaloud.download"};
  platform::Cld2LanguageRecognizer recognizer;
  readaloud::ReadAloudPlan plan{recognizer, [] { return systemPreferredLanguages(); }};
  std::unique_ptr<readaloud::LocalVoice> systemVoice = readaloud::makeSystemVoice(systemVoiceProgram(d));
  // One Kokoro voice per language it speaks, each with its own models and downloads; all made at
  // start (nothing is loaded then), so the reading threads only ever read the map.
  struct KokoroVoice {
    sonvexa::tts::KokoroVariant variant;
    std::shared_ptr<sonvexa::tts::SpeechSynthesizer> engine;
    std::unique_ptr<readaloud::LocalVoice> voice;
    std::atomic<bool> installed{false};
    bool downloading = false;  // main thread only, as the two texts
    std::string progress, failure;
  };
  std::map<sonvexa::tts::KokoroVariant, std::unique_ptr<KokoroVoice>> kokoros = makeKokoroVoices();
  ai::ClaudeCleanup cloud{
      ai::ClaudeCleanup::configuredEndpoint(d.defaults),
      ai::ClaudeCleanup::Services{d.defaults, KeychainHelper::shared(), ai::CloudConsent::shared()}};
  std::unique_ptr<ReadAloudController> controller;
  std::unique_ptr<readaloud::VoiceSamples> samples;

  // The Kokoro voice a reading last fetched (Japanese or Mandarin): the page shows its download
  // and its failure; `fetchedFor` is that reading, which asks only once.
  std::optional<sonvexa::tts::KokoroVariant> fetchedByReading;
  uint64_t fetchedFor = 0;
  std::optional<std::string> source;      // the last text handed to reading
  std::optional<uint64_t> translationID;  // the awaited translation
  uint64_t translations = 0;
  std::optional<std::string> translationToast;
  bool active = false;  // the controller's phase is reading
  bool capturing = false;
  bool busy = false;

  static std::map<sonvexa::tts::KokoroVariant, std::unique_ptr<KokoroVoice>> makeKokoroVoices() {
    std::map<sonvexa::tts::KokoroVariant, std::unique_ptr<KokoroVoice>> out;
    for (auto variant : sonvexa::tts::KokoroVariants::allCases()) {
      auto k = std::make_unique<KokoroVoice>();
      k->variant = variant;
      k->engine = sonvexa::tts::makeKokoroSynthesizer({variant});
      k->voice = readaloud::makeEngineVoice(k->engine);
      k->installed = k->engine->isInstalled();
      out.emplace(variant, std::move(k));
    }
    return out;
  }

  Impl(AppReadAloud& o, Deps deps) : owner(o), d(std::move(deps)) {
    ReadAloudController::Services s;
    s.main = &d.main;
    s.after = [this](double seconds, std::function<void()> work) { d.main.after(seconds, std::move(work)); };
    s.worker = &worker;
    s.synthesis = &synthesis;
    s.defaults = &d.defaults;
    s.plan = &plan;
    s.readKey = [this] { return readKey(); };
    s.send = [](const http::Request& r) { return http::perform(r); };
    s.makePlayer = [this](int rate) { return makePlayer(rate); };
    s.localVoice = [this](const std::string& language) { return localVoice(language); };
    s.systemVoice = systemVoice.get();
    s.log = d.log;
    s.developerHooks = d.developerHooks;
    s.baseURL = baseURL();
    controller = std::make_unique<ReadAloudController>(std::move(s));
    controller->onPhase = [this](Phase p) { phaseChanged(p); };
    controller->onLevel = [this](float level) {
      if (d.kit && active) d.kit->pill().setLevel(level);
    };

    readaloud::VoiceSamples::Services v;
    v.main = &d.main;
    v.worker = &worker;
    v.readKey = [this] { return readKey(); };
    v.send = [](const http::Request& r) { return http::perform(r); };
    v.makePlayer = [this](int rate) { return makePlayer(rate); };
    const fs::path recorded = programFolder() / ".." / "share" / "dorvu" / "VoiceSamples";
    std::error_code ec;
    if (fs::is_directory(recorded, ec)) v.recordedFolder = recorded;
    v.decode = [](const fs::path& file) -> std::optional<readaloud::SpokenAudio> {
      auto media = media::MediaFile::open(file);
      if (!media) return std::nullopt;
      auto range = (*media)->read(0, (*media)->info().duration);
      if (!range || range->failed) return std::nullopt;
      return readaloud::SpokenAudio{std::move(range->samples), 16000};
    };
    v.baseURL = baseURL();
    samples = std::make_unique<readaloud::VoiceSamples>(std::move(v));

    if (d.kit) {
      d.kit->pill().onReadingLanguage = [this](QRect anchor) { showLanguageMenu(anchor); };
    }
  }

  ~Impl() {
    alive.end();
    // Their ends stop the requests and voices under way; the queues then finish before the
    // voices they use go (the download finishes too: it cannot be cut short).
    controller.reset();
    samples.reset();
    synthesis.waitIdle();
    worker.waitIdle();
    selection.waitIdle();
    download.waitIdle();
  }

  void log(LogLevel level, const std::string& line) const {
    if (d.log) d.log(level, line);
  }
  void toast(const std::string& title, const std::optional<std::string>& detail, double seconds) const {
    if (d.toast) d.toast(title, detail, seconds);
  }

  std::string baseURL() const {
    if (d.developerHooks) {
      const std::string override = d.defaults.get(settings::kDebugElevenLabsBaseURL);
      if (!override.empty()) return override;
    }
    return readaloud::ElevenLabs::kDefaultBaseURL;
  }

  std::optional<std::string> debugString(const Setting<std::string>& key) const {
    if (!d.developerHooks) return std::nullopt;
    std::string v = d.defaults.get(key);
    if (v.empty()) return std::nullopt;
    return v;
  }

  KeychainHelper::APIKeyLookup readKey() const {
    std::optional<fs::path> file;
    if (auto f = debugString(settings::kDebugElevenLabsKeyFile)) file = fs::path(*f);
    return readaloud::ElevenLabs::readKey(KeychainHelper::shared(), file);
  }

  // Made on the main thread, which does not ask the sound server: the player picks its output
  // when it opens its stream, on the reading's worker.
  std::shared_ptr<readaloud::ReadAloudPlayer> makePlayer(int rate) {
    readaloud::ReadAloudPlayer::Services services{pulse::sharedPulse(), {}, &d.main};
    services.chooseSink = [chosen = d.defaults.get(settings::kReadAloudOutput)](pulse::PulseClient& client) {
      std::vector<std::string> names;
      if (auto sinks = client.sinks())
        for (const auto& s : *sinks) names.push_back(s.name);
      return readaloud::chooseOutput(chosen, names, audio::ownSoundSink());
    };
    return readaloud::ReadAloudPlayer::make(rate, std::move(services));
  }

  std::string dictationLanguage() const {
    return d.defaults.contains(settings::kWhisperLanguage) ? d.defaults.get(settings::kWhisperLanguage)
                                                           : std::string("en");
  }

  // The voice's language: the one texts are translated into, else the dictation language; its
  // Kokoro voice is the one the page offers. A language Kokoro does not speak gets English.
  KokoroVoice& pageKokoro() const {
    if (fetchedByReading) {
      KokoroVoice& k = *kokoros.at(*fetchedByReading);
      if (k.downloading || !k.failure.empty()) return k;
    }
    const auto target = ReadAloudTranslator::savedTargetLanguage(d.defaults);
    const auto variant = sonvexa::tts::KokoroVariants::forLanguage(target ? *target : dictationLanguage());
    return *kokoros.at(variant.value_or(sonvexa::tts::KokoroVariant::english));
  }

  static std::string languageName(sonvexa::tts::KokoroVariant v) {
    using V = sonvexa::tts::KokoroVariant;
    switch (v) {
      case V::english: return i18nc("Language name", "English");
      case V::spanish: return i18nc("Language name", "Spanish");
      case V::french: return i18nc("Language name", "French");
      case V::japanese: return i18nc("Language name", "Japanese");
      case V::mandarin: return i18nc("Language name", "Mandarin");
    }
    return i18nc("Language name", "English");
  }

  // The log names the voice's language in English.
  static std::string logName(sonvexa::tts::KokoroVariant v) {
    using V = sonvexa::tts::KokoroVariant;
    switch (v) {
      case V::english: return "English";
      case V::spanish: return "Spanish";
      case V::french: return "French";
      case V::japanese: return "Japanese";
      case V::mandarin: return "Mandarin";
    }
    return "English";
  }

  // Each text is read by the Kokoro voice of its own language when that one is here.
  readaloud::LocalVoice* localVoice(const std::string& language) {
    const std::string chosen = d.defaults.get(settings::kReadAloudLocalVoice);
    if (auto code = readaloud::kokoroFetchedOnReading(language, chosen)) fetchForReading(*code);
    if (chosen != "kokoro") return systemVoice.get();
    const auto variant = sonvexa::tts::KokoroVariants::forLanguage(language);
    if (!variant) return systemVoice.get();
    KokoroVoice& k = *kokoros.at(*variant);
    if (k.installed && k.engine->speaks(language)) return k.voice.get();
    return systemVoice.get();
  }

  ui::LocalVoiceStatus localStatus() const {
    ui::LocalVoiceStatus s;
    const KokoroVoice& k = pageKokoro();
    // TRANSLATORS: %1 is the language of a Kokoro voice ("Japanese").
    s.engineName = k.variant == sonvexa::tts::KokoroVariant::english
                       ? std::string("Kokoro")
                       : i18nc("Read aloud: a Kokoro voice and its language", "Kokoro (%1)", languageName(k.variant));
    s.language = languageName(k.variant);
    if (d.defaults.get(settings::kReadAloudLocalVoice) == "system") return s;
    for (auto variant : sonvexa::tts::KokoroVariants::allCases())
      if (kokoros.at(variant)->installed) s.readyLanguages.push_back(languageName(variant));
    using K = ui::LocalVoiceStatus::Kind;
    s.systemVoiceInstalled = systemVoice->installed();
    if (k.downloading) {
      s.kind = K::downloading;
      s.detail = k.progress;
    } else if (k.installed) {
      s.kind = K::ready;
      s.engineName = "Kokoro";
    } else if (!k.failure.empty()) {
      s.kind = K::failed;
      s.detail = k.failure;
    } else {
      s.kind = K::notInstalled;
    }
    return s;
  }

  // A text in Japanese or Mandarin is read: that voice is fetched, once per reading, while
  // eSpeak NG reads; the pill says so, and the page shows the download and its failure.
  void fetchForReading(const std::string& code) {
    const auto variant = sonvexa::tts::KokoroVariants::forLanguage(code);
    if (!variant) return;
    std::weak_ptr<bool> weak = alive;
    d.main.post([this, weak, v = *variant] {
      if (!weak.lock()) return;
      KokoroVoice& k = *kokoros.at(v);
      if (k.installed || k.downloading || (fetchedByReading == v && fetchedFor == translations)) return;
      fetchedByReading = v;
      fetchedFor = translations;
      // TRANSLATORS: %1 is the language of a Kokoro voice ("Japanese").
      toast(i18nc("Pill toast title", "Downloading the Kokoro voice (%1)", languageName(v)),
            systemVoice->installed() ? i18nc("Pill toast subtitle", "eSpeak NG reads until it is here")
                                     : i18nc("Pill toast subtitle", "Read it aloud again once it is here"),
            2.5);
      downloadKokoro(&k, true);
    });
  }

  // The Kokoro voice of the page's language: its files through the model hub (the language's
  // models, voice and front-end assets), then its models loaded, on a queue of their own so that
  // a reading is never held up by it. One a reading fetched tells the pill how it ended.
  void downloadKokoro(KokoroVoice* k = nullptr, bool announce = false) {
    if (!k) k = &pageKokoro();
    if (k->downloading || k->installed) return;
    k->downloading = true;
    k->failure.clear();
    k->progress.clear();
    const std::string language = logName(k->variant), shown = languageName(k->variant);
    log(LogLevel::Info, "ReadAloud: downloading the Kokoro voice (" + language + ")");
    std::weak_ptr<bool> weak = alive;
    download.post([this, weak, k, language, shown, announce] {
      auto done = k->engine->prepare([this, weak, k](const sonvexa::models::DownloadProgress& p) {
        const int percent = int(std::lround(p.fractionCompleted * 100));
        d.main.post([weak, k, percent] {
          if (!weak.lock()) return;
          k->progress = std::to_string(percent) + " %";
          NotificationCenter::defaultCenter().post(ui::kLocalVoiceChanged);
        });
      });
      const bool ok = bool(done);
      const std::string why = ok ? std::string() : done.error().message;
      d.main.post([this, weak, k, ok, why, language, shown, announce] {
        if (!weak.lock()) return;
        k->downloading = false;
        k->installed = ok || k->engine->isInstalled();
        k->failure = ok ? std::string() : why;
        log(ok ? LogLevel::Info : LogLevel::Warn, ok ? "ReadAloud: the Kokoro voice (" + language + ") is ready"
                                                     : "ReadAloud: the Kokoro voice (" + language + ") failed: " + why);
        if (announce)
          // TRANSLATORS: %1 is the language of a Kokoro voice ("Japanese").
          toast(ok ? i18nc("Pill toast title", "The Kokoro voice (%1) is ready", shown)
                   : i18nc("Pill toast title", "Couldn't download the Kokoro voice (%1)", shown),
                ok ? std::optional<std::string>() : std::optional<std::string>(why), ok ? 2 : 4);
        NotificationCenter::defaultCenter().post(ui::kLocalVoiceChanged);
      });
    });
  }

  std::string shortcutDisplay() const {
    const ui::Shortcut s = ShortcutSlots::load(ui::ShortcutSlot::ReadAloud, d.defaults);
    return s.isDisabled ? std::string() : s.displayText();
  }

  bool localMode() const { return d.defaults.get(settings::kLocalModeEnabled); }

  void setBusy() {
    const bool now = controller->isReading() || translationID.has_value();
    if (now == busy) return;
    busy = now;
    if (owner.onBusyChanged) owner.onBusyChanged(busy);
  }

  // A translation still on its way is forgotten: its answer, when it comes, is not read.
  void cancelTranslation() {
    if (!translationID) return;
    translationID.reset();
    dismissTranslationToast();
    log(LogLevel::Info, "ReadAloud: translation cancelled");
    setBusy();
  }

  // ---- the command ----

  void readSelectionAloud() {
    if (controller->isReading()) {
      controller->togglePause();
      return;
    }
    if (translationID) {
      translationID.reset();
      dismissTranslationToast();
      toast(i18nc("Pill message", "Stopped"), std::nullopt, 0.8);
      setBusy();
      return;
    }
    if ((d.dictationIdle && !d.dictationIdle()) || capturing) return;
    if (auto text = debugString(settings::kDebugReadAloudText)) {
      readAloud(*text);
      return;
    }
    capturing = true;
    std::weak_ptr<bool> weak = alive;
    selection.post([this, weak] {
      auto text = x11::selectedText();
      d.main.post([this, weak, text] {
        if (!weak.lock()) return;
        capturing = false;
        readAloud(text);
      });
    });
  }

  void readAloud(const std::optional<std::string>& captured) {
    if (!captured || unicode::trimWhitespace(*captured).empty()) {
      toast(i18nc("Pill message", "Select some text to read"), std::nullopt, 1.6);
      return;
    }
    source = *captured;
    prepare(*captured);
  }

  void prepare(const std::string& text) {
    const auto target = ReadAloudTranslator::savedTargetLanguage(d.defaults);
    const std::string targetName = target ? ReadAloudTranslator::languageName(*target) : std::string();
    const bool local = localMode();
    const uint64_t id = ++translations;
    if (target && ReadAloudTranslator::needsTranslation(plan, text, target) && !local) {
      translationID = id;
      // TRANSLATORS: %1 is the language the text is translated into, before it is read aloud.
      translationToast = i18nc("Pill message", "Translating to %1\u2026", targetName);
      toast(*translationToast, std::nullopt, 30);
      setBusy();
      log(LogLevel::Info,
          "ReadAloud: translating " + std::to_string(unicode::graphemeCount(text)) + " chars to " + *target);
      std::weak_ptr<bool> weak = alive;
      auto finish = [this, weak, id, text, target = *target, targetName](const ai::CleanupOutcome& reply) {
        Result<std::string> r =
            ai::succeeded(reply) ? Result<std::string>(std::get<0>(reply))
                                 : Result<std::string>(fail(ai::CleanupErrorKind::Network, std::get<1>(reply).text()));
        if (!r) log(LogLevel::Warn, "ReadAloud: translation failed: " + r.error().message);
        d.main.post([this, weak, id, r, text, target, targetName] {
          if (weak.lock()) translationOutcome(ReadAloudTranslator::finish(r, text, target), id, true, targetName);
        });
      };
      if (auto mode = ReadAloudTranslator::modeFor(*target)) cloud.clean(text, *mode, {}, {}, finish);
      else cloud.send(ai::task_bodies::readAloud(text, *target), ai::task_bodies::readAloudTimeout(text), finish);
      return;
    }
    if (target && ReadAloudTranslator::needsTranslation(plan, text, target) && local) {
      translationOutcome(ReadAloudTranslator::Outcome::asWritten(text, ReadAloudTranslator::Why::localMode), id, false,
                         targetName);
      return;
    }
    translationOutcome(ReadAloudTranslator::Outcome::read(text), id, false, targetName);
  }

  void dismissTranslationToast() {
    if (translationToast && d.kit && d.kit->pill().toast() &&
        d.kit->pill().toast()->title().toStdString() == *translationToast)
      d.kit->pill().dismissToast();
    translationToast.reset();
  }

  void translationOutcome(const ReadAloudTranslator::Outcome& outcome, uint64_t id, bool wasRequest,
                          const std::string& targetName) {
    if (wasRequest) {
      if (translationID != id) return;
      translationID.reset();
      dismissTranslationToast();
      setBusy();
      if (d.dictationIdle && !d.dictationIdle()) {
        log(LogLevel::Info, "ReadAloud: translation arrived during a recording, not read");
        return;
      }
    }
    if (!outcome.why) {
      if (wasRequest)
        log(LogLevel::Info, "ReadAloud: translated to " + outcome.language.value_or("its own language") + ", " +
                                std::to_string(unicode::graphemeCount(outcome.text)) + " chars");
      speak(outcome.text, outcome.language);
      return;
    }
    if (*outcome.why == ReadAloudTranslator::Why::localMode)
      toast(i18nc("Pill toast title", "Reading as written"), i18nc("Pill toast subtitle", "Local Mode: no translation"),
            1.6);
    else
      toast(i18nc("Pill toast title", "Reading as written"),
            // TRANSLATORS: %1 is the language the text was to be translated into.
            i18nc("Pill toast subtitle", "Couldn't translate to %1", targetName), 2);
    speak(outcome.text, std::nullopt);
  }

  void speak(const std::string& text, const std::optional<std::string>& language) {
    const std::string lang = language.value_or(d.defaults.get(settings::kWhisperLanguage));
    std::weak_ptr<bool> weak = alive;
    controller->read(
        text, lang, localMode(), [this](double dollars) { return confirmCost(dollars); },
        [this, weak, text](bool cloudVoice) {
          if (weak.lock()) started(cloudVoice, text);
        },
        [this, weak](const Outcome& o) {
          if (weak.lock()) ended(o);
        });
    setBusy();
  }

  bool confirmCost(double dollars) {
    const NoticeText texts = cloudVoiceCostTexts(dollars);
    QMessageBox box(QMessageBox::Question, QString::fromStdString(texts.title), QString::fromStdString(texts.body),
                    QMessageBox::NoButton);
    QPushButton* read = box.addButton(ui::qi18nc("Alert button", "Read"), QMessageBox::AcceptRole);
    box.addButton(ui::qi18nc("Alert button", "Cancel"), QMessageBox::RejectRole);
    // Asked from a shortcut pressed in another program: the question comes to the front.
    QTimer::singleShot(0, &box, [&box] {
      box.raise();
      box.activateWindow();
    });
    box.exec();
    return box.clickedButton() == static_cast<QAbstractButton*>(read);
  }

  void started(bool cloudVoice, const std::string& text) {
    log(LogLevel::Info, std::string("ReadAloud: started (") + (cloudVoice ? "ElevenLabs" : "this computer's voice") +
                            ", " + std::to_string(unicode::graphemeCount(text)) + " chars)");
    if (!cloudVoice && ReadAloudController::usesElevenLabs(d.defaults))
      toast(i18nc("Pill toast title", "Reading aloud"),
            localMode() ? i18nc("Pill toast subtitle", "Local Mode: this computer's voice")
                        : i18nc("Pill toast subtitle", "No ElevenLabs key: this computer's voice"),
            1.6);
    showReadingControlsHint();
  }

  void ended(const Outcome& o) {
    log(LogLevel::Info, "ReadAloud: ended " + o.description());
    if (o.kind == Outcome::Kind::failed && o.voiceMissingFor) offerVoice(*o.voiceMissingFor);
    else if (o.kind == Outcome::Kind::failed) toast(o.message, std::nullopt, 2.5);
    setBusy();
  }

  // No voice on this computer read the text: the Kokoro voice of its language is offered when
  // there is one; the other languages need eSpeak NG, which comes with the system's packages.
  void offerVoice(const std::string& language) {
    const auto variant = sonvexa::tts::KokoroVariants::forLanguage(language);
    if (!variant) {
      toast(
          // TRANSLATORS: %1 is the language of the text ("Finnish").
          i18nc("Pill toast title", "No voice on this computer reads %1", ReadAloudTranslator::languageName(language)),
          i18nc("Pill toast subtitle", "Install the espeak-ng package, then read it aloud again."), 6);
      return;
    }
    KokoroVoice& k = *kokoros.at(*variant);
    const std::string voice = languageName(k.variant);
    if (k.downloading) {
      // TRANSLATORS: %1 is the language of a Kokoro voice ("Japanese").
      toast(i18nc("Pill toast title", "Downloading the Kokoro voice (%1)", voice),
            i18nc("Pill toast subtitle", "Read it aloud again once it is here"), 2.5);
      return;
    }
    Toast offer;
    offer.title = i18nc("Pill toast title", "No voice on this computer to read with");
    // TRANSLATORS: %1 is the language of a Kokoro voice ("Japanese").
    offer.subtitle =
        i18nc("Pill toast subtitle", "Download the Kokoro voice (%1) and Dorvu reads on this computer.", voice);
    offer.seconds = 12;
    // The text was not read: the warning mark, not the check mark of a thing done.
    offer.symbol = "exclamationmark.triangle.fill";
    offer.warning = true;
    std::weak_ptr<bool> weak = alive;
    offer.buttons.push_back({i18nc("Pill toast button", "Not Now"), false, {}});
    offer.buttons.push_back({i18nc("Pill toast button", "Download"), true, [this, weak, v = *variant] {
                               if (!weak.lock()) return;
                               // The voice comes to be used: eSpeak NG, if that was the choice, is not here.
                               d.defaults.put(settings::kReadAloudLocalVoice, std::string("kokoro"));
                               log(LogLevel::Info, "ReadAloud: the voice offered on the pill is downloading");
                               downloadKokoro(kokoros.at(v).get(), true);
                               NotificationCenter::defaultCenter().post(ui::kLocalVoiceChanged);
                             }});
    log(LogLevel::Info, "ReadAloud: no voice on this computer for " + language + "; offered the Kokoro voice (" +
                            logName(k.variant) + ")");
    if (d.offer) d.offer(offer);
    else toast(offer.title, offer.subtitle, 4);
  }

  void phaseChanged(Phase p) {
    active = p == Phase::reading;
    if (d.refreshStatusPanel) d.refreshStatusPanel();
    setBusy();
    if (!d.kit) return;
    auto& pill = d.kit->pill();
    if (p == Phase::ended) {
      if (pill.state() == ui::PillState::Reading) pill.setState(ui::PillState::Idle);
      return;
    }
    if (d.dictationIdle && !d.dictationIdle()) return;  // a dictation keeps the pill
    pill.setState(ui::PillState::Reading);
    pill.setReadingPaused(p == Phase::paused);
    updateReadingLanguageButton();
  }

  void updateReadingLanguageButton() {
    if (!d.kit) return;
    const auto code = ReadAloudTranslator::savedTargetLanguage(d.defaults);
    // TRANSLATORS: %1 is the language texts are read in.
    const std::string readIn = i18nc("Floating pill: read aloud: language button", "Read in %1",
                                     code ? ReadAloudTranslator::languageName(*code) : std::string());
    d.kit->pill().setReadingLanguage(
        code,
        code ? readIn : i18nc("Floating pill: read aloud: language button", "Read each text in its own language"));
  }

  // Once, where the pill shows it: without a pill there are no controls to point at, and the
  // hint waits for the first reading with one.
  void showReadingControlsHint() {
    if (!d.kit || !d.pillShown || !d.pillShown() || d.defaults.get(settings::kReadAloudControlsHintShown)) return;
    d.defaults.put(settings::kReadAloudControlsHintShown, true);
    // A key that cannot be heard now is not offered.
    const bool blocked = d.shortcutsBlocked && d.shortcutsBlocked();
    const std::string shortcut = blocked ? std::string() : shortcutDisplay();
    // TRANSLATORS: %1 is the keys of the read-aloud shortcut ("Ctrl + Alt + R").
    toast(shortcut.empty() ? i18nc("Pill toast title", "Reading aloud")
                           : i18nc("Pill toast title", "%1 pauses", shortcut),
          i18nc("Pill toast subtitle", "Pause or stop on the pill. Esc stops."), 4);
  }

  void showLanguageMenu(QRect anchor) {
    if (!d.kit) return;
    const auto saved = ReadAloudTranslator::savedTargetLanguage(d.defaults);
    std::vector<ui::PillMenuItem> items;
    items.push_back({i18nc("Floating pill: read aloud: language choice", "Its own language"), std::nullopt, !saved,
                     [this] { languageChosen(""); }});
    for (const auto& t : ReadAloudTranslator::targetLanguages())
      items.push_back({ReadAloudTranslator::menuTitle(t.code), std::nullopt, saved == t.code,
                       [this, code = t.code] { languageChosen(code); }});
    d.kit->pillMenu().show(std::move(items), anchor, 180);
  }

  void languageChosen(const std::string& code) {
    ReadAloudTranslator::saveTargetLanguage(d.defaults, code);
    updateReadingLanguageButton();
    log(LogLevel::Info,
        "ReadAloud: read in " + (code.empty() ? std::string("its own language") : code) + ", chosen on the pill");
    if (source && (controller->isReading() || translationID)) {
      translationID.reset();
      if (controller->isReading()) {
        dismissTranslationToast();
        controller->stop(Outcome::stopped());
      }
      prepare(*source);
    }
  }

  void stopReading() {
    translationID.reset();
    dismissTranslationToast();
    controller->stop(Outcome::stopped());
    setBusy();
  }

  QWidget* makePage(ui::NavigationState& nav) {
    ui::ReadAloudSettingsServices s;
    s.defaults = &d.defaults;
    s.main = &d.main;
    s.worker = &worker;
    s.readKey = [this] { return readKey(); };
    s.saveKey = [](const std::string& key) { return readaloud::ElevenLabs::saveKey(KeychainHelper::shared(), key); };
    s.send = [](const http::Request& r) { return http::perform(r); };
    s.baseURL = baseURL();
    s.samples = samples.get();
    s.plan = &plan;
    s.localVoice = [this](const std::string& language) { return localVoice(language); };
    s.localStatus = [this] { return localStatus(); };
    s.downloadLocalVoice = [this] { downloadKokoro(); };
    s.outputs = []() -> std::optional<std::vector<ui::ReadAloudSettingsInputs::Output>> {
      std::vector<ui::ReadAloudSettingsInputs::Output> out;
      auto sinks = pulse::sharedPulse()->sinks();
      if (!sinks) return std::nullopt;
      std::vector<std::string> names;
      for (const auto& sink : *sinks) names.push_back(sink.name);
      for (const auto& name : readaloud::choosableOutputs(names))
        for (const auto& sink : *sinks)
          if (sink.name == name) out.push_back({sink.name, sink.description});
      return out;
    };
    // The sample's language: the dictation language, English when none was chosen.
    s.dictationLanguage = [this] { return dictationLanguage(); };
    s.localMode = [this] { return localMode(); };
    auto controllerOfPage = std::make_unique<ui::ReadAloudSettingsController>(std::move(s), shortcutDisplay(), true);
    ui::NavigationState* navigation = &nav;
    return new ui::ReadAloudPane(std::move(controllerOfPage),
                                 [navigation] { navigation->setSelected(ui::SidebarItem::Privacy); });
  }
};

namespace {
// A copy installed by the system's packages, as opposed to a developer's build.
bool installedCopy() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return !ec && exe.string().starts_with("/usr/");
}
}  // namespace

AppReadAloud::AppReadAloud(Deps deps) : m(std::make_unique<Impl>(*this, std::move(deps))) {
  m_words.on({"read", "readAloudFromMenu"}, [this] { m->readSelectionAloud(); });
  m_words.on({"pause", "pauseReading"}, [this] { m->controller->togglePause(); });
  m_words.on({"stopReading"}, [this] { m->stopReading(); });
  // A developer's read-aloud at the start, never in an installed copy; the key is taken once.
  auto& d = m->d;
  if (!d.developerHooks || !d.defaults.get(settings::kDebugReadAloudStart) || installedCopy()) return;
  d.defaults.remove(settings::kDebugReadAloudStart);
  if (d.log) d.log(LogLevel::Info, "debugReadAloudStart: reading aloud in 4 s");
  std::weak_ptr<bool> alive = m->alive;
  d.main.after(4, [this, alive] {
    if (alive.lock()) readSelectionAloud();
  });
}
AppReadAloud::~AppReadAloud() = default;

void AppReadAloud::readSelectionAloud() { m->readSelectionAloud(); }

void AppReadAloud::stopFromEscape() { m->stopReading(); }

void AppReadAloud::cancelTranslation() { m->cancelTranslation(); }

bool AppReadAloud::readingOrTranslating() const { return m->controller->isReading() || m->translationID.has_value(); }

std::optional<bool> AppReadAloud::readingPaused() const {
  if (!m->controller->isReading()) return std::nullopt;
  return m->controller->isPaused();
}

void AppReadAloud::fillStatusPanel(ui::StatusPanelInputs& in) const {
  in.readingAloud = m->controller->isReading();
  in.readingPaused = m->controller->isPaused();
}

QWidget* AppReadAloud::makePage(ui::NavigationState& nav) { return m->makePage(nav); }

std::unique_ptr<AppReadAloud> makeAppReadAloud(AppReadAloud::Deps deps) {
  return std::make_unique<AppReadAloud>(std::move(deps));
}

}  // namespace dorvu::app
