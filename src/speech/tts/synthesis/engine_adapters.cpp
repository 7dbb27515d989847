/*
 * Puts nine engine managers behind the SpeechSynthesizer interface, with one adapter class for
 * each, built by the factory functions at the end. A request goes through checkRequest(), in most
 * adapters through prepare(), and then to the manager, whose samples speech() packs together with
 * their rate. AdapterBase answers what needs no running engine: its identity, its languages and
 * whether its files are on disk. Kokoro and Pocket also stream, handing pieces to a sink that can
 * end the run. Managers are held by shared_ptr, so a caller can keep using the one it passed in.
 */
#include "speech/tts/synthesis/engine_adapters.h"

#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/tts/chatterbox/chatterbox_manager.h"
#include "speech/tts/chatterbox/chatterbox_nano_manager.h"
#include "speech/tts/common/tts_repository.h"
#include "speech/tts/inflect/inflect_manager.h"
#include "speech/tts/kokoro/kokoro_manager.h"
#include "speech/tts/kokoro/kokoro_resource_downloader.h"
#include "speech/tts/luxtts/luxtts_manager.h"
#include "speech/tts/neutts/neutts_manager.h"
#include "speech/tts/pocket/pocket_tts_manager.h"
#include "speech/tts/styletts2/styletts2_manager.h"
#include "speech/tts/supertonic3/supertonic3_constants.h"
#include "speech/tts/supertonic3/supertonic3_manager.h"
#include "speech/tts/supertonic3/supertonic3_types.h"

namespace sonvexa::tts {

namespace fs = std::filesystem;

namespace {

// Takes the vector by value and moves it on, so a caller that moves its result in pays for no copy
// of the audio.
SynthesizedSpeech speech(std::vector<float> samples, int rate) {
  SynthesizedSpeech s;
  s.samples = std::move(samples);
  s.sampleRateHz = rate;
  return s;
}

Result<SynthesizedSpeech> engineFailure(const Error& e) {
  // The engine's own error travels on unchanged: its domain and code still identify it.
  return fail(e);
}

// The common shape of every adapter: the engine, its languages and its repository.
class AdapterBase : public SpeechSynthesizer {
 public:
  // variant is passed on to the file check in isInstalled(); the adapters below leave it empty.
  AdapterBase(SpeechEngine engine, std::set<std::string> languages, models::Repo repo,
              std::optional<fs::path> directory, std::optional<std::string> variant = std::nullopt)
      : m_engine(engine),
        m_languages(std::move(languages)),
        m_repo(repo),
        m_directory(std::move(directory)),
        m_variant(std::move(variant)) {}
  SpeechEngine engine() const override { return m_engine; }
  const std::set<std::string>& languages() const override { return m_languages; }
  // Looks at the disk and not at the manager: true means that the files are there, not that the
  // engine is loaded.
  bool isInstalled() const override { return repositoryFilesPresent(m_repo, m_directory, m_variant); }

 protected:
  // For a subclass that looks for files itself, as KokoroAdapter does. Empty when the caller named
  // no folder.
  const std::optional<fs::path>& directory() const { return m_directory; }

 private:
  SpeechEngine m_engine;
  std::set<std::string> m_languages;
  models::Repo m_repo;
  std::optional<fs::path> m_directory;
  std::optional<std::string> m_variant;
};

// A variant speaks one language, which becomes the whole set given to AdapterBase. The return
// after the switch covers a value outside the enumerators.
std::set<std::string> kokoroLanguages(KokoroVariant v) {
  switch (v) {
    case KokoroVariant::english: return {"en"};
    case KokoroVariant::mandarin: return {"zh"};
    case KokoroVariant::japanese: return {"ja"};
    case KokoroVariant::spanish: return {"es"};
    case KokoroVariant::french: return {"fr"};
  }
  return {"en"};
}

// Mandarin and Japanese have repositories of their own. English, Spanish and French share
// kokoroStages, and a new variant would do so too until it gets a case here.
models::Repo kokoroRepo(KokoroVariant v) {
  switch (v) {
    case KokoroVariant::mandarin: return models::Repo::kokoroStagesZh;
    case KokoroVariant::japanese: return models::Repo::kokoroStagesJa;
    default: return models::Repo::kokoroStages;
  }
}

class KokoroAdapter final : public AdapterBase {
 public:
  // o.directory is copied into the base and not moved, because the manager created further down
  // needs it again. A manager given in the options is used as it is, so it should be of the same
  // variant as o.variant, from which the languages and file checks are taken. Without one, a
  // CPU-only manager is created.
  explicit KokoroAdapter(KokoroSynthesizerOptions o)
      : AdapterBase(SpeechEngine::kokoro, kokoroLanguages(o.variant), kokoroRepo(o.variant), o.directory),
        m_variant(o.variant),
        m_manager(o.manager ? std::move(o.manager)
                            : std::make_shared<KokoroManager>(o.variant, std::nullopt, o.directory,
                                                              KokoroComputeUnits::cpuOnly())) {}

  // Replaces the base check because Kokoro needs more than its models: the files on the variant's
  // list must be there, and the voice pack of its default voice as well.
  bool isInstalled() const override {
    // A repository folder that cannot be determined reads as not installed, since this method has
    // no way to return an error.
    auto repo = KokoroResourceDownloader::repoDirectory(m_variant, directory());
    if (!repo) return false;
    const auto required = m_variant == KokoroVariant::mandarin   ? models::ModelNames::Kokoro::requiredModelsZh()
                          : m_variant == KokoroVariant::japanese ? models::ModelNames::Kokoro::requiredModelsJa()
                                                                 : models::ModelNames::Kokoro::requiredModels();
    if (!models::ModelHub::missingFiles(required, *repo).empty()) return false;
    const std::string voice(KokoroVariants::defaultVoice(m_variant));
    // The pack lies in voices/ for variants that use that subfolder, and directly in the
    // repository folder for the others.
    const fs::path pack = *repo / ((KokoroVariants::useVoicesSubdir(m_variant) ? "voices/" : "") + voice + ".bin");
    // With the error_code overload a path that cannot be examined counts as a missing pack and
    // does not throw.
    std::error_code ec;
    return fs::is_regular_file(pack, ec);
  }

  // Returns at once when the manager is available, so both synthesis methods can call it for each
  // request. They pass an empty handler, which skips the separate download step and leaves the
  // work to initialize().
  Result<void> prepare(const models::ProgressHandler& progress) override {
    if (m_manager->isAvailable()) return {};
    // The repository folder first, so that the download is seen; the manager then loads it.
    if (progress && !isInstalled())
      if (auto fetched = KokoroResourceDownloader::ensureModels(m_variant, directory(), progress); !fetched)
        return fail(fetched.error());
    return m_manager->initialize();
  }

  // The request is checked before prepare(), so a refused one does not cause any loading. The stop
  // token goes to the manager as well as to checkRequest().
  Result<SynthesizedSpeech> synthesize(const SynthesisRequest& request, std::stop_token stop) override {
    if (auto ok = checkRequest(request, stop); !ok) return fail(ok.error());
    if (auto ready = prepare({}); !ready) return fail(ready.error());
    auto r = m_manager->synthesizeDetailed(request.text, request.voice, request.speed, stop);
    if (!r) return engineFailure(r.error());
    SynthesizedSpeech out = speech(std::move(r->samples), r->sampleRate);
    // The samples have moved from r to out by now, so timings() needs both: phonemes and predicted
    // durations from r, the length in seconds from out.
    out.timings = timings(*r, out);
    return out;
  }
  bool streams() const override { return true; }
  // A short first piece first, then longer ones, each handed on as soon as it is made.
  Result<void> synthesizeStreaming(const SynthesisRequest& request, const Sink& sink, std::stop_token stop) override {
    if (auto ok = checkRequest(request, stop); !ok) return fail(ok.error());
    if (auto ready = prepare({}); !ready) return fail(ready.error());
    // The callback gets one finished piece per call and passes the sink's answer back to the
    // manager. A missing sink counts as true, so the run goes on without one. Timings start from
    // zero in each piece, not from the beginning of the whole text.
    auto done = m_manager->synthesizeStreaming(
        request.text,
        [&](KokoroSynthesisResult r) {
          SynthesizedSpeech out = speech(std::move(r.samples), r.sampleRate);
          out.timings = timings(r, out);
          return !sink || sink(std::move(out));
        },
        request.voice, request.speed, stop);
    if (!done) return fail(done.error());  // the engine's own error, as synthesize() passes it
    return {};
  }

 private:
  // Each phoneme's share of the audio, from the predicted durations, when ids and phonemes
  // line up one to one (the start and end tokens around them).
  static std::vector<SpeechTiming> timings(const KokoroSynthesisResult& r, const SynthesizedSpeech& s) {
    // Counted in scalars, because a single phoneme symbol can take several bytes.
    const auto scalars = utf8Scalars(r.phonemes);
    // When the counts disagree the list stays empty and the audio is still delivered. The two
    // extra durations are those of the start and end tokens, so 2 phonemes need 4 durations. The
    // test on acousticFrames also rules out a division by zero.
    if (r.acousticFrames <= 0 || s.sampleRateHz <= 0 || r.predictedDurations.size() != scalars.size() + 2) return {};
    // For example, 0.6 s over 12 frames is 0.05 s per frame. With durations 2, 3, 5, 2 the start
    // token takes 0.1 s, the first phoneme runs from 0.1 to 0.25 and the second from 0.25 to 0.5;
    // the end token gets no entry.
    const double secondsPerFrame = s.durationSeconds() / r.acousticFrames;
    std::vector<SpeechTiming> out;
    double t = r.predictedDurations[0] * secondsPerFrame;
    for (size_t i = 0; i < scalars.size(); ++i) {
      std::string unit;
      appendUtf8(unit, scalars[i]);
      const double end = t + r.predictedDurations[i + 1] * secondsPerFrame;
      out.push_back({std::move(unit), t, end});
      // Each phoneme starts where the one before it ended, so the entries follow without gaps or
      // overlaps.
      t = end;
    }
    return out;
  }

  KokoroVariant m_variant;
  std::shared_ptr<KokoroManager> m_manager;
};

// A 24L model reports the same code as its plain counterpart; French has the 24L form alone.
std::set<std::string> pocketLanguages(PocketTtsLanguage l) {
  switch (l) {
    case PocketTtsLanguage::English: return {"en"};
    case PocketTtsLanguage::French24L: return {"fr"};
    case PocketTtsLanguage::German:
    case PocketTtsLanguage::German24L: return {"de"};
    case PocketTtsLanguage::Italian:
    case PocketTtsLanguage::Italian24L: return {"it"};
    case PocketTtsLanguage::Portuguese:
    case PocketTtsLanguage::Portuguese24L: return {"pt"};
    case PocketTtsLanguage::Spanish:
    case PocketTtsLanguage::Spanish24L: return {"es"};
  }
  return {"en"};
}

class PocketAdapter final : public AdapterBase {
 public:
  // m must not be null, because its language is read right here. That is done before m is moved
  // into m_manager, as a base class is initialised ahead of the members.
  PocketAdapter(std::shared_ptr<PocketTtsManager> m, std::optional<fs::path> directory)
      : AdapterBase(SpeechEngine::pocketTts, pocketLanguages(m->language()), models::Repo::pocketTts,
                    std::move(directory)),
        m_manager(std::move(m)) {}
  bool streams() const override { return true; }
  // The progress handler is not used: this manager's initialize() is called without one.
  Result<void> prepare(const models::ProgressHandler&) override {
    return m_manager->isAvailable() ? Result<void>{} : m_manager->initialize();
  }
  // Text and voice are what the engine gets from the request, and the stop token goes no further
  // than checkRequest(). A caller that wants to stop midway has synthesizeStreaming(), which looks
  // at the token between frames.
  Result<SynthesizedSpeech> synthesize(const SynthesisRequest& request, std::stop_token stop) override {
    if (auto ok = checkRequest(request, stop); !ok) return fail(ok.error());
    if (auto ready = prepare({}); !ready) return fail(ready.error());
    auto r = m_manager->synthesizeDetailed(request.text, request.voice);
    if (!r) return engineFailure(r.error());
    return speech(std::move(r->samples), PocketTtsConstants::audioSampleRate);
  }
  // Pulls frames from the manager's stream and pushes them to the sink, on the caller's thread,
  // until the stream ends, fails, is stopped or the sink declines.
  Result<void> synthesizeStreaming(const SynthesisRequest& request, const Sink& sink, std::stop_token stop) override {
    if (auto ok = checkRequest(request, stop); !ok) return fail(ok.error());
    if (auto ready = prepare({}); !ready) return fail(ready.error());
    auto stream = m_manager->synthesizeStreaming(request.text, request.voice);
    if (!stream) return fail(stream.error());
    for (;;) {
      // Tested before each call of next(), so a stop takes effect between two frames and not
      // during one.
      if (stop.stop_requested()) {
        (*stream)->cancel();
        return fail(SpeechSynthesisError::cancelled, "The synthesis was stopped.");
      }
      auto frame = (*stream)->next();
      // The result has two layers: a failed one is an error, while a successful one without a
      // frame marks the regular end of the stream.
      if (!frame) return fail(frame.error());
      if (!*frame) return {};
      // A sink that returns false ends the run as a success, whereas a stop is reported as
      // cancelled; both cancel the stream before leaving. Without a sink the loop simply runs the
      // stream to its end.
      if (sink && !sink(speech(std::move((*frame)->samples), PocketTtsConstants::audioSampleRate))) {
        (*stream)->cancel();
        return {};
      }
    }
  }

 private:
  std::shared_ptr<PocketTtsManager> m_manager;
};

class ChatterboxAdapter final : public AdapterBase {
 public:
  // The language set comes from the engine's own constants, and synthesize() passes the language
  // of each request on.
  ChatterboxAdapter(std::shared_ptr<ChatterboxManager> m, std::optional<fs::path> directory)
      : AdapterBase(SpeechEngine::chatterbox, ChatterboxConstants::supportedLanguages(), models::Repo::chatterbox,
                    std::move(directory)),
        m_manager(std::move(m)) {}
  Result<void> prepare(const models::ProgressHandler& progress) override {
    return m_manager->isAvailable() ? Result<void>{} : m_manager->initialize(progress);
  }
  // Goes to the manager without calling prepare(), so a caller that wants to follow a download
  // calls prepare() with a handler first. Text and language are passed on; voice and speed are
  // not.
  Result<SynthesizedSpeech> synthesize(const SynthesisRequest& request, std::stop_token stop) override {
    if (auto ok = checkRequest(request, stop); !ok) return fail(ok.error());
    auto r = m_manager->synthesize(request.text, request.language);
    if (!r) return engineFailure(r.error());
    return speech(std::move(r->samples), r->sampleRate);
  }

 private:
  std::shared_ptr<ChatterboxManager> m_manager;
};

class ChatterboxNanoAdapter final : public AdapterBase {
 public:
  ChatterboxNanoAdapter(std::shared_ptr<ChatterboxNanoManager> m, std::optional<fs::path> directory)
      : AdapterBase(SpeechEngine::chatterboxNano, {"en"}, models::Repo::chatterboxNano, std::move(directory)),
        m_manager(std::move(m)) {}
  // This manager is asked isLoaded(), where most of the others are asked isAvailable().
  Result<void> prepare(const models::ProgressHandler& progress) override {
    return m_manager->isLoaded() ? Result<void>{} : m_manager->initialize(progress);
  }
  // As in ChatterboxAdapter there is no call of prepare(). Of the request the engine gets the text
  // alone.
  Result<SynthesizedSpeech> synthesize(const SynthesisRequest& request, std::stop_token stop) override {
    if (auto ok = checkRequest(request, stop); !ok) return fail(ok.error());
    auto r = m_manager->synthesize(request.text);
    if (!r) return engineFailure(r.error());
    return speech(std::move(r->samples), r->sampleRate);
  }

 private:
  std::shared_ptr<ChatterboxNanoManager> m_manager;
};

class StyleTts2Adapter final : public AdapterBase {
 public:
  // The reference file is fixed for the life of the adapter and goes to the manager with each
  // request; a different reference needs another adapter.
  StyleTts2Adapter(std::shared_ptr<StyleTTS2Manager> m, fs::path reference, std::optional<fs::path> directory)
      : AdapterBase(SpeechEngine::styleTts2, {"en"}, models::Repo::styletts2, std::move(directory)),
        m_manager(std::move(m)),
        m_reference(std::move(reference)) {}
  Result<void> prepare(const models::ProgressHandler&) override {
    return m_manager->isAvailable() ? Result<void>{} : m_manager->initialize();
  }
  Result<SynthesizedSpeech> synthesize(const SynthesisRequest& request, std::stop_token stop) override {
    if (auto ok = checkRequest(request, stop); !ok) return fail(ok.error());
    if (auto ready = prepare({}); !ready) return fail(ready.error());
    auto r = m_manager->synthesize(request.text, m_reference);
    if (!r) return engineFailure(r.error());
    // The result is a bare list of samples with no rate beside it, so the rate comes from the
    // engine's constant.
    return speech(std::move(*r), StyleTTS2Constants::sampleRate);
  }

 private:
  std::shared_ptr<StyleTTS2Manager> m_manager;
  fs::path m_reference;
};

class InflectAdapter final : public AdapterBase {
 public:
  // nano picks the repository that isInstalled() looks for and nothing else, so it has to agree
  // with the model the manager was made for.
  InflectAdapter(std::shared_ptr<InflectManager> m, bool nano, std::optional<fs::path> directory)
      : AdapterBase(SpeechEngine::inflect, {"en"}, nano ? models::Repo::inflectNano : models::Repo::inflectMicro,
                    std::move(directory)),
        m_manager(std::move(m)) {}
  Result<void> prepare(const models::ProgressHandler&) override {
    return m_manager->isAvailable() ? Result<void>{} : m_manager->initialize();
  }
  // Just the text is taken from the request; the rate is again a constant, because the manager
  // returns samples alone.
  Result<SynthesizedSpeech> synthesize(const SynthesisRequest& request, std::stop_token stop) override {
    if (auto ok = checkRequest(request, stop); !ok) return fail(ok.error());
    if (auto ready = prepare({}); !ready) return fail(ready.error());
    auto r = m_manager->synthesize(request.text, 0);
    if (!r) return engineFailure(r.error());
    return speech(std::move(*r), InflectManager::sampleRate);
  }

 private:
  std::shared_ptr<InflectManager> m_manager;
};

class LuxTtsAdapter final : public AdapterBase {
 public:
  // Prompt audio and prompt text are kept as a pair and passed together with each request.
  LuxTtsAdapter(std::shared_ptr<LuxTtsManager> m, fs::path promptAudio, std::string promptText,
                std::optional<fs::path> directory)
      : AdapterBase(SpeechEngine::luxTts, {"en"}, models::Repo::luxtts, std::move(directory)),
        m_manager(std::move(m)),
        m_promptAudio(std::move(promptAudio)),
        m_promptText(std::move(promptText)) {}
  Result<void> prepare(const models::ProgressHandler& progress) override {
    return m_manager->isAvailable() ? Result<void>{} : m_manager->initialize(progress);
  }
  Result<SynthesizedSpeech> synthesize(const SynthesisRequest& request, std::stop_token stop) override {
    if (auto ok = checkRequest(request, stop); !ok) return fail(ok.error());
    if (auto ready = prepare({}); !ready) return fail(ready.error());
    // The request's speed goes through as it is, while Supertonic3Adapter multiplies it by a
    // default of its own. The request's voice is not read.
    auto r = m_manager->synthesize(request.text, m_promptAudio, m_promptText, request.speed);
    if (!r) return engineFailure(r.error());
    return speech(std::move(r->samples), r->sampleRate);
  }

 private:
  std::shared_ptr<LuxTtsManager> m_manager;
  fs::path m_promptAudio;
  std::string m_promptText;
};

class NeuTtsAdapter final : public AdapterBase {
 public:
  NeuTtsAdapter(std::shared_ptr<NeuTtsManager> m, std::optional<fs::path> directory)
      : AdapterBase(SpeechEngine::neuTts, {"en"}, models::Repo::neuTts, std::move(directory)),
        m_manager(std::move(m)) {}
  // Readiness is asked through isReady() here. synthesize() does not call this method, so loading
  // with a progress handler is up to the caller.
  Result<void> prepare(const models::ProgressHandler& progress) override {
    return m_manager->isReady() ? Result<void>{} : m_manager->initialize(progress);
  }
  Result<SynthesizedSpeech> synthesize(const SynthesisRequest& request, std::stop_token stop) override {
    if (auto ok = checkRequest(request, stop); !ok) return fail(ok.error());
    // Without a voice in the request the engine's default speaker is used. A given name is passed
    // on unchecked, so an unknown one is for the manager to judge.
    const std::string speaker = request.voice.value_or(std::string(NeuTtsConstants::defaultSpeaker));
    // Emotion, temperature and topK are the engine's constants, the same for each request.
    auto r = m_manager->synthesize(request.text, speaker, NeuTtsConstants::defaultEmotion, NeuTtsConstants::temperature,
                                   NeuTtsConstants::topK, 0);
    if (!r) return engineFailure(r.error());
    return speech(std::move(r->samples), r->sampleRate);
  }

 private:
  std::shared_ptr<NeuTtsManager> m_manager;
};

// Built from the same list that Supertonic3UnicodeProcessor::isAcceptedLanguage() searches, so a
// language offered here is one that encode() accepts.
std::set<std::string> supertonicLanguages() {
  const auto& all = Supertonic3Constants::availableLanguages();
  return {all.begin(), all.end()};
}

class Supertonic3Adapter final : public AdapterBase {
 public:
  // style must not be null, as synthesize() dereferences it for each request. Being shared and
  // const, one loaded style can serve several adapters.
  Supertonic3Adapter(std::shared_ptr<Supertonic3Manager> m, std::shared_ptr<const Supertonic3VoiceStyle> style,
                     std::optional<fs::path> directory)
      : AdapterBase(SpeechEngine::supertonic3, supertonicLanguages(), models::Repo::supertonic3, std::move(directory)),
        m_manager(std::move(m)),
        m_style(std::move(style)) {}
  Result<void> prepare(const models::ProgressHandler&) override {
    return m_manager->isAvailable() ? Result<void>{} : m_manager->initialize();
  }
  // The voice is the style given at construction, so the request's own voice is not read. A
  // request speed of 1 gives exactly defaultSpeed, and 0.5 gives half of it.
  Result<SynthesizedSpeech> synthesize(const SynthesisRequest& request, std::stop_token stop) override {
    if (auto ok = checkRequest(request, stop); !ok) return fail(ok.error());
    if (auto ready = prepare({}); !ready) return fail(ready.error());
    // The engine's own pace is a little quicker than 1; the request's speed scales it.
    auto r = m_manager->synthesize(request.text, request.language, *m_style, Supertonic3Constants::defaultTotalSteps,
                                   Supertonic3Constants::defaultSpeed * request.speed,
                                   Supertonic3Constants::defaultSilenceDuration);
    if (!r) return engineFailure(r.error());
    return speech(std::move(r->samples), Supertonic3Constants::sampleRate);
  }

 private:
  std::shared_ptr<Supertonic3Manager> m_manager;
  std::shared_ptr<const Supertonic3VoiceStyle> m_style;
};

}  // namespace

// Tells whether the files a repository needs are in its folder under the models root. It answers
// false when the root cannot be determined.
bool repositoryFilesPresent(models::Repo repo, const std::optional<fs::path>& directory,
                            const std::optional<std::string>& variant) {
  auto root = TtsRepository::modelsRoot(directory);
  if (!root) return false;
  const auto required = models::ModelNames::requiredModels(repo, variant);
  // An empty list means that nothing is known to be required. Without the first test it would have
  // no missing files and the repository would count as installed.
  return !required.empty() && models::ModelHub::missingFiles(required, *root / models::folderName(repo)).empty();
}

// The one factory that works without a manager: KokoroAdapter creates its own when the options
// hold none.
std::unique_ptr<SpeechSynthesizer> makeKokoroSynthesizer(KokoroSynthesizerOptions options) {
  return std::make_unique<KokoroAdapter>(std::move(options));
}
// The manager must exist already, since the constructor asks it for its language.
std::unique_ptr<SpeechSynthesizer> makePocketSynthesizer(std::shared_ptr<PocketTtsManager> manager,
                                                         std::optional<fs::path> directory) {
  return std::make_unique<PocketAdapter>(std::move(manager), std::move(directory));
}
std::unique_ptr<SpeechSynthesizer> makeChatterboxSynthesizer(std::shared_ptr<ChatterboxManager> manager,
                                                             std::optional<fs::path> directory) {
  return std::make_unique<ChatterboxAdapter>(std::move(manager), std::move(directory));
}
std::unique_ptr<SpeechSynthesizer> makeChatterboxNanoSynthesizer(std::shared_ptr<ChatterboxNanoManager> manager,
                                                                 std::optional<fs::path> directory) {
  return std::make_unique<ChatterboxNanoAdapter>(std::move(manager), std::move(directory));
}
std::unique_ptr<SpeechSynthesizer> makeStyleTts2Synthesizer(std::shared_ptr<StyleTTS2Manager> manager,
                                                            fs::path referenceAudio,
                                                            std::optional<fs::path> directory) {
  return std::make_unique<StyleTts2Adapter>(std::move(manager), std::move(referenceAudio), std::move(directory));
}
// nano has to describe the model of the given manager; it decides which repository the installed
// check looks at.
std::unique_ptr<SpeechSynthesizer> makeInflectSynthesizer(std::shared_ptr<InflectManager> manager, bool nano,
                                                          std::optional<fs::path> directory) {
  return std::make_unique<InflectAdapter>(std::move(manager), nano, std::move(directory));
}
// directory serves the installed check alone; it is not passed to the manager, which has to be set
// up for the same folder by the caller.
std::unique_ptr<SpeechSynthesizer> makeLuxTtsSynthesizer(std::shared_ptr<LuxTtsManager> manager, fs::path promptAudio,
                                                         std::string promptText, std::optional<fs::path> directory) {
  return std::make_unique<LuxTtsAdapter>(std::move(manager), std::move(promptAudio), std::move(promptText),
                                         std::move(directory));
}
std::unique_ptr<SpeechSynthesizer> makeNeuTtsSynthesizer(std::shared_ptr<NeuTtsManager> manager,
                                                         std::optional<fs::path> directory) {
  return std::make_unique<NeuTtsAdapter>(std::move(manager), std::move(directory));
}
// The caller loads the style beforehand, for instance with Supertonic3VoiceStyle::load(), and the
// adapter shares ownership of it.
std::unique_ptr<SpeechSynthesizer> makeSupertonic3Synthesizer(std::shared_ptr<Supertonic3Manager> manager,
                                                              std::shared_ptr<const Supertonic3VoiceStyle> style,
                                                              std::optional<fs::path> directory) {
  return std::make_unique<Supertonic3Adapter>(std::move(manager), std::move(style), std::move(directory));
}

}  // namespace sonvexa::tts
