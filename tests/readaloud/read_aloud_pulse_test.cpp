// Reading aloud end to end into a private sound server: the reading controller plays a
// paragraph through the null sink with the system voice and with a tiny Kokoro bundle whose
// sound is known, parec records the sink's monitor, and the recording must hold as much sound
// as the voice made, not silence; a pause in the middle must be heard as silence.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "kokoro_test_bundles.h"
#include "platform/language/language_recognizer.h"
#include "platform/pulse/pulse_client.h"
#include "platform/user_defaults.h"
#include "readaloud/local_voice.h"
#include "readaloud/read_aloud_controller.h"
#include "readaloud/read_aloud_player.h"
#include "speech/tts/kokoro/kokoro_manager.h"
#include "speech/tts/kokoro/kokoro_model_store.h"
#include "speech/tts/synthesis/engine_adapters.h"
#include "support/pulse_daemon.h"

namespace dorvu::readaloud {
namespace {

namespace fs = std::filesystem;
using Outcome = ReadAloudController::Outcome;
// Samples per second of the mono recording. It turns seconds into file sizes and sample positions,
// and must equal the --rate given to parec.
constexpr int kRate = 24000;

// The folder of the test's Kokoro repository, lexicon and word model, and nothing from any network.
class FolderAssets final : public sonvexa::tts::KokoroAssetSource {
 public:
  explicit FolderAssets(fs::path models) : m_models(std::move(models)) {}
  // Points at the folder where the Kokoro test has already written its repository, whatever
  // variant is asked for.
  sonvexa::Result<fs::path> ensureModels(sonvexa::tts::KokoroVariant, const std::optional<fs::path>&) override {
    return m_models / "kokoro-82m-coreml/ANE";
  }
  sonvexa::Result<fs::path> ensureVoicePack(const std::string& voice, const fs::path& repo,
                                            sonvexa::tts::KokoroVariant) override {
    // A voice pack lies directly in the repository folder, named after the voice.
    return repo / (voice + ".bin");
  }
  // Fails for every file, so a lexicon must already be on disk: the Kokoro test writes
  // us_lexicon_cache.json before it prepares the engine.
  sonvexa::Result<fs::path> ensureLexiconCache(const std::string& f, const std::optional<fs::path>&) override {
    return sonvexa::fail(sonvexa::tts::KokoroErrors::downloadFailed("no " + f));
  }
  sonvexa::Result<fs::path> ensureMandarinG2P(const fs::path&, bool) override {
    return sonvexa::fail(sonvexa::tts::KokoroErrors::downloadFailed("none"));
  }
  std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path&, bool) override { return std::nullopt; }
  sonvexa::Result<fs::path> ensureJapaneseG2P(const fs::path&) override {
    return sonvexa::fail(sonvexa::tts::KokoroErrors::downloadFailed("none"));
  }
  std::optional<fs::path> ensureMandarinG2pw(const fs::path&) override { return std::nullopt; }
  // This one folder holds both the lexicon cache written by the test and the word model written
  // below.
  std::optional<fs::path> ensureEnglishLexicon(const std::optional<fs::path>&) override { return m_models / "kokoro"; }
  // Loading English needs the word model: written where the download puts it.
  sonvexa::Result<void> ensureG2PAssets(const std::optional<fs::path>&) override {
    // Written only when the vocabulary is missing, so a second call leaves the model in place.
    if (!fs::exists(m_models / "kokoro/g2p_vocab.json")) sonvexa::tts::testing::writeWordModel(m_models / "kokoro");
    return {};
  }

 private:
  fs::path m_models;
};

// Splits sentences with the real recognizer, so the pieces are cut as in a true reading, but names
// no language, so the "en" given to the controller holds throughout.
class Sentences final : public platform::LanguageRecognizer {
 public:
  std::vector<std::string> sentences(std::string_view text) const override { return m_real.sentences(text); }
  std::optional<std::string> dominantLanguage(std::string_view, const std::set<std::string>&) const override {
    return std::nullopt;  // every chunk in the base language
  }

 private:
  platform::Cld2LanguageRecognizer m_real;
};

// Holds nothing but letters, blanks, commas and full stops. The Kokoro test makes its lexicon from
// these words and gives its bundle just those three marks, so another kind of character here needs
// an entry there too.
const std::string kParagraph =
    "Reading aloud starts with a short first piece. Then the rest of the paragraph follows, sentence by "
    "sentence, until the last word has been heard.";

std::vector<int16_t> samplesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Two bytes make a sample, and the integer division drops an odd last byte: 5 bytes give 2
  // samples. The copy below takes out.size() * 2 bytes for the same reason, and avoids reading
  // 16-bit values through a char pointer.
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// Counts the samples in [from, to) whose magnitude is above the threshold. The end is clipped to
// the recording, so the default means "to the last sample".
size_t audible(const std::vector<int16_t>& s, size_t from = 0, size_t to = SIZE_MAX, int threshold = 60) {
  const size_t end = std::min(to, s.size());
  // Returns before the iterators are formed, since a start beyond the recording would put them out
  // of range.
  if (from >= end) return 0;
  return static_cast<size_t>(std::count_if(s.begin() + static_cast<std::ptrdiff_t>(from),
                                           s.begin() + static_cast<std::ptrdiff_t>(end),
                                           [threshold](int16_t v) { return std::abs(int(v)) > threshold; }));
}

// Sums the squares as doubles, which a long recording cannot overflow as it would an int. An empty
// recording gives 0 instead of a division by zero.
double rms(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t v : s) sum += double(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

// The controller is made, used and destroyed on the main queue, while the test's own thread waits,
// records and compares. Whatever both sides touch goes through main.sync, the promise or the
// atomic flag.
class ReadAloudPulseTest : public ::testing::Test {
 protected:
  test::PulseDaemon daemon;
  test::TempDir dir;
  std::shared_ptr<pulse::PulseClient> client;
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  Sentences recognizer;
  // Built from the recognizer, which therefore has to be declared before it.
  ReadAloudPlan plan{recognizer};
  SerialQueue main{"test.readaloud.main"}, worker{"test.readaloud.worker"}, synthesis{"test.readaloud.synthesis"};
  std::unique_ptr<LocalVoice> system = makeSystemVoice();
  std::unique_ptr<LocalVoice> kokoro;
  LocalVoice* voice = nullptr;
  std::unique_ptr<ReadAloudController> controller;
  // Good for one reading per test: a second set_value or a second get_future on the same promise
  // throws.
  std::promise<Outcome> ended;
  // Set from the level callback and polled by the test's thread, hence atomic.
  std::atomic<bool> heard{false};
  test::Child recorder;
  fs::path recording = dir / "recording.raw";

  void SetUp() override {
    ASSERT_TRUE(daemon.ready());
    pulse::PulseConnectOptions options;
    // Names the private daemon explicitly, so the test neither plays into nor records from the
    // sound server of the desktop it runs on.
    options.server = daemon.server();
    auto connected = pulse::connectPulse(options);
    ASSERT_TRUE(connected) << connected.error().detail;
    client = *connected;
    voice = system.get();
    ReadAloudController::Services s;
    s.main = &main;
    // Delayed work is dropped: whatever the controller asks to have run later does not happen in
    // these tests.
    s.after = [](double, std::function<void()>) {};
    s.worker = &worker;
    s.synthesis = &synthesis;
    s.defaults = &defaults;
    s.plan = &plan;
    s.makePlayer = [this](int rate) { return ReadAloudPlayer::make(rate, {client, "", &main}); };
    // Looks the voice up at each call instead of capturing it, so a test can put another voice in
    // place after SetUp.
    s.localVoice = [this](const std::string&) { return voice; };
    s.systemVoice = system.get();
    // sync waits for the block to end, which is why it may use the local services by reference and
    // move them into the controller.
    main.sync([&] {
      controller = std::make_unique<ReadAloudController>(std::move(s));
      controller->onLevel = [this](float level) {
        // Silence has level 0, so passing this small bound tells that sound has really reached the
        // stream.
        if (level > 0.02f) heard = true;
      };
    });
  }
  void TearDown() override {
    // The controller goes first, on its own queue, so that it hands out no new work. Waiting for
    // the other two queues then makes sure that no job still running touches the fixture while its
    // members are destroyed.
    if (controller) main.sync([&] { controller.reset(); });
    worker.waitIdle();
    synthesis.waitIdle();
  }
  void startRecording() {
    // Raw mono 16-bit samples without a header make a file position divided by 2 a sample index.
    // The low latency keeps the file growing in small steps, so its size follows the time closely.
    recorder = test::spawn({"parec", "--server=" + daemon.server(), "-d", "others.monitor", "--raw", "--format=s16le",
                            "--rate=24000", "--channels=1", "--latency-msec=20"},
                           daemon.env(), false, recording.string());
  }
  std::vector<int16_t> stopRecording() {
    ::kill(recorder.pid, SIGTERM);
    // The file is read only after parec has exited, when it can write no more.
    test::waitExit(recorder.pid);
    return samplesOf(recording);
  }
  // Waits, within a bound, until the recording holds `seconds` more of sound or silence.
  void recordFor(double seconds) {
    const auto start = fs::exists(recording) ? fs::file_size(recording) : 0;
    // The target is in bytes: 0.2 s is 4800 samples or 9600 bytes. Doubling after the cast keeps
    // the amount asked for a whole number of samples.
    const auto want = start + uintmax_t(seconds * kRate) * 2;
    // Past this bound the wait ends without an error, and the caller's checks on the recording
    // decide.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((!fs::exists(recording) || fs::file_size(recording) < want) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void read(const std::string& text) {
    // Only posts the reading and returns, so the text is captured by value. The outcome comes back
    // through the promise that waitForEnd() waits on.
    main.post(
        [this, text] { controller->read(text, "en", true, {}, {}, [this](const Outcome& o) { ended.set_value(o); }); });
  }
  Outcome waitForEnd() {
    auto f = ended.get_future();
    // A reading that never ends becomes a failed outcome, which the comparison with finished()
    // reports instead of hanging the run.
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return Outcome::failed("no end");
    return f.get();
  }
  // What the voice makes of the reading's pieces, at the player's rate, spoken off the sound server.
  size_t madeAudible() {
    // Cuts the paragraph with the same plan the controller was given and speaks it sentence by
    // sentence. Both tests call it once the reading has ended, when the voice is free.
    size_t n = 0;
    for (const auto& chunk : plan.chunks(kParagraph, "en"))
      for (const auto& sentence : plan.sentences(chunk.text)) {
        std::vector<float> all;
        int rate = 0;
        EXPECT_TRUE(voice->speak(sentence, "en", {}, [&](SpokenAudio a) {
          rate = a.sampleRateHz;
          all.insert(all.end(), a.samples.begin(), a.samples.end());
          return true;
        }));
        size_t loud = 0;
        // Scales to the 16-bit range, so that 60 means the same as the default threshold of
        // audible().
        for (float v : all) loud += std::abs(v) * 32768 > 60 ? 1 : 0;
        // Converts the count to the recording's rate: 11 025 loud samples at 22 050 Hz count as 12
        // 000 at 24 000 Hz. A voice that gave nothing leaves the rate at 0, and max() keeps the
        // division defined.
        n += size_t(double(loud) * kRate / std::max(rate, 1));
      }
    return n;
  }
};

TEST_F(ReadAloudPulseTest, SystemVoice_IsHeardAndAPauseIsSilence) {
  startRecording();
  // Returns once parec is really writing, so the first word cannot fall before the recording
  // begins.
  recordFor(0.2);
  read(kParagraph);
  // The pause has to fall in the middle of sound, so the test waits for a level first, but no
  // longer than this.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!heard && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(heard);
  recordFor(0.5);
  main.sync([&] { controller->togglePause(); });
  // Taken after sync has returned, when the controller has already carried out the pause.
  const size_t pausedAt = fs::file_size(recording) / 2;
  recordFor(1.5);
  // End of the stretch checked for silence. Of the 36 000 samples recorded during the pause the
  // first 12 000 are skipped, and fewer than 480 of the rest may be loud.
  const size_t resumedAt = fs::file_size(recording) / 2;
  main.sync([&] { controller->togglePause(); });
  EXPECT_EQ(waitForEnd(), Outcome::finished());
  recordFor(0.3);
  const auto recorded = stopRecording();
  // What the server held when the pause came is cut off; after that the pause is silent.
  EXPECT_LT(audible(recorded, pausedAt + kRate / 2, resumedAt), size_t(kRate) / 50);
  const size_t expected = madeAudible();
  // Multiplies before it divides, as 7 / 10 alone would be 0 in integers. For 100 000 expected
  // samples the recording must hold between 70 000 and 130 000.
  EXPECT_GT(audible(recorded), expected * 7 / 10);
  EXPECT_LT(audible(recorded), expected * 13 / 10);
  // Counting says only that samples pass 60. This asks for real strength too, averaged over the
  // whole recording with its silences.
  EXPECT_GT(rms(recorded), 100);
}

TEST_F(ReadAloudPulseTest, KokoroBundle_IsHeardAsTheSoundItMakes) {
  const fs::path models = dir / "Models";
  // The symbols cover all the reading can need: a, b and c from the lexicon below, and the blank,
  // full stop and comma of the paragraph.
  sonvexa::tts::testing::writeRepository(models / "kokoro-82m-coreml/ANE",
                                         {{"a", 3}, {"b", 5}, {"c", 1}, {" ", 1}, {".", 2}, {",", 2}});
  // Every word of the paragraph is in the lexicon, so that the word model speaks none of it.
  nlohmann::json lower = nlohmann::json::object();
  std::string word;
  // A word is stored when the first character that is not a letter follows it. The added blank
  // does that for a text ending in a letter.
  for (char c : kParagraph + " ") {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      word += char(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      // A list of two strings becomes a JSON array, so each word is spoken as the symbols a and b.
      // A repeated word just writes the same entry again.
      lower[word] = {"a", "b"};
      word.clear();
    }
  }
  fs::create_directories(models / "kokoro");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // engine is prepared. The folder must exist by now, because a stream does not create it.
  std::ofstream(models / "kokoro/us_lexicon_cache.json")
      << nlohmann::json{{"lower", lower}, {"caseSensitive", {{"X", {"c"}}}}}.dump();
  // The store fetches through FolderAssets, and the manager below is handed this same store, so
  // loading stays within the test's folder.
  auto store = std::make_shared<sonvexa::tts::KokoroModelStore>(models, sonvexa::tts::KokoroComputeUnits::cpuOnly(),
                                                                sonvexa::tts::KokoroVariant::english,
                                                                std::make_shared<FolderAssets>(models));
  auto manager = std::make_shared<sonvexa::tts::KokoroManager>(
      sonvexa::tts::KokoroVariant::english, std::nullopt, models, sonvexa::tts::KokoroComputeUnits::cpuOnly(), store);
  std::shared_ptr<sonvexa::tts::SpeechSynthesizer> engine =
      sonvexa::tts::makeKokoroSynthesizer({sonvexa::tts::KokoroVariant::english, models, manager});
  EXPECT_TRUE(engine->isInstalled());
  ASSERT_TRUE(engine->prepare({}));
  kokoro = makeEngineVoice(engine);
  // Must be set before read(), since localVoice hands out this pointer. The fixture's kokoro
  // member owns the voice.
  voice = kokoro.get();

  startRecording();
  recordFor(0.2);
  read(kParagraph);
  EXPECT_EQ(waitForEnd(), Outcome::finished());
  recordFor(0.3);
  const auto recorded = stopRecording();
  const size_t expected = madeAudible();
  // Gives the two bounds below their meaning: with next to nothing expected, a nearly silent
  // recording could satisfy them.
  ASSERT_GT(expected, size_t(kRate));  // more than a second of sound
  // Tighter than in the system voice's test, where a pause interrupts the sound: 30 000 expected
  // samples allow 25 501 to 34 499.
  EXPECT_GT(audible(recorded), expected * 85 / 100);
  EXPECT_LT(audible(recorded), expected * 115 / 100);
}

}  // namespace
}  // namespace dorvu::readaloud
