// The reading controller over queues the test drains, a scripted sound server, voices of its
// own and a scripted cloud service: one outcome per reading, the phases, the choice of voice,
// the cost question, pause with its time-out, and what a stop leaves behind.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/language/language_recognizer.h"
#include "platform/pulse/fake_pulse_client.h"
#include "platform/user_defaults.h"
#include "readaloud/local_voice.h"
#include "readaloud/read_aloud_controller.h"
#include "readaloud/read_aloud_player.h"
#include "readaloud/setting_keys.h"
#include "support/temp_dir.h"

namespace dorvu::readaloud {
namespace {

using Outcome = ReadAloudController::Outcome;
using Phase = ReadAloudController::Phase;
using Lookup = KeychainHelper::APIKeyLookup;

// Sentences end at "."; no language is ever certain, so every chunk takes the base language.
class Unsure final : public platform::LanguageRecognizer {
 public:
  // The stop stays with its sentence and the blank after it opens the next one: "One. Two." gives
  // "One." and " Two.". Trimming is left to the plan.
  std::vector<std::string> sentences(std::string_view text) const override {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
      current.push_back(c);
      if (c == '.') {
        out.push_back(current);
        current.clear();
      }
    }
    // Text after the last stop still counts as a sentence, so nothing of the input is lost.
    if (!current.empty()) out.push_back(current);
    return out;
  }
  std::optional<std::string> dominantLanguage(std::string_view, const std::set<std::string>&) const override {
    return std::nullopt;
  }
};

// Speaks a tenth of a second of a steady tone per piece, or fails when told to.
class ToneVoice final : public LocalVoice {
 public:
  explicit ToneVoice(std::string name, float value) : m_name(std::move(name)), m_value(value) {}
  std::string name() const override { return m_name; }
  bool speaks(std::string_view) const override { return true; }
  Result<void> speak(const std::string& text, const std::string& language, std::stop_token,
                     const Piece& piece) override {
    // Noted before the failure check, so an attempt that fails is counted too; the test of the
    // replaced engine relies on that.
    spoken.push_back({text, language});
    if (failing) return fail(LocalVoiceError::speakFailed, m_name + " couldn't read it.", "engine broke");
    // 2400 samples at 24000 Hz are the tenth of a second. The steady value, different for each
    // voice, lets a test count that voice's samples in what the server played.
    piece({std::vector<float>(2400, m_value), 24000});
    return {};
  }
  std::vector<std::pair<std::string, std::string>> spoken;
  bool failing = false;

 private:
  std::string m_name;
  float m_value;
};

class ControllerTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  Unsure recognizer;
  // Built from recognizer, which therefore has to be declared above it: members are initialised in
  // the order of their declaration.
  ReadAloudPlan plan{recognizer};
  // Posted work waits here until a test drains it, so a test can act between two steps that would
  // otherwise race on threads.
  ManualQueue main, worker, synthesis;
  // Keyed by the time the work is due on the clock in `now`; a multimap, because two timers may be
  // due at the same moment.
  std::multimap<double, std::function<void()>> timers;
  double now = 0;
  std::shared_ptr<pulse::FakePulseClient> server = std::make_shared<pulse::FakePulseClient>();
  ToneVoice system{"eSpeak NG", 0.25f}, engine{"Kokoro", 0.5f};
  bool engineReads = false;
  Lookup key{Lookup::Kind::Missing, {}};
  int keyReads = 0;
  std::vector<http::Request> requests;
  std::deque<Result<http::Response>> replies;
  std::vector<std::string> logLines;
  // Declared after the queues, settings, plan and voices it gets pointers to, so that it is
  // destroyed before them.
  std::unique_ptr<ReadAloudController> controller;
  std::vector<Phase> phases;
  std::vector<Outcome> outcomes;
  std::vector<bool> starts;
  std::vector<double> costQuestions;
  bool acceptCost = true;
  std::vector<float> levels;

  void SetUp() override {
    ReadAloudController::Services s;
    s.main = &main;
    // Nothing here waits: the work is filed under its due time and runs when advance() reaches it.
    // There is no way to cancel it, so a timer that no longer matters still fires.
    s.after = [this](double seconds, std::function<void()> work) { timers.emplace(now + seconds, std::move(work)); };
    s.worker = &worker;
    s.synthesis = &synthesis;
    s.defaults = &defaults;
    s.plan = &plan;
    s.readKey = [this] {
      ++keyReads;
      return key;
    };
    // Scripted replies are used up in order. Without one the service answers 200 with 4800 bytes,
    // which are heard as 2400 samples of two bytes each; the bytes are not zero, so the sound can
    // be told from silence.
    s.send = [this](const http::Request& r) -> Result<http::Response> {
      requests.push_back(r);
      if (replies.empty()) return http::Response{200, std::string(4800, '\x01')};
      // Moved out first, because pop_front destroys the element.
      auto reply = std::move(replies.front());
      replies.pop_front();
      return reply;
    };
    s.makePlayer = [this](int rate) { return ReadAloudPlayer::make(rate, {server, "", &main}); };
    // Looks at engineReads at each call, so a test can switch voices between two readings.
    s.localVoice = [this](const std::string&) -> LocalVoice* { return engineReads ? &engine : &system; };
    s.systemVoice = &system;
    s.log = [this](LogLevel, const std::string& line) { logLines.push_back(line); };
    s.baseURL = "https://tts.test";
    controller = std::make_unique<ReadAloudController>(std::move(s));
    controller->onPhase = [this](Phase p) { phases.push_back(p); };
    controller->onLevel = [this](float l) { levels.push_back(l); };
  }

  // Starts a reading and files what its callbacks report; no queue is drained here. The answer to
  // the cost question is taken from acceptCost when the question comes, so set it before settling.
  void read(const std::string& text, bool localMode = false, std::string language = "en") {
    controller->read(
        text, language, localMode,
        [this](double d) {
          costQuestions.push_back(d);
          return acceptCost;
        },
        [this](bool cloud) { starts.push_back(cloud); }, [this](const Outcome& o) { outcomes.push_back(o); });
  }
  // Runs every queue until nothing is left, as the threads would.
  void settle() {
    // Work on one queue may post to another, so the passes go on until one of them runs nothing.
    // C++ does not fix the order in which the three drains of a pass are called; no test may
    // depend on it.
    while (main.drain() + worker.drain() + synthesis.drain() > 0) {
    }
  }
  // The sound server plays until the reading has drained or `rounds` pulls are done.
  void play(int rounds = 200) {
    // Settling after each pull lets the controller hear of the progress before the next one. The
    // bound on rounds ends the loop for a reading that never finishes, such as a paused one.
    for (int i = 0; i < rounds && controller->isReading(); ++i) {
      server->pullPlayback(4800);
      settle();
    }
  }
  void advance(double seconds) {
    // The clock jumps the whole way before any timer runs, so a timer set by the work below counts
    // from the new time, not from the moment its parent was due.
    now += seconds;
    while (!timers.empty() && timers.begin()->first <= now) {
      // Taken out of the map before it runs, since the work may add timers of its own.
      auto work = std::move(timers.begin()->second);
      timers.erase(timers.begin());
      work();
      settle();
    }
  }
  bool logged(const std::string& line) const { return std::count(logLines.begin(), logLines.end(), line) > 0; }
  // Sets all that a cloud reading needs: provider, model and a key that is found. Call it before
  // read(); a test that wants another key result overwrites `key` afterwards.
  void chooseCloud(const std::string& model = "eleven_flash_v2_5") {
    defaults.put(settings::kReadAloudProvider, std::string("elevenlabs"));
    defaults.put(settings::kReadAloudModel, model);
    key = {Lookup::Kind::Found, "sk_test"};
  }
};

TEST_F(ControllerTest, NothingToRead_FailsWithoutAnyPhase) {
  read(" \n\t ");
  settle();
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::failed("Nothing to read")}));
  EXPECT_TRUE(phases.empty());
  // The start callback stays silent too: the text is refused before any voice is announced.
  EXPECT_TRUE(starts.empty());
  EXPECT_FALSE(controller->isReading());
}

TEST_F(ControllerTest, LocalReading_SpeaksEveryPieceInOrderAndFinishesOnceHeard) {
  read("First sentence here. Second sentence here.", false, "sv-SE");
  settle();
  EXPECT_EQ(starts, (std::vector<bool>{false}));
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::reading}));
  // Settling alone has the pieces spoken but leaves the reading running; it finishes only once the
  // server has pulled the sound.
  play();
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::finished()}));
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::reading, Phase::ended}));
  // The recogniser names no language, so both pieces take the base language, "sv" from "sv-SE".
  // The blank between the sentences is gone by the time the voice gets them.
  EXPECT_EQ(system.spoken, (std::vector<std::pair<std::string, std::string>>{{"First sentence here.", "sv"},
                                                                             {"Second sentence here.", "sv"}}));
  const auto heard = server->played();
  // Two tenths of a second of the voice's tone, nothing else but silence.
  EXPECT_EQ(std::count(heard.begin(), heard.end(), 0.25f), 4800);
  // The playback stream is gone after the reading, not merely idle.
  EXPECT_EQ(server->playbackCount(), 0);
}

TEST_F(ControllerTest, NothingReadReachesTheLog) {
  chooseCloud();
  // The service's error text stands in for one that quotes the reading, so the log may not repeat
  // the body.
  replies.push_back(http::Response{500, R"({"detail":{"status":"secret words quoted back"}})"});
  read("Private words nobody may log. More private words here.");
  settle();
  engineReads = true;
  engine.failing = true;
  // Local Mode, as the cloud voice is still chosen and the failing engine would not be reached
  // otherwise.
  read("Private words nobody may log.", true);
  settle();
  play();
  controller->togglePause();
  // With an empty log the loop below would pass without checking anything.
  ASSERT_FALSE(logLines.empty());
  for (const auto& line : logLines) {
    // The first letter is left off so that both "Private" and "private" would be found.
    EXPECT_EQ(line.find("rivate"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

TEST_F(ControllerTest, LongFirstSentence_IsSpokenInAShortPieceFirst) {
  struct Case {
    std::string sentence;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"Short enough to go at once.", {"Short enough to go at once."}},
      {"When the meeting ends, everyone gets the notes and the list of open questions.",
       {"When the meeting ends,", "everyone gets the notes and the list of open questions."}},
      {"Every participant receives the written summary shortly after the meeting has ended.",
       {"Every participant receives the written summary", "shortly after the meeting has ended."}},
      // An early break still ends the first piece: the last word within the limit would make it
      // longer than what a streaming voice speaks first from the whole sentence.
      {"On May seventh, two thousand twenty-four the board met at nine to discuss twelve questions.",
       {"On May seventh,", "two thousand twenty-four the board met at nine to discuss twelve questions."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    // The voice is shared by all rows and would still hold the pieces of the row before.
    system.spoken.clear();
    read(c.sentence + " A second sentence stays whole, however long it happens to be in the end.");
    settle();
    play();
    std::vector<std::string> spoken;
    for (const auto& [text, language] : system.spoken) spoken.push_back(text);
    // The extra piece is the second sentence, which must come through uncut although it is longer
    // than the limit for the first piece.
    ASSERT_EQ(spoken.size(), c.pieces.size() + 1);
    EXPECT_EQ(std::vector<std::string>(spoken.begin(), spoken.end() - 1), c.pieces);
    // The limit for the first piece is 48 characters. "Every participant receives the written
    // summary" has 46; with "shortly" it would have 54, so the cut falls before that word.
    EXPECT_LE(ReadAloudPlan::characters(spoken.front()), 48u);
  }
}

TEST_F(ControllerTest, EngineThatFails_IsReplacedByTheSystemVoiceForThatPiece) {
  engineReads = true;
  engine.failing = true;
  read("Only one sentence here.");
  settle();
  play();
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::finished()}));
  // One attempt each: the engine is not tried again for the piece, and the system voice speaks it
  // once.
  EXPECT_EQ(engine.spoken.size(), 1u);
  EXPECT_EQ(system.spoken.size(), 1u);
  // The engine's own words stay out of the log; they may quote the text.
  EXPECT_TRUE(logged("ReadAloud: Kokoro failed; the system voice reads on"));
  // Now both voices fail. There is nothing left to fall back on, so the reading ends with the
  // system voice's message, not the engine's.
  system.failing = true;
  read("Another sentence to read.");
  settle();
  EXPECT_EQ(outcomes.back(), Outcome::failed("eSpeak NG couldn't read it."));
}

TEST_F(ControllerTest, NewReading_EndsTheRunningOneFirst) {
  read("The first text to read.");
  settle();
  read("The second text to read.");
  // No queue has been drained since the second read(), so the first reading's outcome comes from
  // within that call.
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::stopped()}));
  settle();
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::reading, Phase::ended, Phase::reading}));
  play();
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::stopped(), Outcome::finished()}));
}

TEST_F(ControllerTest, CloudVoice_IsLeftOutByLocalModeAndWithoutAKey) {
  chooseCloud();
  read("Local Mode keeps this text here.", true);
  settle();
  EXPECT_EQ(starts, (std::vector<bool>{false}));
  // Local Mode is decided before the key is looked up, so the keychain is not touched at all.
  EXPECT_EQ(keyReads, 0);
  play();
  key = {Lookup::Kind::Unreadable, {}};
  read("No readable key means this computer's voice.");
  settle();
  EXPECT_EQ(starts, (std::vector<bool>{false, false}));
  // Without Local Mode the key is read, once; a key that can't be read leads to the local voice
  // and not to a failed reading.
  EXPECT_EQ(keyReads, 1);
  play();
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::finished(), Outcome::finished()}));
}

TEST_F(ControllerTest, CloudReading_AsksChunkByChunkWithVoicesAndNeighbours) {
  chooseCloud();
  defaults.set(settings::kReadAloudVoicePerLanguage, nlohmann::json{{"sv", "svensk-röst"}, {"en", ""}});
  read("Första meningen här. Andra meningen här.", false, "sv");
  settle();
  EXPECT_EQ(starts, (std::vector<bool>{true}));
  play();
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::finished()}));
  ASSERT_EQ(requests.size(), 2u);
  const auto first = nlohmann::json::parse(requests[0].body), second = nlohmann::json::parse(requests[1].body);
  // The voice's name goes into the path percent-encoded: "ö" is the two UTF-8 bytes C3 B6.
  EXPECT_NE(requests[0].url.find("/v1/text-to-speech/svensk-r%C3%B6st/stream"), std::string::npos);
  EXPECT_EQ(first["text"], "Första meningen här.");
  EXPECT_EQ(first["next_text"], "Andra meningen här.");
  // The first chunk has no neighbour before it, and the field is then absent rather than empty.
  EXPECT_FALSE(first.contains("previous_text"));
  EXPECT_EQ(second["previous_text"], "Första meningen här.");
  EXPECT_EQ(second["language_code"], "sv");
  // Each chunk's audio, with a quarter of a second between the two.
  const auto heard = server->played();
  // The pause between the chunks is zeros, so counting the other samples leaves just the two
  // replies of 4800 bytes, 2400 samples each.
  EXPECT_EQ(std::count_if(heard.begin(), heard.end(), [](float v) { return v != 0; }), 2 * 2400);

  // A stored map with anything but texts counts as empty.
  defaults.set(settings::kReadAloudVoicePerLanguage, nlohmann::json{{"sv", 5}});
  EXPECT_EQ(ReadAloudController::voiceID(defaults, "sv"), "EXAVITQu4vr4xnSDxMaL");
}

TEST_F(ControllerTest, CostQuestion_OnlyAbove5000CharactersAndDecliningStops) {
  auto chunks = [](size_t total) {
    // Two chunks that add up to `total` characters, so the limit is tested on the sum and not on
    // one chunk.
    return std::vector<ReadAloudChunk>{{std::string(total - 1, 'a'), "en"}, {"b", "en"}};
  };
  // Exactly 5000 characters ask nothing; one more does. The flash model costs half of the
  // multilingual one for the same text.
  EXPECT_EQ(ReadAloudController::costOf(chunks(5000), "eleven_multilingual_v2"), std::nullopt);
  EXPECT_NEAR(*ReadAloudController::costOf(chunks(5001), "eleven_multilingual_v2"), 0.40, 0.001);
  EXPECT_NEAR(*ReadAloudController::costOf(chunks(5001), "eleven_flash_v2_5"), 0.20, 0.001);

  chooseCloud("eleven_multilingual_v2");
  std::string text;
  // 120 sentences of 50 characters are 6000 without their blanks, well over the limit; at the
  // price above that is about 0.48.
  for (int i = 0; i < 120; ++i) text += "Every sentence of this long text adds fifty chars. ";
  acceptCost = false;
  read(text);
  settle();
  ASSERT_EQ(costQuestions.size(), 1u);
  EXPECT_GT(costQuestions[0], 0.4);
  // Declining counts as a stop, not as a failure, and comes before the start callback and any
  // request.
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::stopped()}));
  EXPECT_TRUE(starts.empty());
  EXPECT_TRUE(requests.empty());
}

TEST_F(ControllerTest, PauseDuringTheKeyRead_StartsThePlayerPausedWithTheTimeOutRunning) {
  chooseCloud();
  read("Paused before a sound was made.");
  controller->togglePause();  // the key read is still on the worker
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::paused}));
  settle();
  EXPECT_EQ(starts, (std::vector<bool>{true}));
  // Paused is reported a second time when the player starts; reading is never reported in between.
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::paused, Phase::paused}));
  EXPECT_TRUE(server->playbackPaused());
  EXPECT_EQ(server->pullPlayback(4800), 0u);
  // The time-out is 600 seconds: at 599 the reading is still there, and one second later it is
  // stopped.
  advance(599);
  EXPECT_TRUE(controller->isReading());
  advance(1);
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::stopped()}));
  EXPECT_TRUE(logged("ReadAloud: paused"));
  EXPECT_TRUE(logged("ReadAloud: paused too long, stopping"));
}

TEST_F(ControllerTest, ResumingDisarmsThePauseTimeOut) {
  read("A reading that is paused and resumed.");
  settle();
  controller->togglePause();
  advance(300);
  controller->togglePause();
  EXPECT_FALSE(server->playbackPaused());
  // The clock passes 600, when the time-out of the first pause was due. That timer still fires
  // here, so it has to notice that the reading was resumed.
  advance(400);
  EXPECT_TRUE(controller->isReading());
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::reading, Phase::paused, Phase::reading}));
  EXPECT_TRUE(logged("ReadAloud: resumed"));
  play();
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::finished()}));
}

TEST_F(ControllerTest, PauseAndStopWithoutAReading_DoNothing) {
  controller->togglePause();
  controller->stop(Outcome::stopped());
  settle();
  EXPECT_TRUE(phases.empty());
  EXPECT_TRUE(outcomes.empty());
  // Not even a log line: both calls return without effect when nothing is being read.
  EXPECT_TRUE(logLines.empty());
}

TEST_F(ControllerTest, RefusedSecondChunk_EndsTheReadingAndSilencesTheFirst) {
  chooseCloud();
  // 48000 bytes, ten times the default reply. The test pulls nothing, so this sound is still
  // waiting when the second chunk is refused.
  replies.push_back(http::Response{200, std::string(48000, '\x20')});
  replies.push_back(http::Response{401, ""});
  read("The first chunk is short. The second one is refused.");
  settle();
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::failed("ElevenLabs didn't accept the API key")}));
  EXPECT_TRUE(logged("ReadAloud: ElevenLabs 401 invalidKey"));
  // The waiting sound is dropped: the stream closes without being played to its end.
  EXPECT_EQ(server->playbackCount(), 0);
  EXPECT_EQ(phases.back(), Phase::ended);
}

TEST_F(ControllerTest, UnreachableService_FailsTheReading) {
  chooseCloud();
  // No HTTP status exists here, so the outcome has its own wording, while the log takes the
  // transport's message.
  replies.push_back(fail(http::TransportError::CannotConnect, "could not connect"));
  read("Nobody answers this request.");
  settle();
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::failed("ElevenLabs couldn't be reached")}));
  EXPECT_TRUE(logged("ReadAloud: request failed: could not connect"));
}

TEST_F(ControllerTest, SoundThatDoesNotStart_FailsTheReading) {
  // Has to be set before the reading, which opens the stream as it settles.
  server->failPlayback(true);
  read("There is no output to play to.");
  settle();
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::failed("Couldn't start the sound")}));
}

TEST_F(ControllerTest, Levels_NoneWhilePausedAndNoneFromAnEarlierReading) {
  read("Levels come from what is heard.");
  settle();
  server->pullPlayback(2048);
  settle();
  EXPECT_FALSE(levels.empty());
  levels.clear();
  // Nothing is settled between these calls, so whatever they post is still queued when stop()
  // comes. The pull and the settling afterwards give it every chance to run, and still no level
  // may arrive.
  controller->togglePause();
  controller->togglePause();
  controller->togglePause();  // paused again
  controller->stop(Outcome::stopped());
  server->pullPlayback(2048);
  settle();
  EXPECT_TRUE(levels.empty());
}

}  // namespace
}  // namespace dorvu::readaloud
