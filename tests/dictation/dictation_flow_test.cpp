#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <cmath>

#include "dictation/dictation_capture.h"
#include "dictation/setting_keys.h"
#include "dictation/text_preparation.h"
#include "dictation_fakes.h"
#include "dictionary/dictation_dictionary.h"
#include "dictionary/dictation_rules.h"
#include "dictionary/dictionary_store.h"
#include "storage/dorvu_logger.h"
#include "support/temp_dir.h"
#include "support/whisper_cpp_file.h"

namespace dorvu::dictation::test {
namespace {

using A = AppState;

TEST(DictationDiscard, EachPeakTakesItsPathWithItsLogLineAndToast) {
  struct Case {
    float peak;
    bool transcribed;
    LogLevel level;
    std::string line;
    std::string toast;
    std::string symbol = {};  // empty: the pill's own mark
    std::optional<AccentColor> tint = {};
    double seconds = 0;
  };
  const std::vector<Case> cases{
      {0.29f, false, LogLevel::Info, "Discarded silent recording — peak 0.29 below threshold", "No speech detected", "",
       std::nullopt, 1.5},
      {0.005f, false, LogLevel::Warn,
       "Discarded recording with zero input signal (peak 0.005) from Test Mic — mic likely not live yet",
       "No signal from Test Mic", "mic.slash", AccentColor{0.9, 0.45, 0.35}, 5.0},
      {0.30f, true, LogLevel::Info, "recording peak level 0.30 (silence threshold 0.3)", "✓ pasted into Editor", "",
       std::nullopt, 1.8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peak);
    FlowWorld w;
    w.dictate(c.peak);
    EXPECT_EQ(w.flow->state(), A::Idle);
    EXPECT_TRUE(w.logged(c.level, c.line)) << w.allLines();
    ASSERT_EQ(w.pill.lastTitle(), c.toast);
    EXPECT_EQ(w.pill.toasts.back().symbol, c.symbol);
    EXPECT_EQ(w.pill.toasts.back().tint, c.tint);
    EXPECT_DOUBLE_EQ(w.pill.toasts.back().seconds, c.seconds);
    EXPECT_EQ(w.parakeet.files.size(), c.transcribed ? 1u : 0u);
    ASSERT_TRUE(w.recorder.lastFile);
    // A discarded recording is deleted; a transcribed one is the engine's to delete.
    EXPECT_EQ(std::filesystem::exists(*w.recorder.lastFile), c.transcribed);
  }
}

// A recording the disk had no room for comes from memory: it is transcribed and pasted as any
// other, and the user is told why the disk matters, with a notice that stays.
TEST(DictationDiscard, ARecordingKeptOffTheFullDiskIsTranscribedAndTheUserToldTheDiskIsFull) {
  FlowWorld w;
  w.recorder.offDisk = "The disk is full";
  w.dictate(0.8f);
  EXPECT_EQ(w.parakeet.files.size(), 1u);
  EXPECT_EQ(w.history.entries.size(), 1u);
  EXPECT_EQ(w.pill.standing, "The disk is full");
  EXPECT_TRUE(std::any_of(w.pill.toasts.begin(), w.pill.toasts.end(), [](const auto& t) {
    return t.title == "The disk is full" && t.detail.find("in memory") != std::string::npos;
  }));
  EXPECT_TRUE(w.logged(LogLevel::Warn, "Dictation: The disk is full; the recording is kept in memory")) << w.allLines();
}

// A sound server that freezes mid-dictation sends nothing more: the recording heard far less
// than it lasted, and the notice names the sound server, not the microphone's input.
TEST(DictationDiscard, ASoundServerThatStopsSendingIsNamedNotTheMicrophone) {
  FlowWorld w;
  w.dictate(0.0f, 0.05, [&] { w.main.advance(3.0); });
  EXPECT_EQ(w.flow->state(), A::Idle);
  EXPECT_EQ(w.pill.lastTitle(), "The audio system isn't answering") << w.allLines();
  EXPECT_TRUE(w.logged(LogLevel::Warn, "the sound server stopped sending it")) << w.allLines();
  EXPECT_TRUE(w.parakeet.files.empty());
}

TEST(DictationDiscard, NoFileFromTheRecorderIsAnErrorAndNothingIsTranscribed) {
  FlowWorld w;
  w.recorder.produceFile = false;
  w.dictate(0.9f);
  EXPECT_TRUE(w.logged(LogLevel::Error, "recorder returned no file")) << w.allLines();
  EXPECT_EQ(w.pill.lastTitle(), "Recording failed. No audio captured");
  EXPECT_EQ(w.flow->state(), A::Idle);
  EXPECT_TRUE(w.parakeet.files.empty());
}

TEST(DictationDiscard, EmptyEngineResultAndEngineFailureEndIdleWithTheirToasts) {
  {
    FlowWorld w;
    w.parakeet.text = std::string(" \n\t ");
    w.dictate(0.8f);
    EXPECT_EQ(w.pill.lastTitle(), "Nothing captured");
    EXPECT_TRUE(w.history.entries.empty());
  }
  {
    FlowWorld w;
    std::vector<std::pair<std::string, std::string>> notified;
    w.make([&](DictationFlow::Services& s) {
      s.transcriptionFailed = [&](const std::string& title, const std::string& reason) {
        notified.emplace_back(title, reason);
      };
    });
    w.parakeet.text.reset();
    w.dictate(0.8f);
    EXPECT_EQ(w.pill.lastTitle(), "Transcription failed. Try again");
    // The pill says only that it failed, for 2 s; the notification after it says why.
    EXPECT_EQ(w.pill.toasts.back().detail, "");
    EXPECT_EQ(w.pill.toasts.back().seconds, 2.0);
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0].first, "Transcription Failed");
    EXPECT_FALSE(notified[0].second.empty()) << "the notification does not say why";
    EXPECT_EQ(w.flow->state(), A::Idle);
  }
}

TEST(DictationDispatch, UnknownModelOrNoEngineKeepsTheRecording) {
  for (std::string id : {"no-such-model", "parakeet-ultra"}) {
    SCOPED_TRACE(id);
    FlowWorld w;
    w.registry.registerEngine(engines::WhisperModel::Provider::Sonvexa, nullptr);
    w.defaults.set("whisperModel", id);
    w.dictate(0.8f);
    EXPECT_EQ(w.pill.lastTitle(), "Transcription failed. Try again");
    EXPECT_TRUE(w.logged(LogLevel::Warn, "kept audio for recovery: rec-1.wav")) << w.allLines();
    EXPECT_TRUE(std::filesystem::exists(*w.recorder.lastFile));
    EXPECT_TRUE(w.logged(LogLevel::Error, id == "no-such-model" ? "'no-such-model' is not a known model"
                                                                : "no engine for parakeet-ultra (coreML)"))
        << w.allLines();
  }
}

// A whisper.cpp model put in the models folder by hand, as the README tells an English user to.
TEST(DictationDispatch, AWhisperCppFilePutInTheModelsFolderIsDictatedWithAndABadOneSaysWhy) {
  struct Case {
    const char* id;
    bool model;  // laid out as a whisper.cpp model
    bool transcribed;
    const char* line;
  };
  const std::vector<Case> cases{
      {"base.en", true, true, ""},
      {"notes", false, false,
       "TranscriptionEngineRegistry: ggml-notes.bin: This file is not a whisper.cpp model: it does not begin the way a "
       "ggml model file does."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    FlowWorld w;
    w.registry.findHandPlacedIn(engines::ModelLocations{w.dir / "models", {}});
    dorvu::test::placeHandModel(w.dir / "models", c.id, c.model);
    w.defaults.set("whisperModel", std::string(c.id));
    w.defaults.set("whisperLanguage", std::string("sv"));
    w.dictate(0.8f);
    EXPECT_EQ(w.whisper.files.size(), c.transcribed ? 1u : 0u) << w.allLines();
    EXPECT_TRUE(w.parakeet.files.empty());
    if (c.transcribed) {
      ASSERT_EQ(w.whisper.languages.size(), 1u);
      EXPECT_EQ(w.whisper.languages[0], "en") << "an English-only model is dictated in English";
      ASSERT_EQ(w.history.entries.size(), 1u) << w.allLines();
      EXPECT_EQ(w.history.entries[0].rawText, "hello world");
    } else {
      EXPECT_EQ(w.pill.lastTitle(), "Transcription failed. Try again");
      EXPECT_TRUE(w.logged(LogLevel::Error, c.line)) << w.allLines();
      EXPECT_TRUE(std::filesystem::exists(*w.recorder.lastFile)) << "kept for another try";
    }
  }
}

TEST(DictationDispatch, DebugCopiesOnlyWhereHooksAreAllowedAndTheSettingIsOn) {
  struct Case {
    const char* what;
    bool hooksAllowed, settingOn, engineFails;
    size_t copies;
  };
  const Case cases[] = {
      {"hooks allowed, setting on", true, true, false, 1},
      {"kept even when the transcription fails", true, true, true, 1},
      {"setting off", true, false, false, 0},
      {"hooks not allowed", false, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowWorld w;
    const auto folder = w.dir / "support" / "debug-recordings";
    w.make([&](DictationFlow::Services& s) {
      s.debugRecordingsFolder = c.hooksAllowed ? folder : std::filesystem::path{};
    });
    w.defaults.set("debugKeepRecordings", c.settingOn);
    if (c.engineFails) w.parakeet.text.reset();
    w.dictate(0.8f);
    std::vector<std::filesystem::path> copies;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) copies.push_back(e.path());
    ASSERT_EQ(copies.size(), c.copies);
    if (copies.empty()) continue;
    const std::string name = copies[0].filename().string();
    EXPECT_EQ(name.rfind("rec-", 0), 0u) << name;
    EXPECT_EQ(copies[0].extension(), ".wav");
    // The recorder's file as it was: the same samples written again give the same bytes.
    const auto expected = w.dir / "expected.wav";
    auto writer = audio::FloatWavWriter::create(expected);
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->write(w.recorder.samples));
    (*writer)->close();
    const auto bytes = [](const std::filesystem::path& f) {
      std::ifstream in(f, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(bytes(copies[0]), bytes(expected));
  }
}

TEST(DictationDispatch, ForcedLanguageWinsOverTheSetting) {
  FlowWorld w;
  w.defaults.set("whisperModel", "nb-small");
  w.defaults.set("whisperLanguage", "sv");
  w.dictate(0.8f);
  ASSERT_EQ(w.whisper.languages.size(), 1u);
  EXPECT_EQ(w.whisper.languages[0], "no");
}

// A model that hears one language only decides the language of the text steps and of the
// history entry, whatever the language setting says.
TEST(DictationText, TheStepsAndTheHistoryTakeTheLanguageTheModelHears) {
  struct Case {
    const char* model;
    const char* said;
    const char* language;
    bool lineBreak;
  };
  const Case cases[] = {
      {"kb-medium", "Ny rad.", "sv", true},         // a Swedish model under an English setting
      {"kb-medium", "New line.", "sv", false},      // English commands are words to it
      {"revovuvavo", "Ny rad.", "sv", true},        // so is the Swedish model of the other family
      {"parakeet-ultra", "New line.", "en", true},  // a model that follows the setting
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + ": " + c.said);
    FlowWorld w;
    w.defaults.set("whisperModel", c.model);
    w.defaults.set("whisperLanguage", "en");
    (engines::WhisperModel::find(c.model)->isParakeet() ? w.parakeet : w.whisper).text = std::string(c.said);
    w.dictate(0.8f);
    ASSERT_EQ(w.history.entries.size(), 1u) << w.allLines();
    EXPECT_EQ(w.history.entries[0].languageDetected, c.language);
    EXPECT_EQ(w.keys.field.find('\n') != std::string::npos, c.lineBreak) << w.keys.field;
    EXPECT_EQ(w.logged(LogLevel::Info, "Dictation commands: 1 applied"), c.lineBreak);
  }
}

// Only a text with words that goes out as said in the Raw mode may lead to the question about the
// cloud for its application; a voice action, a text with no words, one the commands emptied, a
// failed transcription and a clean-up lead to none.
TEST(DictationText, OnlyWordsPastedAsSaidInTheRawModeQueueTheCloudQuestion) {
  struct Case {
    const char* name;
    std::optional<std::string> said;
    ai::CleanupMode mode;
    bool voiceAction;
    int asked;
  };
  const Case cases[] = {
      {"words in Raw", "hello world", ai::CleanupMode::Raw, false, 1},
      {"a lone question mark", "?", ai::CleanupMode::Raw, false, 0},
      {"emptied by a command", "Scratch that.", ai::CleanupMode::Raw, false, 0},
      {"a voice action", "open the calendar", ai::CleanupMode::Raw, true, 0},
      {"a failed transcription", std::nullopt, ai::CleanupMode::Raw, false, 0},
      {"words cleaned up", "hello world", ai::CleanupMode::Cleanup, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    w.defaults.set("whisperLanguage", "en");
    w.defaults.set("whisperModel", "parakeet-ultra");  // a model that hears the setting's language
    int queued = 0;
    size_t deliveredThen = 99;
    w.make([&](DictationFlow::Services& s) {
      s.tryVoiceAction = [&](const std::string&) { return c.voiceAction; };
      s.queueAutoCloudAsk = [&] {
        ++queued;
        deliveredThen = w.history.entries.size();
      };
    });
    w.mode = ModeRef::builtIn(c.mode);
    w.parakeet.text = c.said;
    w.dictate(0.8f);
    EXPECT_EQ(w.flow->state(), AppState::Idle);
    EXPECT_EQ(queued, c.asked);
    if (c.asked) {
      EXPECT_EQ(deliveredThen, 0u) << "told before the delivery";
      EXPECT_EQ(w.history.entries.size(), 1u);
    }
  }
}

TEST(DictationTrim, WhisperRecordingsLoseTheirSilentTailOthersAreNotTrimmed) {
  // Five seconds of a loud tone, then three of faint room noise.
  std::vector<float> samples;
  for (int i = 0; i < 5 * 16000; ++i) samples.push_back(0.5f * std::sin(i * 0.05f));
  for (int i = 0; i < 3 * 16000; ++i) samples.push_back((i % 7 - 3) * 0.0005f);
  {
    FlowWorld w;
    w.defaults.set("whisperModel", "kb-medium");
    w.recorder.samples = samples;
    w.dictate(0.8f);
    EXPECT_TRUE(w.logged(LogLevel::Info, "AudioTrimmer: removed 2.55 s of silent tail")) << w.allLines();
    EXPECT_TRUE(w.logged(LogLevel::Info, "(incl. silent-tail trim)"));
    auto info = audio::recordingFileInfo(w.whisper.files.at(0));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->frames, 5 * 16000 + 7200);
  }
  {
    FlowWorld w;  // the default model is of a family that is never trimmed
    w.recorder.samples = samples;
    w.dictate(0.8f);
    EXPECT_FALSE(w.logged(LogLevel::Info, "AudioTrimmer"));
    EXPECT_TRUE(w.logged(LogLevel::Info, "(no trim needed)")) << w.allLines();
  }
}

TEST(DictationStart, KeyUpWhileTheInputOpensWaitsForTheStartThenStops) {
  FlowWorld w;
  w.flow->recordKeyDown();
  w.main.drain();
  w.flow->recordKeyUp();
  EXPECT_EQ(w.pill.labels.back(), "Finishing up…");
  EXPECT_EQ(w.recorder.stops, 0);
  w.recorder.level(0.8f);
  w.recorder.started(true);
  w.main.advance(0.1);
  EXPECT_EQ(w.recorder.stops, 1);
  EXPECT_TRUE(w.tones.played.empty() || w.tones.played.front() != Tone::On);  // no start tone
}

TEST(DictationStart, AModelThatIsNotReadyRefusesOrRecordsWithItsMessage) {
  struct Case {
    ModelReadiness readiness;
    double percent;  // the download's progress, 0 to 1
    bool records;
    std::string toast;
  };
  const std::vector<Case> cases = {
      {ModelReadiness::Downloading, 0.429, false, "Speech model downloading, 42 %"},
      {ModelReadiness::Downloading, 0, false, "Speech model downloading, 0 %"},
      {ModelReadiness::NotDownloaded, 0, false, "Speech model not downloaded yet"},
      {ModelReadiness::Loading, 0, true, ""},  // records while the model loads, says nothing yet
      {ModelReadiness::Ready, 0, true, ""},
  };
  for (const auto& c : cases) {
    FlowWorld w;
    w.readiness = c.readiness;
    w.downloadPercent = int(c.percent * 100);
    w.flow->recordKeyDown();
    w.main.drain();
    EXPECT_EQ(w.flow->state() == AppState::Recording, c.records) << c.toast;
    EXPECT_EQ(w.recorder.started != nullptr, c.records) << c.toast;
    EXPECT_EQ(w.pill.lastTitle(), c.toast);
  }
  EXPECT_EQ(readinessMessage(ModelReadiness::Ready), std::nullopt);
  EXPECT_EQ(readinessMessage(ModelReadiness::Loading), "Speech model loading");
}

// A dictation begun while the model loaded says at its stop that the words will take a while,
// with the hourglass in amber; a model that has loaded by then says nothing.
TEST(DictationStart, ADictationBegunWhileTheModelLoadedSaysItWaitsWithAnHourglass) {
  for (const bool stillLoading : {true, false}) {
    SCOPED_TRACE(stillLoading ? "still loading at the stop" : "loaded by the stop");
    FlowWorld w;
    w.readiness = ModelReadiness::Loading;
    w.dictate(0.8f, 0.05, [&] {
      if (!stillLoading) w.readiness = ModelReadiness::Ready;
    });
    const auto shown =
        std::ranges::find_if(w.pill.toasts, [](const FakePill::Toast& t) { return t.title == "Speech model loading"; });
    ASSERT_EQ(shown != w.pill.toasts.end(), stillLoading) << w.allLines();
    if (!stillLoading) continue;
    EXPECT_EQ(shown->detail, "The first time on this computer can take a minute. Your words come when it's ready.");
    EXPECT_EQ(shown->symbol, "hourglass");
    EXPECT_EQ(shown->tint, (AccentColor{0.95, 0.72, 0.32}));
    EXPECT_DOUBLE_EQ(shown->seconds, 6.0);
  }
}

// Every press of the record key is told first, also one during a dictation; while the selected
// text is being captured a press only says to let that finish.
TEST(DictationStart, EveryPressIsToldAndAPressDuringASelectionCaptureRecordsNothing) {
  FlowWorld w;
  int pressed = 0;
  bool capturing = true;
  w.make([&](DictationFlow::Services& s) {
    s.recordKeyPressed = [&] { ++pressed; };
    s.capturingSelection = [&] { return capturing; };
  });
  w.flow->recordKeyDown();
  w.main.drain();
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(w.flow->state(), AppState::Idle);
  EXPECT_EQ(w.recorder.started, nullptr);
  ASSERT_FALSE(w.pill.toasts.empty());
  EXPECT_EQ(w.pill.toasts.back().title, "Finish the current dictation first");
  EXPECT_EQ(w.pill.toasts.back().seconds, 2.0);
  capturing = false;
  w.flow->recordKeyDown();
  w.main.drain();
  EXPECT_EQ(w.flow->state(), AppState::Recording);
  w.flow->recordKeyDown();  // a second press while recording starts nothing, but is told
  EXPECT_EQ(pressed, 3);
}

// A start the recorder could not make says why on the pill, logs it and records nothing: a
// missing sound server or microphone in a passing toast, a server that does not answer in a
// notice that stays, reported once as a stuck input as the watchdog would. Once the cause is gone
// the next press records.
TEST(DictationStart, AStartTheRecorderCouldNotMakeSaysWhyAndRecordsNothing) {
  struct Case {
    DictationRecorder::StartFailure failure;
    bool stands;
  };
  const std::vector<Case> cases = {
      {{"No sound server", "Start it.", "no sound server (connection refused)"}, false},
      {{"No microphone", "Connect one.", "the sound server offers no microphone"}, false},
      {{"The audio system isn't answering", "Nothing was recorded. Try again in a moment.",
        "the sound server is not answering (request: no answer within 3000 ms)", true},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure.title);
    FlowWorld w;
    std::vector<std::string> refusals;
    int stuck = 0;
    w.make([&](DictationFlow::Services& s) {
      s.refused = [&](const std::string& r) { refusals.push_back(r); };
      s.inputStuck = [&stuck] { ++stuck; };
    });
    w.recorder.failure = c.failure;
    w.flow->recordKeyDown();
    w.main.drain();
    ASSERT_TRUE(w.recorder.started);
    w.recorder.started(false);
    w.main.drain();
    EXPECT_EQ(w.flow->state(), AppState::Idle);
    EXPECT_EQ(w.pill.state, Pill::State::Idle);
    EXPECT_EQ(w.pill.lastTitle(), c.failure.title);
    EXPECT_EQ(w.pill.toasts.back().detail, c.failure.detail);
    EXPECT_EQ(w.pill.standing.has_value(), c.stands);
    EXPECT_EQ(refusals, std::vector<std::string>{c.failure.title});
    EXPECT_EQ(stuck, c.stands ? 1 : 0);
    EXPECT_TRUE(w.logged(LogLevel::Warn, "Recorder: " + c.failure.logLine + "; the dictation did not start"))
        << w.allLines();
    EXPECT_TRUE(w.tones.played.empty());
    w.main.advance(6);  // the watchdog of the failed start has nothing more to say
    EXPECT_EQ(w.pill.lastTitle(), c.failure.title);
    EXPECT_TRUE(w.whisper.files.empty());
    // Once the sound server is back the next press records.
    w.recorder.failure.reset();
    w.flow->recordKeyDown();
    w.main.drain();
    w.recorder.started(true);
    w.main.drain();
    EXPECT_EQ(w.flow->state(), AppState::Recording);
  }
  // A recorder that cannot say why: the plain failure, and the log says what the user was told.
  FlowWorld w;
  w.flow->recordKeyDown();
  w.main.drain();
  w.recorder.started(false);
  w.main.drain();
  EXPECT_EQ(w.pill.lastTitle(), "Recording failed to start");
  EXPECT_TRUE(w.logged(LogLevel::Warn, "Dictation: Recording failed to start")) << w.allLines();
  // A model that is not there yet is told first: nothing else can help until it is.
  FlowWorld m;
  m.recorder.failure = cases[0].failure;
  m.readiness = ModelReadiness::NotDownloaded;
  m.flow->recordKeyDown();
  m.main.drain();
  EXPECT_EQ(m.recorder.started, nullptr);
  EXPECT_EQ(m.pill.lastTitle(), "Speech model not downloaded yet");
}

TEST(DictationLiveWords, ShownOnlyOnceTheFieldIsKnownAndNeverForAPasswordField) {
  const engines::LiveText first{"hej", "och", 0}, second{"hej och", "välkommen", 0};
  {
    // An ordinary field: the samples reach the live words, the texts the pill, until the stop.
    FlowWorld w;
    w.offersLiveWords = true;
    w.flow->recordKeyDown();
    w.main.drain();
    ASSERT_TRUE(w.live);
    EXPECT_EQ(w.pill.liveAwaits, 1) << "the pill keeps room for the words on their way";
    ASSERT_TRUE(w.recorder.sink);
    w.recorder.sink(std::vector<float>(320, 0.2f));
    EXPECT_EQ(w.live->fed.size(), 320u);
    w.live->onText(first);
    w.main.drain();
    EXPECT_EQ(w.pill.liveTexts, (std::vector<std::string>{"hej|och"}));
    w.recorder.started(true);
    w.main.drain();
    w.flow->recordKeyUp();
    w.main.drain();
    EXPECT_TRUE(w.live->stopped);
    EXPECT_GE(w.pill.liveHides, 1);
    // Words the decoder still reports after the stop, and samples still arriving, go nowhere.
    w.live->onText(second);
    w.recorder.sink(std::vector<float>(320, 0.2f));
    w.main.drain();
    EXPECT_EQ(w.pill.liveTexts.size(), 1u);
    EXPECT_EQ(w.live->fed.size(), 320u);
  }
  {
    // The field is not known yet: only the newest text waits, and shows once it is known.
    FlowWorld w;
    w.offersLiveWords = true;
    w.background.holding = true;
    w.flow->recordKeyDown();
    w.main.drain();
    w.live->onText(first);
    w.live->onText(second);
    w.main.drain();
    EXPECT_TRUE(w.pill.liveTexts.empty());
    w.background.release();
    w.main.drain();
    EXPECT_EQ(w.pill.liveTexts, (std::vector<std::string>{"hej och|välkommen"}));
  }
  {
    // A password field: never shown, said once in the log, and off for the rest of the dictation.
    FlowWorld w;
    w.offersLiveWords = true;
    w.field.looks[FlowWorld::kFrontPid].password = true;
    w.flow->recordKeyDown();
    w.main.drain();
    w.live->onText(first);
    w.live->onText(second);
    w.main.drain();
    EXPECT_TRUE(w.pill.liveTexts.empty());
    EXPECT_EQ(std::count_if(w.lines.begin(), w.lines.end(),
                            [](auto& l) { return l.second == "Live text off for this dictation: secure field"; }),
              1);
  }
  {
    // A model without live words: nothing is made, the dictation goes on as before.
    FlowWorld w;
    w.dictate(0.8f);
    EXPECT_FALSE(w.live);
    EXPECT_TRUE(w.pill.liveTexts.empty());
    EXPECT_EQ(w.pill.liveAwaits, 0) << "no room is kept for words that will not come";
    EXPECT_EQ(w.parakeet.files.size(), 1u);
  }
}

TEST(DictationWarnings, ASilentMicrophoneIsNamedOnceWhileTheRecordingGoesOn) {
  struct Case {
    float level;
    bool warned;
  };
  for (const auto& c : {Case{0.0f, true}, Case{0.02f, false}}) {
    FlowWorld w;
    w.flow->recordKeyDown();
    w.main.drain();
    w.recorder.started(true);
    for (int i = 0; i < 30; ++i) {  // 3 s of level updates
      w.recorder.level(c.level);
      w.main.advance(0.1);
    }
    int warnings = 0;
    for (const auto& t : w.pill.toasts) {
      if (t.title != "Test Mic isn't picking anything up") continue;
      ++warnings;
      EXPECT_EQ(t.detail, "No sound is reaching Dorvu. Check the input in Settings, Recording.");
      EXPECT_EQ(t.seconds, 6.0);
      EXPECT_EQ(t.symbol, "mic.slash");
      EXPECT_EQ(t.tint, (AccentColor{0.9, 0.45, 0.35}));
    }
    EXPECT_EQ(warnings, c.warned ? 1 : 0) << c.level;
    EXPECT_EQ(w.logged(LogLevel::Warn, "No input signal after 1.5s from Test Mic — warning while still recording"),
              c.warned);
    EXPECT_EQ(w.flow->state(), AppState::Recording);
  }
}

// The levels reach the flow's thread after they were measured: behind other work there, or in a
// burst when a device's first blocks come at once. Each case runs on the test's clock; `blocks`
// hands the flow `n` blocks of `seconds` each at `level` without letting the thread run them.
TEST(DictationWarnings, TheSilenceWarningWaitsForTheSoundThatIsAlreadyOnItsWay) {
  auto blocks = [](FlowWorld& w, int n, float level, double seconds) {
    for (int i = 0; i < n; ++i) w.recorder.block(level, seconds);
  };
  auto speak = [](FlowWorld& w, double forSeconds) {
    for (int i = 0; i < int(forSeconds * 10 + 0.5); ++i) {
      w.recorder.level(0.6f);
      w.main.advance(0.1);
    }
  };
  struct Case {
    const char* what;
    std::function<void(FlowWorld&, decltype(blocks)&, decltype(speak)&)> run;
    bool warned;
  };
  const std::vector<Case> cases = {
      {"the thread was busy: a quiet first block is handled 2 s late, the speech queued behind it",
       [](FlowWorld& w, auto& blocks, auto& speak) {
         blocks(w, 5, 0.0f, 0.01);
         blocks(w, 20, 0.6f, 0.01);
         w.main.stall(2.0);
         w.main.drain();
         speak(w, 1.0);
       },
       false},
      {"the device's first blocks come 2 s late and all at once, quiet ones first",
       [](FlowWorld& w, auto& blocks, auto& speak) {
         w.main.advance(2.0);
         blocks(w, 30, 0.0f, 0.01);
         blocks(w, 50, 0.6f, 0.01);
         w.main.drain();
         speak(w, 1.0);
       },
       false},
      {"a quiet start of 2 s delivered at once, then speech within the first second",
       [](FlowWorld& w, auto& blocks, auto& speak) {
         blocks(w, 200, 0.0f, 0.01);
         w.main.drain();
         w.main.advance(0.5);
         speak(w, 2.0);
       },
       false},
      {"a dead microphone whose blocks also come late and at once",
       [](FlowWorld& w, auto& blocks, auto&) {
         w.main.advance(2.0);
         blocks(w, 200, 0.0f, 0.01);
         w.main.drain();
       },
       true},
      {"a dead microphone after a loud level of the recording before, still on its way",
       [](FlowWorld& w, auto& blocks, auto&) {
         auto earlier = w.recorder.block;
         w.flow->recordKeyUp();
         w.main.drain();
         w.flow->recordKeyDown();
         w.main.drain();
         w.recorder.started(true);
         w.main.drain();
         earlier(0.9f, 0.1);
         for (int i = 0; i < 20; ++i) {
           blocks(w, 10, 0.0f, 0.01);
           w.main.advance(0.1);
         }
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FlowWorld w;
    w.flow->recordKeyDown();
    w.main.drain();
    w.recorder.started(true);
    w.main.drain();
    c.run(w, blocks, speak);
    int warnings = 0;
    for (const auto& t : w.pill.toasts) warnings += t.title == "Test Mic isn't picking anything up";
    EXPECT_EQ(warnings, c.warned ? 1 : 0) << w.allLines();
    EXPECT_EQ(w.flow->state(), AppState::Recording);
  }
}

TEST(DictationWarnings, TheLongRecordingWarningComesWhenRecognisingWouldTakeFortySeconds) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, nlohmann::json>> settings;
    std::optional<double> seconds;
  };
  const std::vector<Case> cases = {
      {"the developer's override wins", {{"debugLongRecordingWarnSeconds", 12.5}, {"rtFactor_revovuvavo", 0.2}}, 12.5},
      {"a zero override counts as none; the learned speed decides",
       {{"debugLongRecordingWarnSeconds", 0}, {"rtFactor_revovuvavo", 0.2}},
       200},
      {"a learned speed that is no number is passed over", {{"rtFactor_revovuvavo", "fast"}}, 40 / 0.007},
      {"an absurdly small learned speed gives no answer", {{"rtFactor_revovuvavo", 1e-320}}, std::nullopt},
      {"a medium whisper model by estimate", {{"whisperModel", "kb-medium"}}, 40 / 0.18},
      {"an unknown model by the small estimate", {{"whisperModel", "no-such-model"}}, 40 / 0.08},
  };
  for (const auto& c : cases) {
    ::dorvu::test::TempDir dir;
    UserDefaults defaults(dir / "settings.json", dir / "managed.json");
    for (const auto& [key, value] : c.settings) defaults.set(key, value);
    const auto got = longRecordingWarnSeconds(defaults);
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.what;
    if (got) {
      EXPECT_NEAR(*got, *c.seconds, 1e-6) << c.what;
    }
  }
}

TEST(DictationWarnings, ALongRecordingWarnsWhenItsTranscriptionWillTakeAbout40Seconds) {
  struct Case {
    const char* name;
    std::optional<double> factor;  // learnt real-time factor of the model
    bool session;
    std::optional<std::string> message;
    std::optional<double> forced = std::nullopt;  // the developer's limit
  };
  const std::vector<Case> cases = {
      {"no factor known: the estimate, far later", std::nullopt, false, std::nullopt},
      {"factor 10: at 4 s", 10, false,
       "Transcription will take a little longer. For longer notes, try Session mode (Ctrl+Alt+S)."},
      {"in a session", 10, true, "Transcription will take a little longer for a clip this long."},
      {"the developer's limit of 5 s wins over the factor", 0.001, false,
       "Transcription will take a little longer. For longer notes, try Session mode (Ctrl+Alt+S).", 5},
  };
  for (const auto& c : cases) {
    FlowWorld w;
    if (c.factor) w.defaults.set("rtFactor_revovuvavo", *c.factor);
    if (c.forced) w.defaults.set("debugLongRecordingWarnSeconds", *c.forced);
    if (c.session) w.defaults.set("activeSessionID", "s1");
    w.flow->recordKeyDown();
    w.main.drain();
    w.recorder.started(true);
    auto longWarnings = [&] {
      int n = 0;
      for (const auto& t : w.pill.toasts) n += t.title == "Long recording";
      return n;
    };
    for (int i = 0; i < 35; ++i) {
      w.recorder.level(0.5f);
      w.main.advance(0.1);
    }
    EXPECT_EQ(longWarnings(), 0) << c.name;  // 3.5 s
    for (int i = 0; i < 30; ++i) {
      w.recorder.level(0.5f);
      w.main.advance(0.1);
    }
    ASSERT_EQ(longWarnings(), c.message ? 1 : 0) << c.name;
    if (!c.message) continue;
    for (const auto& t : w.pill.toasts) {
      if (t.title == "Long recording") {
        EXPECT_EQ(t.detail, *c.message) << c.name;
        EXPECT_EQ(t.seconds, 8.0);
        EXPECT_EQ(t.symbol, "clock");
        EXPECT_EQ(t.tint, (AccentColor{0.95, 0.72, 0.32}));
      }
    }
    EXPECT_EQ(std::count(w.tones.played.begin(), w.tones.played.end(), Tone::Notice), 1) << c.name;
  }
}

// The output is lowered while recording, and a cue played into it would be too faint to hear:
// the long-recording cue sounds with the volume given back, and the volume goes down again once
// the cue has sounded, unless the recording ended meanwhile. A player paused for the dictation
// is not resumed for it.
TEST(DictationWarnings, TheLongRecordingCueSoundsWithTheOutputGivenBack) {
  for (const bool stoppedDuringTheCue : {false, true}) {
    SCOPED_TRACE(stoppedDuringTheCue ? "stopped during the cue" : "still recording after it");
    FlowWorld w;
    w.defaults.set("debugLongRecordingWarnSeconds", 1.0);
    std::optional<bool> loweredAtCue;
    w.tones.onPlay = [&](Tone t) {
      if (t == Tone::Notice) loweredAtCue = w.ducker.lowered;
    };
    w.flow->recordKeyDown();
    w.main.drain();
    w.recorder.started(true);
    w.main.advance(0.2);
    ASSERT_TRUE(w.ducker.lowered);
    for (int i = 0; i < 12; ++i) {
      w.recorder.level(0.5f);
      w.main.advance(0.1);
    }
    ASSERT_EQ(w.pill.lastTitle(), "Long recording");
    ASSERT_TRUE(loweredAtCue.has_value());
    EXPECT_FALSE(*loweredAtCue);
    EXPECT_EQ(w.ducker.lifts, 1);
    EXPECT_EQ(w.ducker.restores, 0);  // a restore would resume a paused player too
    ASSERT_EQ(w.tones.sounding.size(), 1u);
    if (stoppedDuringTheCue) {
      w.flow->recordKeyUp();
      w.main.advance(0.3);
    }
    w.tones.sounding[0]();
    w.main.drain();
    EXPECT_EQ(w.ducker.lowersAgain, stoppedDuringTheCue ? 0 : 1);
    EXPECT_EQ(w.ducker.lowered, !stoppedDuringTheCue);
  }
}

TEST(DictationStart, CancelDuringStartIgnoresTheLateReportAndTheWatchdog) {
  FlowWorld w;
  w.flow->recordKeyDown();
  w.main.drain();
  w.flow->cancelRecording();
  EXPECT_EQ(w.pill.lastTitle(), "Cancelled");
  w.recorder.started(true);
  w.main.advance(6);
  EXPECT_EQ(w.flow->state(), A::Idle);
  EXPECT_EQ(w.recorder.cancels, 1);
  EXPECT_EQ(w.pill.lastTitle(), "Cancelled");
  EXPECT_TRUE(w.tones.played.empty());
}

TEST(DictationStart, WatchdogEndsAStartTheAudioSystemNeverAnswers) {
  FlowWorld w;
  w.flow->recordKeyDown();
  w.main.advance(5.1);
  EXPECT_EQ(w.flow->state(), A::Idle);
  EXPECT_TRUE(w.logged(LogLevel::Warn, "watchdog fired"));
  EXPECT_EQ(w.pill.lastTitle(), "The audio system isn't answering");
  EXPECT_EQ(w.pill.toasts.back().detail, "Nothing was recorded. Try again in a moment.");
  // The recorder answering afterwards changes nothing.
  w.recorder.started(true);
  w.main.drain();
  EXPECT_EQ(w.flow->state(), A::Idle);
}

// The notice of an audio system that never answered stands until the user closes it; the next
// start that the audio system answers ends it, and a start that fails leaves it.
TEST(DictationStart, TheNoticeOfASilentAudioSystemStandsUntilAStartSucceeds) {
  FlowWorld w;
  w.flow->recordKeyDown();
  w.main.advance(5.1);
  ASSERT_EQ(w.pill.standing, "The audio system isn't answering");
  w.flow->recordKeyDown();
  w.main.drain();
  w.recorder.started(false);
  w.main.drain();
  EXPECT_EQ(w.flow->state(), A::Idle);
  EXPECT_EQ(w.pill.standing, "The audio system isn't answering") << "a failed start ends nothing";
  w.flow->recordKeyDown();
  w.main.drain();
  w.recorder.started(true);
  w.main.drain();
  EXPECT_EQ(w.flow->state(), A::Recording);
  EXPECT_FALSE(w.pill.standing) << "the audio system answers again";
  w.flow->cancelRecording();
}

// The output goes down 0.15 s after the start: the ducker's own delay is the only one, so the
// flow hands the lower over as the recording starts.
TEST(DictationStart, TheDuckIsAskedForAsTheRecordingStarts) {
  FlowWorld w;
  w.flow->recordKeyDown();
  w.main.drain();
  w.recorder.started(true);
  w.main.drain();
  EXPECT_EQ(w.flow->state(), AppState::Recording);
  EXPECT_EQ(w.ducker.ducks, 1) << "the flow waited before asking the ducker, which waits again";
  w.flow->cancelRecording();
}

TEST(DictationStart, StartPlaysTheToneAndDucksStopRestores) {
  FlowWorld w;
  w.dictate(0.8f);
  EXPECT_EQ(w.ducker.ducks, 1);
  EXPECT_EQ(w.ducker.restores, 1);
  ASSERT_GE(w.tones.played.size(), 2u);
  EXPECT_EQ(w.tones.played[0], Tone::On);
  EXPECT_EQ(w.tones.played[1], Tone::Off);
}

// The stop tone sounds once the lowered output is back at its volume, so that it is heard in
// full; a volume that takes longer than a quarter second does not hold it up.
TEST(DictationStart, TheStopToneWaitsForTheVolumeToComeBackAQuarterSecondAtMost) {
  for (bool comesBack : {true, false}) {
    SCOPED_TRACE(comesBack ? "the volume comes back" : "the volume takes its time");
    FlowWorld w;
    w.ducker.backAtOnce = false;
    w.flow->recordKeyDown();
    w.main.drain();
    w.recorder.started(true);
    w.main.drain();
    w.recorder.level(0.8f);
    w.main.advance(0.2);
    w.flow->recordKeyUp();
    w.main.advance(0.1);
    EXPECT_EQ(w.tones.played, std::vector<Tone>{Tone::On}) << "the stop tone came with the volume still lowered";
    ASSERT_TRUE(w.ducker.back);
    if (comesBack) w.ducker.back();
    w.main.advance(comesBack ? 0.01 : 0.16);
    EXPECT_EQ(w.tones.played, (std::vector<Tone>{Tone::On, Tone::Off}));
    if (!comesBack) w.ducker.back();
    w.main.advance(1);
    EXPECT_EQ(w.tones.played, (std::vector<Tone>{Tone::On, Tone::Off})) << "played once";
    EXPECT_EQ(w.logged(LogLevel::Warn,
                       "AudioDucker: the volume was not back within 0.25 s; the sound server is slow "
                       "to answer"),
              !comesBack)
        << w.allLines();
  }
}

// Every clean-up route, with its log line, what is called and what is delivered.
TEST(DictationCleanupRoute, EachRouteIsLoggedAndEndsInDelivery) {
  struct Case {
    std::string name;
    ai::CleanupMode mode;
    bool localMode;
    std::string engine;
    ai::LocalCleanupAvailability availability;
    std::string routeLine;
    std::vector<std::string> calls;
    std::string pasted;
    std::string modeName;
    std::string toast;
  };
  using Av = ai::LocalCleanupAvailability;
  const std::vector<Case> cases{
      {"raw", ai::CleanupMode::Raw, false, "", Av::Available, "", {}, " hello world", "Raw", "✓ pasted into Editor"},
      {"cloud",
       ai::CleanupMode::Cleanup,
       false,
       "claude",
       Av::Available,
       "Cleanup route: cloud (Cleanup)",
       {"cloud:Cleanup"},
       " Cleaned by the cloud.",
       "Cleanup",
       "✓ pasted into Editor"},
      {"email always cloud",
       ai::CleanupMode::Email,
       false,
       "local",
       Av::Available,
       "Cleanup route: cloud (Email)",
       {"cloud:Email"},
       " Cleaned by the cloud.",
       "Email",
       "✓ pasted into Editor"},
      {"on this computer, chosen",
       ai::CleanupMode::Cleanup,
       false,
       "local",
       Av::Available,
       "Cleanup route: local(chosen) (Cleanup)",
       {"local"},
       " Cleaned on this computer.",
       "Cleanup",
       "✓ pasted into Editor"},
      {"Local Mode, model there",
       ai::CleanupMode::Cleanup,
       true,
       "",
       Av::Available,
       "Cleanup route: local(localMode) (Cleanup)",
       {"local"},
       " Cleaned on this computer.",
       "Cleanup",
       "✓ pasted into Editor"},
      {"Local Mode, model missing",
       ai::CleanupMode::Cleanup,
       true,
       "",
       Av::ModelNotReady,
       "Cleanup route: rawLocalMode (Cleanup)",
       {},
       " hello world",
       "Raw",
       "✓"},
      {"Local Mode, email",
       ai::CleanupMode::Email,
       true,
       "",
       Av::Available,
       "Cleanup route: rawLocalMode (Email)",
       {},
       " hello world",
       "Raw",
       "✓"},
      {"chosen but unavailable",
       ai::CleanupMode::Cleanup,
       false,
       "local",
       Av::ModelNotReady,
       "Cleanup route: rawLocalUnavailable (Cleanup)",
       {},
       " hello world",
       "Raw",
       "✓"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    w.mode = ModeRef::builtIn(c.mode);
    w.defaults.set("localModeEnabled", c.localMode);
    if (!c.engine.empty()) w.defaults.set("cleanupEngine", c.engine);
    w.cleanup.availability = c.availability;
    w.dictate(0.8f);
    if (!c.routeLine.empty()) {
      EXPECT_TRUE(w.logged(LogLevel::Info, c.routeLine)) << w.allLines();
    }
    EXPECT_EQ(w.cleanup.calls, c.calls);
    EXPECT_EQ(w.keys.field, c.pasted);
    ASSERT_EQ(w.history.entries.size(), 1u);
    EXPECT_EQ(w.history.entries[0].modeName, c.modeName);
    EXPECT_EQ(w.history.entries[0].rawText, "hello world");
    EXPECT_EQ(w.pill.lastTitle(), c.toast);
    EXPECT_EQ(w.flow->state(), A::Idle);
    // The cloud's work has its mode's label on the pill while it runs.
    const bool cloud = !c.calls.empty() && c.calls[0].starts_with("cloud:");
    EXPECT_EQ(std::count(w.pill.labels.begin(), w.pill.labels.end(), cloudCleanupLabel(c.mode)), cloud ? 1 : 0);
  }
  EXPECT_EQ(cloudCleanupLabel(ai::CleanupMode::Email), "Writing email…");
  EXPECT_EQ(cloudCleanupLabel(ai::CleanupMode::TranslateToSv), "Translating to SV…");
}

// Each as-dictated notice carries its own symbol, in the toast's own colour.
TEST(DictationCleanupRoute, NoticesOfTheAsDictatedRoutes) {
  struct Case {
    const char* name;
    bool localMode;
    const char* title;
    const char* symbol;
  };
  for (const Case& c : {Case{"Local Mode", true, "Local Mode is on", "lock.fill"},
                        Case{"nothing to clean up with here", false, "Pasted as dictated", "desktopcomputer"}}) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    w.mode = ModeRef::builtIn(ai::CleanupMode::Cleanup);
    w.defaults.set("localModeEnabled", c.localMode);
    w.defaults.set("cleanupEngine", "local");
    w.cleanup.availability = ai::LocalCleanupAvailability::ModelNotReady;
    w.dictate(0.8f);
    const auto t =
        std::find_if(w.pill.toasts.begin(), w.pill.toasts.end(), [&](const auto& t) { return t.title == c.title; });
    ASSERT_NE(t, w.pill.toasts.end()) << w.pill.lastTitle();
    if (c.localMode) {
      EXPECT_EQ(t->detail, "Pasted raw. Turn it off in Settings for AI cleanup.");
    }
    EXPECT_EQ(t->seconds, 4);
    EXPECT_EQ(t->symbol, c.symbol);
    EXPECT_FALSE(t->tint) << "the toast's own colour";
    EXPECT_EQ(w.history.entries.size(), 1u);
  }
}

TEST(DictationCleanupRoute, CustomModeRunsInTheCloudAndIsStoredUnderItsKey) {
  FlowWorld w;
  CustomMode m;
  m.id = Uuid::random();
  m.name = "A rather long name here";
  m.instruction = "Write it as a haiku.";
  w.customModes.push_back(m);
  w.mode = ModeRef::custom(m.id);
  w.dictate(0.8f);
  EXPECT_TRUE(w.logged(LogLevel::Info, "Cleanup route: cloud (custom mode)")) << w.allLines();
  EXPECT_EQ(w.cleanup.calls, std::vector<std::string>{"custom"});
  EXPECT_EQ(w.pill.labels.back(), "Writing as A rather long…");
  ASSERT_EQ(w.history.entries.size(), 1u);
  EXPECT_EQ(w.history.entries[0].modeName, "custom:" + m.id.str());
}

TEST(DictationCleanupRoute, ATranslatingModesAnswerIsKeptThoughFewOfTheSaidWordsSurvive) {
  // The answer names a word list the user never said, in another language, so it shares none of
  // the dictation's longer words: from a mode that rewrites in the same language it reads as
  // talk about the dictation; from one whose examples translate it is the rewrite.
  struct Case {
    const char* name;
    std::vector<CustomMode::Example> examples;
    bool answerUsed;
  };
  const std::string said = "Please send me the quarterly report before the meeting on Friday afternoon.";
  const Case cases[] = {
      {"English to Swedish",
       {{said, "Skicka gärna kvartalsrapporten till mig före mötet på fredag eftermiddag."}},
       true},
      {"English rewritten in English", {{said, "Please send me the quarterly report before Friday's meeting."}}, false},
      {"Norwegian written as Swedish",
       {{"Kan du sende meg kvartalsrapporten før møtet på fredag ettermiddag?",
         "Kan du skicka kvartalsrapporten till mig före mötet på fredag eftermiddag?"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    CustomMode m;
    m.id = Uuid::random();
    m.name = "Letters";
    m.examples = c.examples;
    w.customModes.push_back(m);
    w.mode = ModeRef::custom(m.id);
    w.parakeet.text = std::string("update the word list now");
    w.cleanup.cloudAnswer = std::string("Uppdatera ordlistan nu, så lägger jag till de nya namnen direkt.");
    w.dictate(0.8f);
    ASSERT_EQ(w.history.entries.size(), 1u);
    EXPECT_EQ(w.history.entries[0].modeName, c.answerUsed ? "custom:" + m.id.str() : std::string("Raw"));
  }
}

TEST(DictationCleanupRoute, CustomModeInLocalModeOrGoneIsDeliveredAsDictated) {
  {
    FlowWorld w;
    CustomMode m;
    m.id = Uuid::random();
    m.name = "Haiku";
    w.customModes.push_back(m);
    w.mode = ModeRef::custom(m.id);
    w.defaults.set("localModeEnabled", true);
    w.dictate(0.8f);
    EXPECT_TRUE(w.logged(LogLevel::Info, "Cleanup route: rawLocalMode (custom mode)"));
    EXPECT_TRUE(w.cleanup.calls.empty());
    EXPECT_EQ(w.keys.field, " hello world");
  }
  {
    FlowWorld w;
    w.mode = ModeRef::custom(Uuid::random());
    w.dictate(0.8f);
    EXPECT_TRUE(w.logged(LogLevel::Warn, "Custom mode gone before it ran; pasting as dictated"));
    EXPECT_EQ(w.history.entries.at(0).modeName, "Raw");
  }
}

TEST(DictationCleanupRoute, CloudFailureFallsBackToTheDictatedTextWithThePillNote) {
  FlowWorld w;
  w.mode = ModeRef::builtIn(ai::CleanupMode::Cleanup);
  w.defaults.set("cleanupEngine", "claude");
  w.cleanup.cloudAnswer = ai::CleanupError::network(http::TransportError::Failed, "down");
  w.dictate(0.8f);
  EXPECT_EQ(w.keys.field, " hello world");
  EXPECT_EQ(w.history.entries.at(0).modeName, "Raw");
  EXPECT_EQ(w.pill.lastTitle(), ai::CleanupError::network(http::TransportError::Failed, "").pillText());
}

// The guard on a cloud answer: a changed long number is refused first, an answer that talks
// about the dictation next; either way the dictation is pasted as said under "Raw" with the
// notice that says why.
TEST(DictationCleanupRoute, ACloudAnswerThatChangesANumberOrTalksAboutTheTextIsRefused) {
  struct Case {
    std::string name;
    bool custom;
    std::string said, answer;
    std::string pasted, modeName, notice, warning;
    bool session = false;
  };
  const std::string meta = "Sure! Here is your dictation cleaned up as you asked for it";
  const std::vector<Case> cases{
      {"accepted", false, "call me at 0701234567", "Call me at 0701234567.", " Call me at 0701234567.", "Cleanup", "",
       ""},
      {"a number changed", false, "call me at 0701234567", "Call me at 0701234568.", " call me at 0701234567", "Raw",
       "AI cleanup would have changed a number.", "Cleanup changed a long number (Cleanup) — pasting as dictated"},
      {"an answer about the text", false, "ok so send it", meta, " ok so send it", "Raw",
       "The AI answered instead of cleaning up.", "Cleanup answered the dictation (Cleanup) — pasting as dictated"},
      {"both: the number wins", false, "send 0701234567", meta + " 0709999999", " send 0701234567", "Raw",
       "AI cleanup would have changed a number.", "Cleanup changed a long number (Cleanup) — pasting as dictated"},
      {"custom, a number changed", true, "call me at 0701234567", "Call me at 0701234500.", " call me at 0701234567",
       "Raw", "AI cleanup would have changed a number.", "Custom mode changed a long number — pasting as dictated"},
      {"custom, an answer about the text", true, "ok so send it", meta, " ok so send it", "Raw",
       "The AI answered instead of writing what you said.", "Custom mode answered the dictation — pasting as dictated"},
      {"in a session", false, "ok so send it", meta, " ok so send it", "Raw", "The AI answered instead of cleaning up.",
       "Cleanup answered the dictation (Cleanup) — pasting as dictated", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    w.defaults.set("whisperLanguage", "en");
    w.defaults.set("whisperModel", "parakeet-ultra");  // a model that hears the setting's language
    w.defaults.set("cleanupEngine", "claude");
    if (c.session) w.defaults.set("activeSessionID", "s1");
    CustomMode m;
    m.id = Uuid::random();
    m.name = "Haiku";
    w.customModes.push_back(m);
    w.mode = c.custom ? ModeRef::custom(m.id) : ModeRef::builtIn(ai::CleanupMode::Cleanup);
    w.parakeet.text = c.said;
    w.cleanup.cloudAnswer = c.answer;
    w.dictate(0.8f);
    if (!c.session) {
      EXPECT_EQ(w.keys.field, c.pasted) << w.allLines();
    }
    ASSERT_EQ(w.history.entries.size(), 1u);
    EXPECT_EQ(w.history.entries[0].modeName, c.modeName);
    if (c.notice.empty()) {
      for (const auto& t : w.pill.toasts) EXPECT_NE(t.title, "Pasted as dictated");
      continue;
    }
    bool told = false;
    const std::string symbol = c.notice.find("number") != std::string::npos ? "number" : "text.bubble";
    for (const auto& t : w.pill.toasts)
      told |= t.title == (c.session ? "Added as dictated" : "Pasted as dictated") && t.detail == c.notice &&
              t.seconds == 4 && t.symbol == symbol && !t.tint;
    EXPECT_TRUE(told) << w.pill.lastTitle();
    EXPECT_TRUE(w.logged(LogLevel::Warn, c.warning)) << w.allLines();
    EXPECT_TRUE(w.logged(LogLevel::Info,
                         std::string("Claude answered in 0 ms (") + (c.custom ? "custom mode" : "Cleanup") + ")"))
        << w.allLines();
  }
}

// Spoken commands put line breaks and a bullet at the edges of the dictation; the cleaned text
// from the cloud or from this computer keeps them around its trimmed self.
TEST(DictationCleanupRoute, ACleanedDictationKeepsTheLineBreaksAndBulletOfItsEdges) {
  struct Case {
    std::string name;
    bool local;
    std::string said, answer, pasted;
  };
  const std::vector<Case> cases{
      {"a line break after", false, "Hello world. New line.", " Hello world. ", " Hello world.\n"},
      {"a line break before", false, "New line. Hello world.", "Hello world.", "\nHello world."},
      {"on this computer", true, "Hello world. New line.", "Hello world.\n\n", " Hello world.\n"},
      {"nothing at the edges", false, "hello world", "\nHello world.\n", " Hello world."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    w.defaults.set("whisperLanguage", "en");
    w.defaults.set("whisperModel", "parakeet-ultra");  // a model that hears the setting's language
    w.defaults.set("cleanupEngine", c.local ? "local" : "claude");
    w.mode = ModeRef::builtIn(ai::CleanupMode::Cleanup);
    w.parakeet.text = c.said;
    w.cleanup.cloudAnswer = c.answer;
    w.cleanup.localAnswer = c.answer;
    w.dictate(0.8f);
    EXPECT_EQ(w.keys.field, c.pasted) << w.allLines();
    ASSERT_EQ(w.history.entries.size(), 1u);
    EXPECT_EQ(w.history.entries[0].modeName, "Cleanup");
  }
}

// The dictionary terms found in the delivered text are counted as used: in the answer when it is
// delivered, in the dictated text when the answer was refused or the clean-up failed.
TEST(DictationCleanupRoute, DictionaryTermsAreCountedInTheTextThatIsDelivered) {
  struct Case {
    std::string name;
    std::string engine;
    ai::CleanupOutcome cloud;
    ai::LocalCleanupOutcome local;
    bool counted;
  };
  const std::vector<Case> cases{
      {"a cloud answer", "claude", std::string("Hello Kubernetes world."), std::string(), true},
      {"a refused cloud answer", "claude", std::string("Hello Kubernetes 0701234567."), std::string(), false},
      {"on this computer", "local", std::string(), std::string("Hello KUBERNETES world."), true},
      {"on this computer, refused", "local", std::string(),
       ai::LocalCleanupError{ai::LocalCleanupError::Kind::Busy, {}, {}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    DictionaryEntry term;
    term.term = "kubernetes";
    w.dictionary.push_back(term);
    w.defaults.set("cleanupEngine", c.engine);
    w.mode = ModeRef::builtIn(ai::CleanupMode::Cleanup);
    w.cleanup.cloudAnswer = c.cloud;
    w.cleanup.localAnswer = c.local;
    w.dictate(0.8f);
    ASSERT_EQ(w.history.entries.size(), 1u) << w.allLines();
    EXPECT_EQ(w.usedEntries, c.counted ? std::vector<std::set<Uuid>>{{term.id}} : std::vector<std::set<Uuid>>{});
  }
}

// A custom mode's failure is told once: by the application's own toast when the error has one,
// else by the note on the pill that delivery shows.
TEST(DictationCleanupRoute, ACustomModesFailureIsToldByItsToastOrByTheNoteNeverBoth) {
  for (bool hasToast : {true, false}) {
    SCOPED_TRACE(hasToast ? "its own toast" : "the note");
    FlowWorld w;
    w.customFailureHasToast = hasToast;
    CustomMode m;
    m.id = Uuid::random();
    m.name = "Haiku";
    w.customModes.push_back(m);
    w.mode = ModeRef::custom(m.id);
    const auto error = ai::CleanupError::network(http::TransportError::TimedOut, "slow");
    w.cleanup.cloudAnswer = error;
    w.dictate(0.8f);
    EXPECT_EQ(w.keys.field, " hello world");
    int notes = 0;
    for (const auto& t : w.pill.toasts) notes += t.title == error.pillText();
    EXPECT_EQ(notes, hasToast ? 0 : 1);
    EXPECT_EQ(w.history.entries.at(0).modeName, "Raw");
    EXPECT_TRUE(w.logged(LogLevel::Info, "Claude failed after 0 ms (custom mode)")) << w.allLines();
  }
}

TEST(DictationText, DictionaryAndPunctuationOnlyTextsSkipCleanup) {
  {
    FlowWorld w;
    w.mode = ModeRef::builtIn(ai::CleanupMode::Cleanup);
    w.parakeet.text = std::string("?");
    w.dictate(0.8f);
    EXPECT_TRUE(w.cleanup.calls.empty());
    EXPECT_EQ(w.history.entries.at(0).modeName, "Raw");
  }
  {
    FlowWorld w;
    DictionaryEntry e;
    e.term = "door view";
    e.replacement = "Dorvu";
    w.dictionary.push_back(e);
    w.parakeet.text = std::string("open door view now");
    w.dictate(0.8f);
    EXPECT_EQ(w.keys.field, " open Dorvu now");
    EXPECT_EQ(w.history.entries.at(0).rawText, "open door view now");
    EXPECT_EQ(w.history.entries.at(0).cleanText, "open Dorvu now");
  }
}

// Each text step that wrote something says how much; the dictionary counts its use only in its
// own step, not again when a voice action is looked for in the text as heard.
TEST(DictationText, TheTextStepsLogWhatTheyWroteAndTheDictionaryCountsOnce) {
  struct Case {
    const char* said;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"skriv till support snabel-a example punkt com", {"Spoken addresses: 1 written"}},
      {"ring noll sju tre ett två tre fyra fem sex", {"Spoken digits: 1 written"}},
      {"Hej Anna, ny rad, tack för i går.", {"Dictation commands: 1 applied"}},
      {"hej där", {}},
  };
  const std::vector<std::string> stepLines{"Spoken addresses: ", "Spoken digits: ", "Dictation commands: "};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    FlowWorld w;
    int counted = 0, asked = 0;
    w.make([&](DictationFlow::Services& s) {
      s.applyDictionary = [&](const std::string& t, const std::string&, bool countUse) {
        counted += countUse;
        return t;
      };
      s.tryVoiceAction = [&](const std::string&) {
        ++asked;
        return false;
      };
    });
    w.parakeet.text = std::string(c.said);
    w.dictate(0.8f);
    ASSERT_EQ(w.flow->state(), AppState::Idle);
    for (const auto& line : stepLines) {
      bool expected = false;
      for (const auto& l : c.lines) expected |= l.rfind(line, 0) == 0;
      EXPECT_EQ(w.logged(LogLevel::Info, line), expected) << line << "\n" << w.allLines();
    }
    for (const auto& l : c.lines) EXPECT_TRUE(w.logged(LogLevel::Info, l)) << l;
    EXPECT_EQ(counted, 1);
  }
}

// The dictionary step as the application wires it: every entry of the store with the built-in
// terms of the language, and the use of each entry counted.
TEST(DictationText, TheStoresShortcutsProductNameAndBuiltInTermsReachThePastedText) {
  FlowWorld w;
  DorvuLogger logger{{w.dir / "Logs", false}};
  DictionaryStore store{{w.defaults, logger, {}, {}}};
  store.seed(brandNameEntry());
  DictionaryEntry shortcut;
  shortcut.term = "btw";
  shortcut.replacement = "by the way";
  shortcut.purpose = DictionaryEntry::Purpose::Shortcut;
  DictionaryEntry spelling;
  spelling.term = "kalle anka";
  spelling.replacement = "Kalle Anka";
  DictionaryEntry kept;  // a word to keep: handed to the engine, not a replacement
  kept.term = "Grafana";
  for (auto* e : {&shortcut, &spelling, &kept}) {
    e->id = Uuid::random();
    store.add(*e);
  }
  w.defaults.set("whisperLanguage", "sv");
  w.make([&](DictationFlow::Services& s) {
    s.dictionary = [&](const std::string& lang) { return store.activeEntries(lang); };
    s.applyDictionary = dictationDictionaryStep([&] { return &store; }, w.defaults, dictationRules(), s.log);
  });
  w.parakeet.text = std::string("btw jag använder dörva med github och kalle anka");
  w.dictate(0.8f);
  EXPECT_EQ(w.history.entries.at(0).cleanText, "by the way jag använder Dorvu med GitHub och Kalle Anka");
  EXPECT_EQ(w.keys.field, " by the way jag använder Dorvu med GitHub och Kalle Anka");
  EXPECT_TRUE(w.logged(LogLevel::Info, "Brand name: 1 written"));
  for (const auto& e : store.entries()) {
    SCOPED_TRACE(e.term);
    EXPECT_EQ(e.useCount, e.term == "Grafana" ? 0 : 1);
  }
  // A capture for the modes page gets the same text steps but counts nothing.
  w.make([&](DictationFlow::Services& s) {
    s.applyDictionary = dictationDictionaryStep([&] { return &store; }, w.defaults, dictationRules(), s.log);
    s.captureIsTest = [] { return std::optional<bool>(false); };
    s.captured = [&](const std::string& t) { w.lines.emplace_back(LogLevel::Info, "captured: " + t); };
  });
  w.flow->handleTranscript("btw jag använder dörva", 1);
  EXPECT_TRUE(w.logged(LogLevel::Info, "captured: by the way jag använder Dorvu"));
  for (const auto& e : store.entries()) EXPECT_LE(e.useCount, 1) << e.term;
}

TEST(DictationText, OnlyLettersAndNumbersMakeWords) {
  struct Case {
    const char* text;
    bool words;
  };
  for (const Case& c : {Case{"?", false},
                        {"…", false},
                        {"¿?", false},
                        {"— «» ‽", false},
                        {"€ ✓ 🙂", false},
                        {"\xff\xfe", false},
                        {"ö", true},
                        {"日本", true},
                        {"٣", true},
                        {"Ⅻ", true},
                        {"a", true},
                        {"7", true},
                        {"¿qué?", true}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hasWords(c.text), c.words);
  }
  FlowWorld w;
  w.mode = ModeRef::builtIn(ai::CleanupMode::Cleanup);
  w.parakeet.text = std::string("…");
  w.dictate(0.8f);
  EXPECT_TRUE(w.cleanup.calls.empty());
  EXPECT_EQ(w.history.entries.at(0).modeName, "Raw");
}

// A line break or a bullet is something to type; only a text the commands emptied is nothing.
TEST(DictationText, OnlyATextWithNoCharacterLeftIsNothingToPaste) {
  struct Case {
    const char* language;
    const char* said;
    ai::CleanupMode mode;
    bool delivered;
  };
  const Case cases[] = {
      {"en", "New line.", ai::CleanupMode::Raw, true},
      {"en", "New paragraph.", ai::CleanupMode::Cleanup, true},
      {"sv", "Ny rad.", ai::CleanupMode::Email, true},
      {"en", "Scratch that.", ai::CleanupMode::Raw, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    FlowWorld w;
    w.defaults.set("whisperLanguage", c.language);
    w.defaults.set("whisperModel", "parakeet-ultra");  // a model that hears the setting's language
    w.mode = ModeRef::builtIn(c.mode);
    w.parakeet.text = std::string(c.said);
    w.dictate(0.8f);
    EXPECT_EQ(w.flow->state(), AppState::Idle);
    EXPECT_TRUE(w.logged(LogLevel::Info, "Dictation commands: 1 applied")) << w.allLines();
    EXPECT_TRUE(w.cleanup.calls.empty()) << "no words, no clean-up";
    if (c.delivered) {
      ASSERT_EQ(w.history.entries.size(), 1u);
      EXPECT_EQ(w.history.entries[0].modeName, "Raw");
      EXPECT_FALSE(w.history.entries[0].cleanText.empty());
      EXPECT_EQ(w.history.entries[0].cleanText.find_first_not_of("\n"), std::string::npos)
          << w.history.entries[0].cleanText;
      EXPECT_NE(w.keys.field.find('\n'), std::string::npos) << "the line break is typed";
      EXPECT_NE(w.pill.lastTitle(), "Nothing left to paste");
    } else {
      EXPECT_TRUE(w.history.entries.empty());
      EXPECT_TRUE(w.keys.field.empty());
      EXPECT_EQ(w.pill.lastTitle(), "Nothing left to paste");
    }
  }
}

TEST(DictationDelivery, PasteSpacingHistoryAndTheClipboardComesBack) {
  FlowWorld w;
  w.dictate(0.8f);
  EXPECT_EQ(w.keys.field, " hello world");  // the caret followed "o"
  ASSERT_EQ(w.history.entries.size(), 1u);
  EXPECT_EQ(w.history.entries[0].cleanText, "hello world");
  EXPECT_EQ(w.history.entries[0].appBundleID, "org.example.Editor");
  EXPECT_EQ(w.clipboard.text(), " hello world");
  w.main.advance(0.5);
  EXPECT_EQ(w.clipboard.text(), "user's copy");
  EXPECT_TRUE(w.flow->undoWindowOpen());
  EXPECT_TRUE(w.logged(LogLevel::Info, "ms total, key release to text ready (revovuvavo)"));
}

// The log names the application as it runs here: Firefox by its desktop id, not by the macOS
// browser whose table entry decides how the paste goes; the history keeps the table's id.
// A clipboard that cannot be copied in full cannot be given back: the dictation takes its place,
// and the user hears so instead of the tick.
TEST(DictationDelivery, AClipboardThatCannotBeCopiedIsReplacedAndTheUserIsTold) {
  struct Case {
    const char* name;
    bool answers;
    std::string title;
  };
  const std::vector<Case> cases{
      {"an owner that does not answer", false, ClipboardNotKept::title.str()},
      {"an owner that answers", true, "✓ pasted into Editor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    w.clipboard.userCopies("mine");
    w.clipboard.answers = c.answers;
    w.dictate(0.8f);
    EXPECT_EQ(w.keys.field, " hello world");
    ASSERT_EQ(w.history.entries.size(), 1u);
    EXPECT_EQ(w.pill.lastTitle(), c.title);
    EXPECT_EQ(w.afterPastes.size(), c.answers ? 1u : 0u) << "no prompt covers the notice";
    w.main.advance(5);
    EXPECT_EQ(w.clipboard.text(), c.answers ? "mine" : " hello world");
  }
}

TEST(DictationDelivery, TheLogNamesTheApplicationByItsDesktopId) {
  FlowWorld w;
  w.front = frontAppOf(FlowWorld::kFrontPid, std::string("firefox-esr"));
  ASSERT_EQ(w.front->bundleID, std::optional<std::string>("com.apple.Safari"));
  w.dictate(0.8f);
  ASSERT_EQ(w.history.entries.size(), 1u);
  EXPECT_EQ(w.history.entries[0].appBundleID, "com.apple.Safari");
  EXPECT_TRUE(w.logged(LogLevel::Info, "Paste into firefox-esr: ")) << w.allLines();
  EXPECT_TRUE(w.logged(LogLevel::Info, "Dictation spacing: app=firefox-esr ")) << w.allLines();
  EXPECT_EQ(w.allLines().find("com.apple.Safari"), std::string::npos) << w.allLines();
}

// An application that tells nothing of its caret (no process id on its window, as Tk and xterm
// windows): two sentences dictated in a row do not stick together; a text that ends mid-sentence
// gets no space, since the caret may stand inside a word.
TEST(DictationDelivery, ConsecutiveDictationsIntoAnApplicationWithoutAccessibility) {
  FlowWorld w;
  w.front = std::nullopt;
  for (const char* said : {"Hello world.", "And more"}) {
    w.parakeet.text = std::string(said);
    w.dictate(0.8f);
    w.main.advance(1);
  }
  EXPECT_EQ(w.keys.field, "Hello world. And more");
  EXPECT_TRUE(w.logged(LogLevel::Info, "decision=trailing space (no answer before the paste, ends a sentence)"));
}

// Whatever the target, a paste nothing read is told on the pill and leaves the text on the
// clipboard; this program's own window reads only into a text field in focus.
TEST(DictationDelivery, ATargetThatReadsNothingSaysCouldNotAutoPaste) {
  struct Case {
    const char* name;
    std::function<void(FlowWorld&)> setUp;
    bool pasted;
  };
  auto own = [](bool field) {
    return [field](FlowWorld& w) {
      w.front = FrontApp{7, std::nullopt, "Dorvu"};
      w.make([field](DictationFlow::Services& s) { s.ownFieldTakesText = [field] { return field; }; });
    };
  };
  const std::vector<Case> cases{
      {"another application, the keys cannot be sent", [](FlowWorld& w) { w.keys.works = false; }, false},
      {"this program's page with no text field", own(false), false},
      {"this program's text field", own(true), true},
      {"another application", [](FlowWorld&) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    c.setUp(w);
    w.dictate(0.8f);
    // Told with the reason, which makes it a toast the pill shows whole.
    const bool toldCouldNot = std::ranges::any_of(w.pill.toasts, [](const FakePill::Toast& t) {
      return t.title == "Couldn't auto-paste: Ctrl+V manually" &&
             t.detail.ends_with(". The text is on the clipboard.") && t.detail.size() > 32;
    });
    EXPECT_EQ(toldCouldNot, !c.pasted);
    EXPECT_EQ(w.flow->undoWindowOpen(), c.pasted);
    EXPECT_EQ(w.history.entries.size(), 1u) << "kept in History either way";
    if (!c.pasted) {
      EXPECT_EQ(w.keys.field, "");
      EXPECT_TRUE(w.logged(LogLevel::Warn, "text remains on clipboard")) << w.allLines();
      EXPECT_NE(w.clipboard.text().find("hello world"), std::string::npos);
    }
  }
}

// A target that reads the clipboard seconds after the keys (GTK or Firefox while the
// accessibility bus is stuck) got the text: it is not told as failed, so the user does not paste
// it twice, and their clipboard comes back once the target has read. One that never reads is
// told so, and the clipboard waits for the paste by hand before it comes back.
TEST(DictationDelivery, ATargetThatReadsLateIsNotToldFailedAndTheClipboardComesBack) {
  struct Case {
    const char* name;
    std::optional<double> readsAfter;
  };
  const std::vector<Case> cases{{"reads 1.3 s late", 1.3}, {"reads 3 s late", 3.0}, {"never reads", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    w.clipboard.served = 0;
    w.keys.readsLate = true;
    w.dictate(0.8f);
    if (c.readsAfter) {
      w.main.advance(*c.readsAfter);
      w.keys.readClipboard();
    }
    w.main.advance(ClipboardKeeper::kLateReadWithin + 1);
    const bool toldCouldNot = std::ranges::any_of(
        w.pill.toasts, [](const FakePill::Toast& t) { return t.title.starts_with("Couldn't auto-paste"); });
    EXPECT_EQ(toldCouldNot, !c.readsAfter);
    EXPECT_EQ(w.flow->state(), AppState::Idle);
    if (c.readsAfter) {
      EXPECT_EQ(w.keys.field, " hello world");
      EXPECT_EQ(w.clipboard.text(), "user's copy") << "the clipboard did not come back after the late read";
      EXPECT_TRUE(w.flow->undoWindowOpen());
      EXPECT_TRUE(w.logged(LogLevel::Info, "read by the target")) << w.allLines();
    } else {
      EXPECT_EQ(w.keys.field, "");
      EXPECT_EQ(w.clipboard.text(), " hello world") << "left for the paste by hand";
      EXPECT_FALSE(w.flow->undoWindowOpen());
      w.main.advance(ClipboardKeeper::kManualPasteWait);
      EXPECT_EQ(w.clipboard.text(), "user's copy") << "the clipboard never came back";
    }
  }
}

// A clipboard manager reads every new clipboard at once. Where the window in front is known, only
// its program's read is the paste: a target that never reads is told so and the text stays for
// the paste by hand; one that reads after the manager has the text and the clipboard comes back.
// Where the window is unknown, any read is all there is to go by.
TEST(DictationDelivery, AClipboardManagersReadIsNotTheTargetsPaste) {
  constexpr unsigned long kManagerWindow = 0x1c00003;
  struct Case {
    const char* name;
    bool windowKnown;
    bool targetReads;
    bool toldCouldNot;
  };
  const std::vector<Case> cases{{"the target never reads", true, false, true},
                                {"the target reads after the manager", true, true, false},
                                {"the window in front unknown: any read counts", false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    w.clipboard.served = 0;
    w.clipboard.tellsReaders = true;
    if (c.windowKnown) w.frontWindow = w.keys.window;
    w.keys.atPaste = [&w] { w.clipboard.readBy(kManagerWindow); };
    w.keys.readsLate = !c.targetReads;
    w.dictate(0.8f);
    w.main.advance(ClipboardKeeper::kLateReadWithin + 1);
    const bool toldCouldNot = std::ranges::any_of(
        w.pill.toasts, [](const FakePill::Toast& t) { return t.title.starts_with("Couldn't auto-paste"); });
    EXPECT_EQ(toldCouldNot, c.toldCouldNot) << w.allLines();
    EXPECT_EQ(w.logged(LogLevel::Info, "read by the target"), !c.toldCouldNot) << w.allLines();
    EXPECT_EQ(w.keys.field, c.targetReads ? " hello world" : "");
    EXPECT_EQ(w.clipboard.text(), c.toldCouldNot ? " hello world" : "user's copy");
    EXPECT_EQ(w.clipboard.servedTo[kManagerWindow], 1u);
  }
}

// What the user copies while the target has not read yet is their newest copy: the late
// "Couldn't auto-paste" does not write the dictation over it, and nothing from before comes back
// over it later. The notice says where the text is: in the history, which a password field's
// text never enters.
TEST(DictationDelivery, ACopyMadeWhileALatePasteIsAwaitedStaysOnTheClipboard) {
  for (const bool password : {false, true}) {
    SCOPED_TRACE(password ? "a password field" : "a field");
    FlowWorld w;
    w.field.looks[FlowWorld::kFrontPid].password = password;
    w.clipboard.served = 0;
    w.keys.readsLate = true;
    w.dictate(0.8f);
    w.main.advance(1);
    w.clipboard.userCopies("newer copy");
    w.main.advance(ClipboardKeeper::kLateReadWithin + 1);
    const auto told = std::ranges::find_if(
        w.pill.toasts, [](const FakePill::Toast& t) { return t.title.starts_with("Couldn't auto-paste"); });
    ASSERT_NE(told, w.pill.toasts.end());
    EXPECT_EQ(told->detail.find("on the clipboard"), std::string::npos)
        << "told that the text is on the clipboard, though the user's copy is";
    EXPECT_EQ(told->detail.find("in the history") != std::string::npos, !password) << told->detail;
    EXPECT_EQ(w.history.entries.size(), password ? 0u : 1u);
    EXPECT_EQ(w.clipboard.text(), "newer copy");
    w.main.advance(ClipboardKeeper::kManualPasteWait + 1);
    EXPECT_EQ(w.clipboard.text(), "newer copy") << "the copy from before the dictation took the newer one's place";
  }
}

// The state is idle once the keys of a paste went out: a dictation made while the target is
// still awaited is recorded and pasted, and the end of the wait, whether the target read or not,
// neither ends the new recording nor gives an older clipboard back over its paste. A first text
// that was never read is not sent to the clipboard, which the second takes: it is in the history.
TEST(DictationDelivery, ADictationMadeWhileALatePasteIsAwaitedIsPasted) {
  struct Case {
    const char* name;
    std::optional<double> firstReadsAt;  // into the second recording
    double secondHeld;                   // past the first wait, or released within it
  };
  const double past = ClipboardKeeper::kLateReadWithin + 1;
  const std::vector<Case> cases{
      {"the first target reads while the second records", 1.0, past},
      {"the first target never reads, the second records past its wait", std::nullopt, past},
      {"the second is ready while the first is awaited, which then reads", 2.0, 0.5},
      {"the second is ready while the first is awaited, which never reads", std::nullopt, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    w.clipboard.served = 0;
    w.keys.readsLate = true;
    w.dictate(0.8f);
    ASSERT_EQ(w.flow->state(), AppState::Idle) << "still busy while the target is awaited";
    w.keys.readsLate = false;
    w.whisper.text = w.parakeet.text = "second words";
    w.flow->recordKeyDown();
    w.main.drain();
    w.recorder.started(true);
    w.recorder.level(0.8f);
    ASSERT_EQ(w.flow->state(), AppState::Recording) << "the second dictation did not start";
    double t = 0;
    auto until = [&](double at) {
      if (at > t) w.main.advance(at - t);
      t = std::max(t, at);
    };
    if (c.firstReadsAt && *c.firstReadsAt < c.secondHeld) {
      until(*c.firstReadsAt);
      w.keys.readClipboard();
    }
    until(c.secondHeld);
    EXPECT_EQ(w.flow->state(), AppState::Recording) << "the end of the first wait ended the second recording";
    w.flow->recordKeyUp();
    if (c.firstReadsAt && *c.firstReadsAt >= c.secondHeld) {
      until(*c.firstReadsAt);
      EXPECT_EQ(w.keys.field.find("second words"), std::string::npos) << "pasted over the first before it was read";
      w.keys.readClipboard();
    }
    until(past + 0.5);
    EXPECT_EQ(w.flow->state(), AppState::Idle);
    EXPECT_NE(w.keys.field.find("second words"), std::string::npos) << w.keys.field << "\n" << w.allLines();
    EXPECT_EQ(w.keys.field.find("hello world") != std::string::npos, c.firstReadsAt.has_value()) << w.keys.field;
    EXPECT_EQ(w.history.entries.size(), 2u);
    const auto told = std::ranges::find_if(
        w.pill.toasts, [](const FakePill::Toast& t) { return t.title.starts_with("Couldn't auto-paste"); });
    EXPECT_EQ(told != w.pill.toasts.end(), !c.firstReadsAt);
    if (told != w.pill.toasts.end()) {
      EXPECT_EQ(told->detail.find("on the clipboard"), std::string::npos) << told->detail;
      EXPECT_NE(told->detail.find("in the history"), std::string::npos) << told->detail;
      EXPECT_EQ(w.clipboard.text().find("hello world"), std::string::npos) << "the clipboard holds the first text";
    }
    w.main.advance(ClipboardKeeper::kManualPasteWait + 1);
    EXPECT_EQ(w.clipboard.text(), "user's copy") << "the user's own copy did not come back after both";
    EXPECT_EQ(w.keys.field.find("second words"), w.keys.field.rfind("second words")) << "pasted twice";
  }
}

TEST(DictationDelivery, FocusMovedBeforeThePasteLeavesTheTextOnTheClipboard) {
  // Another application in front, or another field of the same one, when the text is ready.
  for (const bool otherApp : {true, false}) {
    SCOPED_TRACE(otherApp ? "otherApp" : "otherField");
    FlowWorld w;
    w.flow->recordKeyDown();
    w.main.drain();
    w.recorder.started(true);
    w.recorder.level(0.8f);
    w.main.advance(0.2);
    w.flow->recordKeyUp();  // the field is probed here; the text is ready after the change below
    if (otherApp) w.front = FrontApp{99, std::string("org.example.Other"), "Other"};
    else w.field.looks[FlowWorld::kFrontPid].element = ":1.5/other-field";
    w.main.advance(0.05);
    EXPECT_TRUE(w.logged(LogLevel::Info,
                         std::string("Focus moved before the paste (") + (otherApp ? "otherApp" : "otherField") + ")"))
        << w.allLines();
    EXPECT_TRUE(w.keys.posted.empty());
    EXPECT_EQ(w.pill.lastTitle(), "On the clipboard");
    // Spaced for the field probed at the stop when the application is still the same.
    EXPECT_EQ(w.clipboard.text(), otherApp ? "hello world" : " hello world");
    EXPECT_FALSE(w.flow->undoWindowOpen());
    // The text waits for the user's own paste, then the earlier clipboard comes back.
    w.main.advance(31);
    EXPECT_EQ(w.clipboard.text(), "user's copy");
  }
}

// A terminal has no accessibility bridge: the bus names no field in it. A recording let go there
// after it began in a field the bus reads is pasted into the terminal, as one begun there is; a
// move into the terminal after the key was let go leaves the text for the terminal's own keys.
TEST(DictationDelivery, AMoveFromAFieldOnTheBusIntoATerminalIsPastedThere) {
  const FrontApp terminal{77, std::string("org.gnome.Terminal"), "Terminal"};
  struct Case {
    const char* name;
    bool startsInTerminal;
    bool movesAfterTheRelease;
  };
  const Case cases[] = {
      {"from a field into the terminal before the release", false, false},
      {"from the terminal to the terminal", true, false},
      {"from a field into the terminal after the release", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    if (c.startsInTerminal) w.front = terminal;
    w.flow->recordKeyDown();
    w.main.drain();
    w.recorder.started(true);
    w.recorder.level(0.8f);
    w.main.advance(0.2);
    if (!c.movesAfterTheRelease) w.front = terminal;
    w.flow->recordKeyUp();  // the field in front is probed here
    if (c.movesAfterTheRelease) w.front = terminal;
    w.main.advance(0.05);
    if (c.movesAfterTheRelease) {
      EXPECT_TRUE(w.logged(LogLevel::Info, "Focus moved before the paste (otherApp)")) << w.allLines();
      EXPECT_EQ(w.keys.field, "");
      EXPECT_EQ(w.pill.lastTitle(), "On the clipboard");
      if (!w.pill.toasts.empty()) {
        EXPECT_EQ(w.pill.toasts.back().detail, "You moved on, so it wasn't pasted. Press Ctrl + Shift + V.");
      }
      continue;
    }
    EXPECT_FALSE(w.logged(LogLevel::Info, "Focus moved before the paste")) << w.allLines();
    EXPECT_EQ(w.keys.field, "hello world");
    EXPECT_EQ(w.keys.posted, (std::vector{std::make_pair(x11::EditKey::Paste, true)})) << "not the terminal's chord";
  }
}

// The look at the field in front before the paste runs on the interface thread: it may hold that
// thread no longer than its short bound, however slowly the application answers. One that answers
// in time still decides the paste; one that does not counts as not moved, so the text is pasted.
TEST(DictationDelivery, TheFocusCheckBeforeThePasteHoldsTheThreadOnlyForItsBound) {
  struct Case {
    const char* name;
    double answersAfter;  // seconds the application takes to name its focused element
    bool movedToAnotherField;
    bool pasted;
  };
  const Case cases[] = {
      {"answers at once, same field", 0, false, true},
      {"answers at once, another field", 0, true, false},
      {"answers within the bound, another field", 0.1, true, false},
      {"answers late, another field", 0.4, true, true},
      {"never answers", 30, true, true},
  };
  const double bound = std::chrono::duration<double>(DictationDelivery::kFocusCheckBound).count();
  ASSERT_LE(bound, 0.15);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    double held = 0;
    w.field.spend = [&](double seconds) {
      held += seconds;
      w.main.stall(seconds);
    };
    w.flow->recordKeyDown();
    w.main.drain();
    w.recorder.started(true);
    w.recorder.level(0.8f);
    w.main.advance(0.2);
    w.flow->recordKeyUp();  // the field is probed here, at once
    held = 0;
    w.field.answersAfter = c.answersAfter;
    if (c.movedToAnotherField) w.field.looks[FlowWorld::kFrontPid].element = ":1.5/other-field";
    w.main.advance(0.05);
    EXPECT_LE(held, bound + 1e-9) << "the interface thread waited on the application in front";
    EXPECT_EQ(w.keys.field, c.pasted ? " hello world" : "") << w.allLines();
    EXPECT_EQ(w.logged(LogLevel::Info, "Focus moved before the paste (otherField)"), !c.pasted) << w.allLines();
  }
}

TEST(DictationSecureField, PasswordGetsTheTextAsSaidNothingStoredNoCleanupLoanBackAtOnce) {
  FlowWorld w;
  w.mode = ModeRef::builtIn(ai::CleanupMode::Cleanup);
  w.field.looks[FlowWorld::kFrontPid].password = true;
  DictionaryEntry e;
  e.term = "hello";
  e.replacement = "Dorvu";
  w.dictionary.push_back(e);
  w.dictate(0.8f);
  EXPECT_EQ(w.keys.field, "hello world");  // as said: no dictionary, no space, no clean-up
  EXPECT_TRUE(w.cleanup.calls.empty());
  EXPECT_TRUE(w.history.entries.empty());
  EXPECT_EQ(w.history.lifetimeOnly.size(), 1u);
  EXPECT_TRUE(w.logged(LogLevel::Info, "Dictation into a secure field: pasted as dictated, nothing sent"));
  EXPECT_EQ(w.pill.lastTitle(), "Password field: pasted as said");
  // Never the manual-paste wait: the user's clipboard is back after the read delay.
  w.main.advance(0.5);
  EXPECT_EQ(w.clipboard.text(), "user's copy");
  EXPECT_TRUE(w.clipboard.has(x11::kGivenBackTarget)) << "the user's own clipboard, given back";
}

// A field probe that does not answer holds the paste up for its 0.6 s only: the stop is then
// answered with what the start saw in the same application, so a password field found at the
// start still counts; the late answer changes nothing.
TEST(DictationSecureField, AProbeThatDoesNotAnswerHoldsThePasteForItsDeadlineOnly) {
  struct Case {
    const char* name;
    bool password;
    std::string pasted;
    size_t stored;
  };
  const Case cases[] = {
      {"an ordinary field", false, "hello world", 1},
      {"a password field seen at the start", true, "hello world", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    w.field.looks[FlowWorld::kFrontPid].password = c.password;
    w.flow->recordKeyDown();
    w.main.drain();
    w.recorder.started(true);
    w.main.drain();
    w.recorder.level(0.8f);
    w.main.advance(0.2);
    w.background.holdNext = 1;  // the probe at the stop
    w.flow->recordKeyUp();
    w.main.advance(0.5);
    EXPECT_EQ(w.keys.field, "") << "the paste did not wait for the probe";
    w.main.advance(0.15);
    EXPECT_EQ(w.keys.field, c.pasted);
    EXPECT_EQ(w.history.entries.size(), c.stored);
    EXPECT_TRUE(w.logged(LogLevel::Info, "Secure field: the probe at the stop gave no answer within 600 ms"))
        << w.allLines();
    w.background.release();
    w.main.advance(1);
    EXPECT_EQ(w.keys.field, c.pasted);
    EXPECT_EQ(w.flow->state(), AppState::Idle);
  }
}

// The caret probe's answer counts for the paste whenever it comes before it, also past the
// deadline the dictation did not wait beyond; one that comes after the paste still completes
// the dictation's log line.
TEST(DictationSpacing, ACaretAnswerPastTheDeadlineCountsUntilThePaste) {
  for (bool beforePaste : {true, false}) {
    SCOPED_TRACE(beforePaste ? "answered before the paste" : "answered after the paste");
    FlowWorld w;
    w.parakeet.hold = true;
    w.dictate(0.8f, FieldWatch::kDeadline + 0.1, [&] { w.background.holdNext = 1; });  // the probe at the stop
    ASSERT_TRUE(w.logged(LogLevel::Info, "Secure field: the probe at the stop gave no answer within 600 ms"));
    ASSERT_TRUE(w.parakeet.held) << "the recording reached the engine";
    if (beforePaste) {
      w.background.release();
      w.main.drain();
    }
    w.parakeet.held(std::string("hello world"));
    w.main.advance(0.05);
    if (!beforePaste) {
      ASSERT_EQ(w.keys.field, "hello world") << "no caret known at the paste, and no sentence ended";
      w.background.release();
      w.main.drain();
    }
    std::string line;
    for (auto& [level, text] : w.lines)
      if (text.starts_with("Dictation spacing: app=")) line = text;
    if (beforePaste) {
      // The caret stands after a letter: the text joins it with a space.
      EXPECT_EQ(w.keys.field, " hello world") << w.allLines();
      EXPECT_NE(line.find("answered=before paste decision=leading space"), std::string::npos) << line;
    } else {
      EXPECT_NE(line.find("path=string-for-range"), std::string::npos) << w.allLines();
      EXPECT_NE(line.find("answered=after paste"), std::string::npos) << line;
    }
  }
}

// The field probes and the recording's preparation run apart: a probe that takes long holds the
// dictation for its deadline only, not until it answers.
TEST(DictationSecureField, ASlowProbeDoesNotHoldTheRecordingsPreparation) {
  FlowWorld w;
  InlineExecutor preparation;
  w.make([&](DictationFlow::Services& s) { s.preparation = &preparation; });
  w.background.holding = true;  // every probe hangs
  w.dictate(0.8f, FieldWatch::kDeadline + 0.05);
  EXPECT_EQ(w.keys.field, "hello world") << w.allLines();
  EXPECT_EQ(w.history.entries.size(), 1u);
  w.background.release();
  w.main.drain();
}

// A developer's text taken as a dictation that just ended: it goes to the application in front,
// which the history names, through the same text steps and paste as a recording; the field is
// probed first, so a password field gets it as said and unstored; while a dictation records the
// text is refused and the recording goes on.
TEST(DictationInjectedTranscript, IsDeliveredIntoTheAppInFrontAsADictation) {
  struct Case {
    const char* name;
    bool password;
    std::string pasted;
    size_t stored;
  };
  // The caret stands after a letter: an ordinary field's text gets its leading space.
  const Case cases[] = {
      {"an ordinary field", false, " hello world", 1},
      {"a password field", true, "hello world", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    w.field.looks[FlowWorld::kFrontPid].password = c.password;
    w.front = FrontApp{FlowWorld::kFrontPid, std::string("org.example.Other"), "Other"};
    ASSERT_TRUE(w.flow->injectTranscript("hello world"));
    w.main.advance(0.5);
    EXPECT_EQ(w.keys.field, c.pasted) << w.allLines();
    ASSERT_EQ(w.history.entries.size(), c.stored);
    if (c.stored) {
      EXPECT_EQ(w.history.entries[0].rawText, "hello world");
      EXPECT_EQ(w.history.entries[0].appBundleID, std::optional<std::string>("org.example.Other"));
    }
    EXPECT_EQ(w.counted, (std::vector<std::string>{"Raw org.example.Other hello world 0"}));
    EXPECT_EQ(w.flow->state(), AppState::Idle);
  }

  FlowWorld w;
  w.flow->recordKeyDown();
  w.main.drain();
  w.recorder.started(true);
  w.main.drain();
  EXPECT_FALSE(w.flow->injectTranscript("hello world"));
  EXPECT_EQ(w.flow->state(), AppState::Recording);
  EXPECT_TRUE(w.history.entries.empty());
}

TEST(DictationStatistics, EveryDeliveredDictationIsCountedOnce) {
  struct Case {
    const char* name;
    std::function<void(FlowWorld&)> setUp;
    bool stored;
    std::string count = "Raw org.example.Editor hello world 1";
  };
  const std::vector<Case> cases = {
      {"pasted", [](FlowWorld&) {}, true},
      {"into a session", [](FlowWorld& w) { w.defaults.set("activeSessionID", "s1"); }, true},
      // Only numbers are counted for a password field; its text is never stored.
      {"into a password field", [](FlowWorld& w) { w.field.looks[FlowWorld::kFrontPid].password = true; }, false},
      // Counted with the application it was dictated for, whether or not the text reached it.
      {"the paste did not land", [](FlowWorld& w) { w.keys.works = false; }, true},
      {"the clipboard could not be written", [](FlowWorld& w) { w.clipboard.writeWorks = false; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    c.setUp(w);
    w.dictate(0.8f);
    EXPECT_EQ(w.counted, (std::vector<std::string>{c.count}));
    EXPECT_EQ(w.history.entries.size(), c.stored ? 1u : 0u);
  }
  // A silent recording delivers nothing and counts nothing.
  FlowWorld silent;
  silent.dictate(0.01f);
  EXPECT_TRUE(silent.counted.empty());
}

// A custom mode's use is stamped before it runs, whatever its answer; only an answer that
// rewrote the text announces it (the first-binding notice), so a failed run leaves that notice
// for the first real rewrite.
TEST(DictationCleanupRoute, ACustomModeIsAnnouncedOnlyOnceItRewroteTheText) {
  const auto timedOut = ai::CleanupError::network(http::TransportError::TimedOut, "slow");
  const auto offline = ai::CleanupError::network(http::TransportError::CannotConnect, "refused");
  struct Case {
    const char* name;
    std::vector<ai::CleanupOutcome> answers;  // one per dictation
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"rewritten", {std::string("Hello, world.")}, {"runs Haiku", "rewrote Haiku"}},
      {"timed out", {timedOut}, {"runs Haiku", "failed " + timedOut.pillText()}},
      {"offline, then rewritten",
       {offline, std::string("Hello, world.")},
       {"runs Haiku", "failed " + offline.pillText(), "runs Haiku", "rewrote Haiku"}},
      // An empty answer would erase what was said: it is a failed run.
      {"an empty answer",
       {std::string("")},
       {"runs Haiku", "failed " + ai::CleanupError::of(ai::CleanupErrorKind::InvalidResponse).pillText()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    CustomMode m;
    m.id = Uuid::random();
    m.name = "Haiku";
    w.customModes.push_back(m);
    w.mode = ModeRef::custom(m.id);
    for (const auto& answer : c.answers) {
      w.cleanup.cloudAnswer = answer;
      w.dictate(0.8f);
      w.main.advance(10);
      ASSERT_EQ(w.flow->state(), AppState::Idle);
    }
    EXPECT_EQ(w.customEvents, c.events);
  }
}

// A 16-bit WAV file of a constant level, in any format.
void writeWav(const std::filesystem::path& p, uint32_t rate, uint16_t channels, uint32_t frames) {
  std::ofstream o(p, std::ios::binary);
  auto u32 = [&](uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t data = frames * channels * 2;
  o.write("RIFF", 4);
  u32(36 + data);
  o.write("WAVE", 4);
  o.write("fmt ", 4);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(uint16_t(channels * 2));
  u16(16);
  o.write("data", 4);
  u32(data);
  for (uint32_t i = 0; i < frames * channels; ++i) u16(uint16_t(int16_t(16384)));
}

// A developer's prepared recording stands in for the microphone in a capture for the modes pages
// (the setting "debugModeCaptureFile", with the developer hooks allowed); an ordinary dictation
// never reads the setting.
TEST(DictationModeCapture, APreparedFileStandsInForTheMicrophoneOfAModesPageCapture) {
  struct Case {
    std::string name;
    bool capture;
    bool hooks;
    uint32_t rate;
    uint16_t channels;
    std::string outcome;  // "replay", "microphone" or "failed"
  };
  const std::vector<Case> cases = {
      {"a capture plays the file", true, true, 16000, 1, "replay"},
      {"a file in another format stops the capture", true, true, 44100, 2, "failed"},
      {"an ordinary dictation records the microphone", false, true, 16000, 1, "microphone"},
      {"without the hooks the setting is not read", true, false, 16000, 1, "microphone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.hooks) ::setenv("DORVU_DEVELOPER_HOOKS", "1", 1);
    else ::unsetenv("DORVU_DEVELOPER_HOOKS");
    FlowWorld w;
    const auto file = w.dir / "clip.wav";
    writeWav(file, c.rate, c.channels, 40000);
    w.defaults.set("debugModeCaptureFile", file.string());
    std::vector<std::optional<std::string>> got;
    FlowWorld* world = &w;
    w.flow.reset();
    w.make([&](DictationFlow::Services& s) {
      if (!c.capture) return;
      s.captureIsTest = [] { return std::optional<bool>(true); };
      s.captured = [&got, world](const std::string& t) {
        got.push_back(t);
        world->flow->capturedToIdle();
      };
    });
    w.flow->recordKeyDown();
    w.main.drain();
    if (c.outcome == "failed") {
      EXPECT_EQ(w.recorder.microphoneStarts, 0) << "the microphone stays off";
      EXPECT_FALSE(w.recorder.replayed);
      EXPECT_EQ(w.flow->state(), AppState::Idle);
      EXPECT_EQ(w.pill.lastTitle(), "Recording failed to start");
      EXPECT_TRUE(w.logged(LogLevel::Error, "debugModeCaptureFile: " + file.string() +
                                                ": 44100 Hz, 2 channel(s); needs 16 kHz mono; the capture stopped, "
                                                "the microphone stayed off"))
          << w.allLines();
      EXPECT_FALSE(w.defaults.contains("debugModeCaptureFile")) << "a bad file leaves the queue too";
      continue;
    }
    ASSERT_TRUE(w.recorder.started);
    w.recorder.started(true);
    w.main.drain();
    if (c.outcome == "microphone") {
      EXPECT_EQ(w.recorder.microphoneStarts, 1);
      EXPECT_FALSE(w.recorder.replayed);
      EXPECT_TRUE(w.defaults.contains("debugModeCaptureFile")) << "left for a capture that reads it";
      w.flow->cancelRecording();
      continue;
    }
    EXPECT_EQ(w.recorder.microphoneStarts, 0);
    ASSERT_TRUE(w.recorder.replayed);
    EXPECT_EQ(w.recorder.replayed->size(), 40000u);
    EXPECT_TRUE(w.logged(LogLevel::Info,
                         "debugModeCaptureFile: playing " + file.string() + " (2.5 s) instead of the microphone"))
        << w.allLines();
    EXPECT_FALSE(w.defaults.contains("debugModeCaptureFile"));
    // The file runs out while recording: the capture stops as at the key's release, and its
    // text goes to the modes page.
    w.recorder.level(0.8f);
    w.main.advance(0.2);
    w.recorder.ended();
    w.main.advance(0.05);
    EXPECT_TRUE(w.logged(LogLevel::Info, "debugModeCaptureFile: the file ended, so the capture stops"));
    EXPECT_EQ(w.recorder.stops, 1);
    ASSERT_EQ(got.size(), 1u) << w.allLines();
    EXPECT_EQ(got[0], "hello world");
    // A late end after the stop does nothing.
    w.recorder.ended();
    w.main.advance(0.05);
    EXPECT_EQ(w.recorder.stops, 1);
  }
  ::unsetenv("DORVU_DEVELOPER_HOOKS");
}

TEST(DictationModeCapture, TheTextGoesToTheModesPageInsteadOfThePaste) {
  struct Case {
    std::optional<bool> test;  // a test of a mode, or a spoken description
  };
  // A spoken command becomes a line break only for a test capture.
  const std::vector<Case> cases = {{false}, {true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.test ? "test" : "description");
    FlowWorld w;
    w.mode = ModeRef::builtIn(ai::CleanupMode::Cleanup);
    w.defaults.set("whisperLanguage", "en");
    w.defaults.set("whisperModel", "parakeet-ultra");  // a model that hears the setting's language
    w.parakeet.text = std::string("Write to example dot com. New line. Thanks.");
    std::vector<std::string> got;
    FlowWorld* world = &w;
    // The capture hooks of the running application: the flow goes idle once the page has the text.
    w.flow.reset();
    w.make([&](DictationFlow::Services& s) {
      s.captureIsTest = [&c] { return c.test; };
      s.captured = [&got, world](const std::string& t) {
        got.push_back(t);
        world->flow->capturedToIdle();
      };
    });
    w.dictate(0.8f);
    ASSERT_EQ(got.size(), 1u);
    if (*c.test) {
      EXPECT_NE(got[0].find('\n'), std::string::npos) << got[0];
    } else {
      EXPECT_NE(got[0].find("New line"), std::string::npos) << got[0];
    }
    EXPECT_EQ(got[0].find("example dot com"), std::string::npos) << "the address is written";
    EXPECT_TRUE(w.cleanup.calls.empty());
    EXPECT_TRUE(w.keys.field.empty());
    EXPECT_TRUE(w.history.entries.empty());
    EXPECT_TRUE(w.counted.empty());
    EXPECT_EQ(w.flow->state(), AppState::Idle);
    EXPECT_EQ(w.pill.lastTitle(), "✓");
  }
}

TEST(DictationUndo, TakesBackExactlyThePasteTheEntryAndTheClipboard) {
  FlowWorld w;
  w.keys.field = "Earlier text";
  w.history.entries.push_back(HistoryEntry{"older", {}, 1, "a", "a", {}, {}, {}, {}, {}, {}});
  w.defaults.set("afterDictating", "leaveDictation");  // a kept loan comes back only on undo
  w.dictate(0.8f);
  EXPECT_EQ(w.keys.field, "Earlier text hello world");
  ASSERT_EQ(w.history.entries.size(), 2u);
  w.main.advance(3);
  EXPECT_EQ(w.clipboard.text(), " hello world");
  w.flow->undoShortcut();
  w.main.drain();  // the field is looked at off the main thread first
  EXPECT_EQ(w.keys.field, "Earlier text");
  ASSERT_EQ(w.history.entries.size(), 1u);
  EXPECT_EQ(w.history.entries[0].id, "older");
  EXPECT_EQ(w.pill.lastTitle(), "Undone");
  EXPECT_EQ(w.clipboard.text(), " hello world");  // given back 0.12 s after the keystroke
  w.main.advance(0.13);
  EXPECT_EQ(w.clipboard.text(), "user's copy");
  EXPECT_FALSE(w.flow->undoWindowOpen());
}

TEST(DictationUndo, AfterTheWindowNothingIsUndone) {
  FlowWorld w;
  w.dictate(0.8f);
  w.main.advance(11);
  w.flow->undoShortcut();
  ASSERT_EQ(w.pill.lastTitle(), "Nothing to undo");
  EXPECT_EQ(w.pill.toasts.back().symbol, "arrow.uturn.backward.circle");
  EXPECT_EQ(w.pill.toasts.back().tint, kHintTint);
  EXPECT_DOUBLE_EQ(w.pill.toasts.back().seconds, 2.5);
  EXPECT_EQ(w.keys.field, " hello world");
  EXPECT_EQ(w.history.entries.size(), 1u);
}

TEST(DictationUndo, FailedKeystrokeKeepsTheRecord) {
  FlowWorld w;
  w.dictate(0.8f);
  w.keys.works = false;
  w.flow->undoShortcut();
  w.main.drain();
  EXPECT_TRUE(w.logged(LogLevel::Warn, "performUndo: failed to synthesize Ctrl+Z keystroke"));
  EXPECT_EQ(w.pill.lastTitle(), "Undo failed");
  EXPECT_EQ(w.history.entries.size(), 1u);
  EXPECT_TRUE(w.flow->undoWindowOpen());
}

// "Undone" only for a field whose text changed: one that ignored the Ctrl+Z is told so, and one
// that cannot be read is not claimed to have changed.
TEST(DictationUndo, OnlyAFieldThatChangedIsToldUndone) {
  struct Case {
    const char* field;
    std::function<void(FlowWorld&)> setUp;
    std::string title;
    std::string field_after;
    // The mark and colour the toast carries, and how long it stays.
    std::string symbol;
    std::optional<AccentColor> tint;
    double seconds;
  };
  const std::vector<Case> cases{
      {"a field that takes Ctrl+Z", [](FlowWorld&) {}, "Undone", "", "arrow.uturn.backward.circle.fill", std::nullopt,
       2},
      {"a field that ignores Ctrl+Z", [](FlowWorld& w) { w.keys.takesUndo = false; }, "Couldn't undo", " hello world",
       "exclamationmark.triangle.fill", kFailureTint, 4},
      {"a field that cannot be read", [](FlowWorld& w) { w.field.looks.clear(); }, "Ctrl+Z sent", "", "", std::nullopt,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    FlowWorld w;
    w.dictate(0.8f);
    ASSERT_EQ(w.keys.field, " hello world");
    c.setUp(w);
    w.flow->undoShortcut();
    // A field not found is looked for again, before the key and after it, for a while.
    w.main.advance(2 * DictationUndo::kLookAgainWithin + DictationUndo::kSettleSeconds + 0.01);
    EXPECT_EQ(w.keys.field, c.field_after);
    ASSERT_EQ(w.pill.lastTitle(), c.title);
    EXPECT_EQ(w.pill.toasts.back().symbol, c.symbol);
    EXPECT_EQ(w.pill.toasts.back().tint, c.tint);
    EXPECT_DOUBLE_EQ(w.pill.toasts.back().seconds, c.seconds);
    EXPECT_FALSE(std::ranges::any_of(w.pill.toasts, [&](const FakePill::Toast& t) {
      return t.title == "Undone" && c.title != "Undone";
    })) << "told Undone for a field that did not change";
  }
}

// A look that met the application busy is not taken for a field that cannot be read: the field
// is looked at again, before the Ctrl+Z and after it.
TEST(DictationUndo, ALookThatMissedTheFieldIsMadeAgain) {
  struct Case {
    const char* name;
    std::set<int> missed;  // which of the undo's looks find no field, the first being 1
  };
  const std::vector<Case> cases{
      {"the look before the key", {1}},
      {"the look after the key", {2}},
      {"both, twice each", {1, 2, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    w.dictate(0.8f);
    ASSERT_EQ(w.keys.field, " hello world");
    for (int n : c.missed) w.field.misses.insert(w.field.calls + n);
    w.flow->undoShortcut();
    w.main.advance(2 * DictationUndo::kLookAgainWithin + DictationUndo::kSettleSeconds + 0.01);
    EXPECT_EQ(w.keys.field, "");
    EXPECT_EQ(w.pill.lastTitle(), "Undone");
    EXPECT_TRUE(w.history.entries.empty());
  }
}

// A Ctrl+Z that took back what the user typed after the dictation, not the dictation, says so:
// the dictation stays in the field and in the history.
TEST(DictationUndo, WhatTheUserTypedAfterwardsIsNotTakenForTheDictation) {
  struct Case {
    const char* name;
    std::string typed;
    std::string title;
    std::string fieldAfter;
    size_t stored;
  };
  const std::vector<Case> cases{
      {"nothing typed", "", "Undone", "", 0},
      {"typed after the dictation", " ok", "Not undone", " hello world", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    w.dictate(0.8f);
    ASSERT_EQ(w.keys.field, " hello world");
    // Typed where the key watch does not see it (the middle button's paste, an input method).
    if (!c.typed.empty()) w.keys.userTypes(c.typed);
    w.flow->undoShortcut();
    w.main.advance(DictationUndo::kSettleSeconds + 0.2);
    EXPECT_EQ(w.keys.field, c.fieldAfter);
    EXPECT_EQ(w.pill.lastTitle(), c.title);
    EXPECT_EQ(w.history.entries.size(), c.stored);
    EXPECT_FALSE(w.flow->undoWindowOpen());
  }
}

// The entry and the clipboard loan stay until the field shows the dictation gone: a field that
// ignored the Ctrl+Z keeps both, and the loan is settled as at the window's end.
TEST(DictationUndo, AFieldThatKeptTheDictationKeepsItsEntryAndTheClipboard) {
  FlowWorld w;
  w.defaults.set("afterDictating", "leaveDictation");  // a kept loan comes back only on undo
  w.dictate(0.8f);
  w.keys.takesUndo = false;
  w.flow->undoShortcut();
  w.main.advance(DictationUndo::kSettleSeconds + 0.2);
  EXPECT_EQ(w.pill.lastTitle(), "Couldn't undo");
  EXPECT_EQ(w.history.entries.size(), 1u);
  EXPECT_EQ(w.clipboard.text(), " hello world") << "the clipboard went back though the dictation stayed";
}

// In a terminal Ctrl+Z stops the program in the foreground (a shell's job, an editor, a REPL):
// the undo sends nothing there and says so, and the dictation keeps its entry.
TEST(DictationUndo, NoCtrlZGoesIntoATerminal) {
  struct Case {
    const char* terminal;
    bool dictatedThere;  // else dictated into an editor, then the terminal came to the front
  };
  for (const Case& c : {Case{"org.gnome.Terminal", true}, Case{"kitty", true}, Case{"xterm", false}}) {
    SCOPED_TRACE(c.terminal);
    FlowWorld w;
    const auto terminal = frontAppOf(FlowWorld::kFrontPid, std::string(c.terminal));
    if (c.dictatedThere) w.front = terminal;
    w.dictate(0.8f);
    w.front = terminal;
    ASSERT_EQ(w.history.entries.size(), 1u) << w.allLines();
    ASSERT_TRUE(w.flow->undoWindowOpen()) << w.allLines();
    w.keys.posted.clear();
    w.flow->undoShortcut();
    w.main.advance(DictationUndo::kSettleSeconds + 0.2);
    EXPECT_TRUE(w.keys.posted.empty()) << "a key went into the terminal";
    EXPECT_EQ(w.pill.lastTitle(), "Couldn't undo");
    EXPECT_EQ(w.history.entries.size(), 1u);
  }
}

TEST(DictationUndo, AVoiceActionOutcomeTakesTheWindowAndIsWhatTheUndoTakesBack) {
  for (auto kind : {UndoableOutcome::Reminder, UndoableOutcome::Note}) {
    SCOPED_TRACE(kind == UndoableOutcome::Reminder ? "reminder" : "note");
    FlowWorld w;
    std::vector<std::pair<UndoableOutcome, std::string>> undone;
    w.make([&](DictationFlow::Services& s) {
      s.undoOutcome = [&](UndoableOutcome k, const std::string& id) { undone.emplace_back(k, id); };
    });
    w.defaults.set("afterDictating", "leaveDictation");
    w.dictate(0.8f);
    ASSERT_TRUE(w.flow->undoWindowOpen());
    const size_t stored = w.history.entries.size();
    EXPECT_TRUE(w.flow->armOutcomeUndo(kind, "id-1"));
    EXPECT_FALSE(w.flow->undoableBorrowID()) << "the dictation's loan is settled";
    EXPECT_FALSE(w.flow->undoableHistoryID());
    EXPECT_EQ(kind == UndoableOutcome::Reminder ? w.flow->undoableReminderID() : w.flow->undoableNoteID(), "id-1");
    w.main.advance(3);
    w.flow->undoShortcut();
    EXPECT_EQ(undone, (std::vector<std::pair<UndoableOutcome, std::string>>{{kind, "id-1"}}));
    EXPECT_EQ(w.keys.field, " hello world") << "no Ctrl+Z into the field";
    EXPECT_EQ(w.history.entries.size(), stored);
    EXPECT_FALSE(w.flow->undoWindowOpen());
    EXPECT_EQ(w.clipboard.text(), " hello world") << "a settled loan is not given back";
    w.flow->undoShortcut();
    EXPECT_EQ(undone.size(), 1u);
    EXPECT_EQ(w.pill.lastTitle(), "Nothing to undo");
  }
}

TEST(DictationUndo, AnOutcomeWindowClosesAfterTenSecondsAndYieldsToANewerOne) {
  FlowWorld w;
  int undone = 0;
  w.make([&](DictationFlow::Services& s) { s.undoOutcome = [&](UndoableOutcome, const std::string&) { ++undone; }; });
  const double requested = w.flow->clockNow();
  w.main.advance(1);
  EXPECT_TRUE(w.flow->armOutcomeUndo(UndoableOutcome::Note, "note"));
  // A reminder asked for before the note's window opened leaves that window alone.
  EXPECT_FALSE(w.flow->armOutcomeUndo(UndoableOutcome::Reminder, "late", requested));
  EXPECT_EQ(w.flow->undoableNoteID(), "note");
  EXPECT_TRUE(w.flow->armOutcomeUndo(UndoableOutcome::Reminder, "fresh", w.flow->clockNow()));
  EXPECT_EQ(w.flow->undoableReminderID(), "fresh");
  EXPECT_FALSE(w.flow->undoableNoteID());
  w.flow->clearUndoableReminder("other");
  EXPECT_TRUE(w.flow->undoWindowOpen());
  w.main.advance(10.1);
  EXPECT_FALSE(w.flow->undoWindowOpen());
  EXPECT_FALSE(w.flow->undoableReminderID());
  w.flow->undoLastDictation();
  EXPECT_EQ(undone, 0);
  EXPECT_TRUE(w.flow->armOutcomeUndo(UndoableOutcome::Reminder, "r", w.flow->clockNow() - 1));
  w.flow->clearUndoableReminder("r");
  EXPECT_FALSE(w.flow->undoWindowOpen());
}

TEST(DictationUndo, TheDoneSoundFollowsBothSettings) {
  struct Case {
    std::optional<bool> sounds, done;
    bool plays;
  };
  // The done tone is off until asked for; the start and stop tones are on.
  for (const Case& c : {Case{std::nullopt, std::nullopt, false}, Case{std::nullopt, true, true},
                        Case{false, true, false}, Case{true, false, false}, Case{true, true, true}}) {
    FlowWorld w;
    if (c.sounds) w.defaults.set("soundsEnabled", *c.sounds);
    if (c.done) w.defaults.set("doneSoundEnabled", *c.done);
    w.flow->playDoneSound();
    EXPECT_EQ(std::count(w.tones.played.begin(), w.tones.played.end(), Tone::Done), c.plays ? 1 : 0);
  }
}

namespace {

// A spoken instruction for the selection: the recorder opens, a voice, the key again.
// The rewrite of `selection` begins and its instruction is being said; false when it was refused.
bool beginInstruction(FlowWorld& w, const std::string& selection) {
  if (!w.flow->beginCommandMode(selection)) return false;
  w.main.drain();
  if (w.recorder.started) w.recorder.started(true);
  w.main.drain();
  if (w.recorder.level) w.recorder.level(0.8f);
  w.main.advance(0.2);
  return true;
}

// The instruction said and ended; what follows of it runs.
void endInstruction(FlowWorld& w) {
  w.flow->toggleRecording();
  w.main.advance(0.05);
}

bool sayInstruction(FlowWorld& w, const std::string& selection) {
  if (!beginInstruction(w, selection)) return false;
  endInstruction(w);
  return true;
}

}  // namespace

// While the text is worked on, the pill tells where: a step of the cloud AI has the cloud mark
// and the dots in the colour of the mode at work; the clean-up on this computer says so, in
// Cleanup's slate, without the mark.
TEST(DictationCleanupRoute, TheProcessingLineShowsTheCloudMarkAndTheModesColour) {
  CustomMode custom;
  custom.id = Uuid::random();
  custom.name = "Haiku";
  custom.instruction = "Write it as a haiku.";
  custom.accent = ModeAccent::Purple;
  struct Case {
    const char* name;
    ModeRef mode;
    std::string engine;
    std::string label;
    std::optional<AccentColor> mark;
    std::optional<AccentColor> dots;
  };
  const AccentColor slate{0.357, 0.482, 0.58}, amber{0.72, 0.55, 0.35}, purple{0.52, 0.38, 0.7};
  const Case cases[] = {
      {"Cleanup in the cloud", ModeRef::builtIn(ai::CleanupMode::Cleanup), "claude", "Cleaning up…", slate, slate},
      {"Email in the cloud", ModeRef::builtIn(ai::CleanupMode::Email), "", "Writing email…", amber, amber},
      {"a custom mode", ModeRef::custom(custom.id), "", "Writing as Haiku…", purple, purple},
      {"Cleanup on this computer", ModeRef::builtIn(ai::CleanupMode::Cleanup), "local", "Cleaning up on this computer…",
       std::nullopt, slate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    w.customModes.push_back(custom);
    w.mode = c.mode;
    if (!c.engine.empty()) w.defaults.set("cleanupEngine", c.engine);
    w.cleanup.availability = ai::LocalCleanupAvailability::Available;
    w.dictate(0.8f);
    ASSERT_EQ(w.history.entries.size(), 1u);
    ASSERT_FALSE(w.pill.labels.empty());
    EXPECT_EQ(w.pill.labels.back(), c.label) << "the pill kept the transcription's line";
    EXPECT_EQ(w.pill.labelTints.back(), c.mark);
    EXPECT_EQ(w.pill.dotsColor, c.dots);
  }
  // The rewrite of a selection goes to the cloud as well.
  FlowWorld w;
  ASSERT_TRUE(sayInstruction(w, "Hej du, kan vi ses?"));
  const auto rewriting = std::find(w.pill.labels.begin(), w.pill.labels.end(), "Rewriting\u2026");
  ASSERT_NE(rewriting, w.pill.labels.end());
  EXPECT_EQ(w.pill.labelTints[size_t(rewriting - w.pill.labels.begin())], slate);
}

// A spoken instruction is listened to in full: no long-recording warning while it is said, and
// no final live pass stands in for the decode of it.
TEST(DictationRewrite, AnInstructionGetsNoLongRecordingWarningAndNoLivePass) {
  FlowWorld w;
  w.defaults.set("debugLongRecordingWarnSeconds", 0.5);
  w.offersLiveWords = true;
  auto handoff = engines::LiveHandoff::create([](double, std::function<void()>) {}, [] {});
  w.liveFinal = [&] { return LiveFinal{handoff, {"revovuvavo", "sv", {}}}; };
  ASSERT_TRUE(beginInstruction(w, "Hej du, kan vi ses?"));
  for (int i = 0; i < 10; ++i) {
    w.recorder.level(0.8f);
    w.main.advance(0.1);
  }
  for (const auto& t : w.pill.toasts) EXPECT_NE(t.title, "Long recording");
  EXPECT_EQ(std::count(w.tones.played.begin(), w.tones.played.end(), Tone::Notice), 0);
  endInstruction(w);
  ASSERT_TRUE(w.live);
  EXPECT_EQ(w.live->finishes, 0);
  EXPECT_EQ(w.parakeet.files.size(), 1u) << "the instruction's recording is decoded in full";
  ASSERT_EQ(w.cleanup.rewrites.size(), 1u);
  // A dictation after it is warned again.
  w.dictate(0.8f, 0.8, [&] {
    for (int i = 0; i < 10; ++i) {
      w.recorder.level(0.8f);
      w.main.advance(0.1);
    }
  });
  EXPECT_NE(std::find_if(w.pill.toasts.begin(), w.pill.toasts.end(),
                         [](const auto& t) { return t.title == "Long recording"; }),
            w.pill.toasts.end());
}

TEST(DictationRewrite, TheInstructionRewritesTheSelectionInTheCloudAndTheReplyIsPastedOverIt) {
  for (bool session : {false, true}) {
    SCOPED_TRACE(session ? "while a session collects" : "no session");
    FlowWorld w;
    for (const char* term : {"Kubernetes", "Dorvu"}) {
      DictionaryEntry e;
      e.term = term;
      w.dictionary.push_back(e);
    }
    if (session) w.defaults.set("activeSessionID", "S1");
    ASSERT_TRUE(sayInstruction(w, "Hej du, kan vi ses?"));
    ASSERT_EQ(w.cleanup.rewrites.size(), 1u);
    EXPECT_EQ(w.cleanup.rewrites[0].selected, "Hej du, kan vi ses?");
    EXPECT_NE(w.cleanup.rewrites[0].instruction.find("hello world"), std::string::npos)
        << w.cleanup.rewrites[0].instruction;
    EXPECT_EQ(w.cleanup.rewrites[0].vocabulary, (std::vector<std::string>{"Kubernetes", "Dorvu"}));
    EXPECT_EQ(w.cleanup.calls, std::vector<std::string>{"rewrite"}) << "no clean-up of the instruction itself";
    EXPECT_NE(std::find(w.pill.labels.begin(), w.pill.labels.end(), "Rewriting\u2026"), w.pill.labels.end());
    // Over the selection, with no space put before it.
    EXPECT_EQ(w.keys.field, "Rewritten by the cloud.");
    ASSERT_EQ(w.history.entries.size(), 1u);
    EXPECT_EQ(w.history.entries[0].modeName, "Rewrite");
    EXPECT_EQ(w.history.entries[0].cleanText, "Rewritten by the cloud.");
    EXPECT_EQ(w.history.entries[0].rawText, w.cleanup.rewrites[0].instruction);
    EXPECT_FALSE(w.history.entries[0].sessionID);
    EXPECT_EQ(w.flow->state(), AppState::Idle);
    EXPECT_FALSE(w.flow->isCommandMode());
    // The prompts after the paste know it was a rewrite.
    ASSERT_EQ(w.afterPastes.size(), 1u);
    EXPECT_TRUE(w.afterPastes[0].rewrite);
    // The next recording is a dictation again.
    w.dictate(0.8f);
    EXPECT_EQ(w.cleanup.rewrites.size(), 1u);
    // A dictation into the session is no paste that prompts follow.
    ASSERT_EQ(w.afterPastes.size(), session ? 1u : 2u);
    EXPECT_FALSE(w.afterPastes.back().rewrite && !session);
  }
}

TEST(DictationRewrite, LocalModeACloudFailureOrABusyFlowEndTheRewriteWithoutPasting) {
  {
    FlowWorld w;
    w.defaults.set("localModeEnabled", true);
    EXPECT_FALSE(sayInstruction(w, "text"));
    EXPECT_EQ(w.pill.lastTitle(), "Rewrite needs cloud (off in Local Mode)");
    EXPECT_FALSE(w.recorder.started) << "nothing is recorded";
    EXPECT_FALSE(w.flow->isCommandMode());
  }
  {
    // Switched on while the instruction was said: nothing leaves the computer.
    FlowWorld w;
    ASSERT_TRUE(beginInstruction(w, "text"));
    w.defaults.set("localModeEnabled", true);
    endInstruction(w);
    EXPECT_TRUE(w.cleanup.rewrites.empty());
    EXPECT_EQ(w.pill.lastTitle(), "Rewrite needs cloud (off in Local Mode)");
    EXPECT_TRUE(w.keys.field.empty());
    EXPECT_EQ(w.flow->state(), AppState::Idle);
    EXPECT_FALSE(w.flow->isCommandMode());
  }
  {
    FlowWorld w;
    w.cleanup.rewriteAnswer = ai::CleanupError::of(ai::CleanupErrorKind::ServerUnavailable);
    ASSERT_TRUE(sayInstruction(w, "text"));
    const std::string said = ai::CleanupError::of(ai::CleanupErrorKind::ServerUnavailable).pillText();
    EXPECT_EQ(w.pill.lastTitle(), said);
    EXPECT_TRUE(w.logged(LogLevel::Warn, "Rewrite failed: " + said));
    EXPECT_TRUE(w.keys.field.empty());
    EXPECT_TRUE(w.history.entries.empty());
    EXPECT_EQ(w.flow->state(), AppState::Idle);
    EXPECT_FALSE(w.flow->isCommandMode());
  }
  {
    FlowWorld w;
    w.flow->recordKeyDown();
    w.main.drain();
    EXPECT_FALSE(w.flow->beginCommandMode("text")) << "a dictation is under way";
    EXPECT_FALSE(w.flow->isCommandMode());
  }
}

// Local Mode switched on while the instruction was said: the recording is deleted unheard, since
// its rewrite could not be sent, and the next recording is a dictation again.
TEST(DictationRewrite, AnInstructionEndingInLocalModeIsDeletedUnheard) {
  FlowWorld w;
  ASSERT_TRUE(beginInstruction(w, "Hej du"));
  w.defaults.set("localModeEnabled", true);
  endInstruction(w);
  ASSERT_TRUE(w.recorder.lastFile);
  EXPECT_FALSE(std::filesystem::exists(*w.recorder.lastFile)) << "the recording is deleted";
  EXPECT_TRUE(w.parakeet.files.empty()) << "nothing is transcribed";
  EXPECT_TRUE(w.cleanup.rewrites.empty());
  EXPECT_EQ(w.pill.lastTitle(), "Rewrite needs cloud (off in Local Mode)");
  ASSERT_FALSE(w.pill.toasts.empty());
  EXPECT_EQ(w.pill.toasts.back().seconds, 2.0);
  EXPECT_TRUE(w.keys.field.empty());
  EXPECT_EQ(w.flow->state(), AppState::Idle);
  EXPECT_FALSE(w.flow->isCommandMode());

  // The dictation after it is transcribed as usual, also in Local Mode.
  w.dictate(0.8f);
  EXPECT_EQ(w.parakeet.files.size(), 1u);
  EXPECT_EQ(w.history.entries.size(), 1u);
}

// The cloud call's time is logged as every clean-up's is, under the rewrite's name.
TEST(DictationRewrite, TheCloudCallIsTimedUnderTheRewritesName) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed" : "answered");
    FlowWorld w;
    if (fails) w.cleanup.rewriteAnswer = ai::CleanupError::of(ai::CleanupErrorKind::ServerUnavailable);
    ASSERT_TRUE(sayInstruction(w, "Hej du"));
    EXPECT_TRUE(w.logged(LogLevel::Info, fails ? "Claude failed after " : "Claude answered in ")) << w.allLines();
    EXPECT_TRUE(w.logged(LogLevel::Info, " ms (Rewrite)")) << w.allLines();
  }
}

// The instruction is listened to while it is transcribed; when that fails the pill says so
// briefly and the notification carries the reason, and the next recording is a dictation again.
TEST(DictationRewrite, TheInstructionIsListenedToAndItsFailureIsACommandFailure) {
  FlowWorld w;
  std::vector<std::string> failures;
  w.make([&](DictationFlow::Services& s) {
    s.transcriptionFailed = [&](const std::string& title, const std::string& reason) {
      failures.push_back(title + ": " + reason);
    };
  });
  const auto shown = [&](const char* label) {
    return std::count(w.pill.labels.begin(), w.pill.labels.end(), std::string(label));
  };
  ASSERT_TRUE(sayInstruction(w, "Hej du"));
  EXPECT_EQ(shown("Listening…"), 1) << "while the instruction is transcribed";
  EXPECT_EQ(shown("Transcribing…"), 0);
  EXPECT_EQ(w.keys.field, "Rewritten by the cloud.");

  w.pill.labels.clear();
  w.parakeet.text.reset();
  ASSERT_TRUE(sayInstruction(w, "Hej du"));
  EXPECT_EQ(shown("Listening…"), 1);
  ASSERT_FALSE(w.pill.toasts.empty());
  EXPECT_EQ(w.pill.toasts.back().title, "Failed");
  EXPECT_EQ(w.pill.toasts.back().seconds, 1.0);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].rfind("Command Failed: ", 0), 0u) << failures[0];
  EXPECT_GT(failures[0].size(), std::string("Command Failed: ").size()) << "the reason is told";
  EXPECT_EQ(w.cleanup.rewrites.size(), 1u) << "nothing more was sent";
  EXPECT_EQ(w.flow->state(), AppState::Idle);
  EXPECT_FALSE(w.flow->isCommandMode());

  // A dictation after it is transcribed, and its failure is a transcription's.
  w.pill.labels.clear();
  w.dictate(0.9f);
  EXPECT_EQ(shown("Transcribing…"), 1);
  EXPECT_EQ(shown("Listening…"), 0);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[1].rfind("Transcription Failed: ", 0), 0u) << failures[1];
  EXPECT_EQ(w.pill.lastTitle(), "Transcription failed. Try again");
}

// A selection made in another window never replaces what a password field holds, and is never
// sent for one: the field in front at the instruction's start or stop decides.
TEST(DictationRewrite, APasswordFieldInFrontIsNeitherSentNorPastedInto) {
  FlowWorld w;
  w.field.looks[FlowWorld::kFrontPid].password = true;
  w.keys.field = "hunter2";
  ASSERT_TRUE(sayInstruction(w, "A sentence from another window."));
  w.main.advance(1);
  EXPECT_TRUE(w.cleanup.rewrites.empty()) << "the selection left for the cloud";
  EXPECT_EQ(w.keys.field, "hunter2");
  EXPECT_TRUE(w.history.entries.empty());
  EXPECT_EQ(w.pill.lastTitle(), "Password field");
  EXPECT_TRUE(w.logged(LogLevel::Info, "Rewrite: the field in front is a password field, nothing sent"));
  EXPECT_EQ(w.flow->state(), AppState::Idle);
  EXPECT_FALSE(w.flow->isCommandMode());
}

TEST(DictationKeys, LoneKeyHoldRecordsTapTogglesChordAborts) {
  using I = LoneKeyGesture::Input;
  {
    FlowWorld w;  // hold: starts after a quarter second, stops at the release
    w.flow->loneKeyInput(I::PressedAlone);
    w.main.advance(0.2);
    EXPECT_EQ(w.flow->state(), A::Idle);
    w.main.advance(0.1);
    EXPECT_EQ(w.flow->state(), A::Recording);
    w.recorder.started(true);
    w.recorder.level(0.8f);
    w.main.advance(1);
    w.flow->loneKeyInput(I::Released);
    w.main.advance(0.1);
    EXPECT_EQ(w.recorder.stops, 1);
  }
  {
    FlowWorld w;  // held, then used with another key: the hold's dictation is discarded
    w.flow->loneKeyInput(I::PressedAlone);
    w.main.advance(0.3);
    w.recorder.started(true);
    w.main.advance(1.7);
    w.flow->loneKeyInput(I::OtherInput);
    w.main.drain();
    EXPECT_EQ(w.recorder.cancels, 1);
    EXPECT_EQ(w.flow->state(), A::Idle);
  }
  {
    FlowWorld w;  // a tap toggles the dictation on
    w.flow->loneKeyInput(I::PressedAlone);
    w.main.advance(0.1);
    w.flow->loneKeyInput(I::Released);
    w.main.advance(0.3);
    EXPECT_EQ(w.flow->state(), A::Recording);
  }
}

// The stand-in for Fn held beside a combination record shortcut only records while it is held:
// a tap starts nothing, other keys during the hold do not end it, and before the hold has begun
// they leave the key an ordinary modifier.
TEST(DictationKeys, TheHeldStandInForFnOnlyRecordsWhileHeld) {
  using I = LoneKeyGesture::Input;
  {
    FlowWorld w;  // a tap
    w.flow->loneKeyInput(I::PressedAlone, true);
    w.main.advance(0.1);
    w.flow->loneKeyInput(I::Released, true);
    w.main.advance(0.5);
    EXPECT_EQ(w.flow->state(), A::Idle) << "a tap toggled a dictation";
  }
  {
    FlowWorld w;  // held, with other keys typed during the hold
    w.flow->loneKeyInput(I::PressedAlone, true);
    w.main.advance(0.3);
    ASSERT_EQ(w.flow->state(), A::Recording);
    w.recorder.started(true);
    w.recorder.level(0.8f);
    w.main.advance(2);
    w.flow->loneKeyInput(I::OtherInput, true);
    w.main.drain();
    EXPECT_EQ(w.recorder.cancels, 0) << "another key cancelled the held dictation";
    EXPECT_EQ(w.flow->state(), A::Recording);
    w.flow->loneKeyInput(I::Released, true);
    w.main.advance(0.1);
    EXPECT_EQ(w.recorder.stops, 1) << "the release ends it";
  }
  {
    FlowWorld w;  // another key before the hold begins
    w.flow->loneKeyInput(I::PressedAlone, true);
    w.main.advance(0.1);
    w.flow->loneKeyInput(I::OtherInput, true);
    w.main.advance(0.5);
    w.flow->loneKeyInput(I::Released, true);
    w.main.advance(0.5);
    EXPECT_EQ(w.flow->state(), A::Idle);
  }
}

TEST(DictationKeys, EscapeDiscardsShortDictationsAndAsksTwiceForLongOnes) {
  FlowWorld w;
  w.flow->recordKeyDown();
  w.recorder.started(true);
  w.main.advance(45);
  w.flow->escapePressed();
  EXPECT_EQ(w.pill.lastTitle(), "Press Esc again to discard");
  EXPECT_EQ(w.pill.toasts.back().symbol, "exclamationmark.triangle");
  EXPECT_EQ(w.pill.toasts.back().tint, (AccentColor{0.9, 0.45, 0.35})) << "the warning's red";
  EXPECT_EQ(w.flow->state(), A::Recording);
  w.main.advance(1);
  w.flow->escapePressed();
  EXPECT_EQ(w.flow->state(), A::Idle);
  EXPECT_EQ(w.recorder.cancels, 1);
}

}  // namespace
}  // namespace dorvu::dictation::test

namespace dorvu::dictation::test {
namespace {

TEST(DictationStart, TheRecorderOpeningTheMicrophoneIsToldEachTime) {
  FlowWorld w;
  std::vector<bool> opened;
  w.make([&opened](DictationFlow::Services& s) { s.microphoneOpened = [&opened](bool ok) { opened.push_back(ok); }; });
  w.flow->recordKeyDown();
  w.main.drain();
  ASSERT_TRUE(w.recorder.started);
  w.recorder.started(false);  // the source would not open
  w.main.drain();
  EXPECT_EQ(opened, (std::vector<bool>{false}));
  EXPECT_EQ(w.flow->state(), AppState::Idle);
  w.recorder.started = nullptr;
  w.dictate(0.8f);
  EXPECT_EQ(opened, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace dorvu::dictation::test

namespace dorvu::dictation::test {
namespace {

TEST(DictationVoiceActions, AnActionEndsTheDictationAndPasswordsAreNeverAsked) {
  FlowWorld w;
  std::vector<std::string> asked;
  bool takes = true;
  w.make([&](DictationFlow::Services& s) {
    s.tryVoiceAction = [&](const std::string& text) {
      asked.push_back(text);
      return takes;
    };
  });
  w.flow->handleTranscript("påminn mig att ringa Kim", 1);
  w.main.advance(1);
  EXPECT_EQ(asked, (std::vector<std::string>{"påminn mig att ringa Kim"}));
  EXPECT_EQ(w.keys.field, "") << "nothing typed";
  EXPECT_TRUE(w.history.entries.empty());
  EXPECT_EQ(w.flow->state(), AppState::Idle);

  // Not taken: asked once more without the written-out address, then typed as usual.
  asked.clear();
  takes = false;
  w.flow->handleTranscript("skriv till anna snabel-a firma punkt se", 1);
  w.main.advance(1);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_NE(asked[0], asked[1]);
  EXPECT_EQ(asked[0], "skriv till anna@firma.se");
  EXPECT_EQ(asked[1], "skriv till anna snabel-a firma punkt se");
  EXPECT_EQ(w.history.entries.size(), 1u);

  asked.clear();
  takes = true;
  w.keys.field.clear();
  w.field.looks[FlowWorld::kFrontPid].password = true;
  w.dictate(0.8f);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(w.keys.field, "hello world");
}

TEST(DictationVoiceActions, UndoTakesBackTheNoteAnActionMadeAndSendsNoKeys) {
  FlowWorld w;
  std::vector<std::string> removed;
  std::optional<Uuid> made;
  bool takes = true;
  w.make([&](DictationFlow::Services& s) {
    s.tryVoiceAction = [&](const std::string&) {
      if (!takes) return false;
      made = Uuid::random();
      w.flow->armOutcomeUndo(UndoableOutcome::Note, made->str());
      return true;
    };
    s.undoOutcome = [&](UndoableOutcome kind, const std::string& id) {
      if (kind == UndoableOutcome::Note) removed.push_back(id);
    };
  });
  w.flow->handleTranscript("anteckna köp mjölk", 1);
  w.main.advance(1);
  ASSERT_TRUE(made);
  EXPECT_TRUE(w.flow->undoWindowOpen());
  EXPECT_EQ(w.flow->undoableNoteID(), made->str());
  EXPECT_FALSE(w.flow->undoableBorrowID());
  w.keys.field = "the user's own text";
  w.flow->undoShortcut();
  EXPECT_EQ(removed, (std::vector<std::string>{made->str()}));
  EXPECT_EQ(w.keys.field, "the user's own text") << "no Ctrl+Z reaches the application";
  EXPECT_NE(w.pill.lastTitle(), "Undone") << "the note's own undo says what it took back";
  EXPECT_FALSE(w.flow->undoWindowOpen());
  EXPECT_FALSE(w.flow->undoableNoteID());

  // Past the window the note stays; a later pasted dictation replaces the note in the record.
  w.flow->handleTranscript("anteckna ring Kim", 1);
  w.main.advance(11);
  w.flow->undoShortcut();
  EXPECT_EQ(removed.size(), 1u);
  EXPECT_EQ(w.pill.lastTitle(), "Nothing to undo");
  w.flow->armOutcomeUndo(UndoableOutcome::Note, Uuid::random().str());
  takes = false;
  w.dictate(0.8f);
  w.main.advance(1);
  EXPECT_FALSE(w.flow->undoableNoteID());
  EXPECT_TRUE(w.flow->undoableBorrowID());
}

// The pill names the microphone of each recording as it starts, and whether it is another one
// than the one picked.
TEST(DictationStart, ThePillNamesTheMicrophoneThatRecords) {
  FlowWorld w;
  w.recorder.mismatch = true;
  w.dictate(0.9f);
  ASSERT_EQ(w.pill.microphones.size(), 1u);
  EXPECT_EQ(w.pill.microphones[0], (std::pair<std::string, bool>{"Test Mic", true}));
}

// After the first paste's message, five pastes name the undo key and then every twentieth; a
// toast on the pill or an undo slot that is off leaves the plain check mark (the count stays
// put under a toast).
TEST(DictationDelivery, TheUndoHintFollowsItsCount) {
  struct Case {
    const char* name;
    int64_t countBefore;
    bool toastUp;
    bool undoOff;
    bool hint;
    int64_t countAfter;
  };
  const std::vector<Case> cases = {
      {"the second paste", 0, false, false, true, 1},       {"the fifth after the first", 4, false, false, true, 5},
      {"the sixth: check only", 5, false, false, false, 6}, {"the nineteenth", 18, false, false, false, 19},
      {"the twentieth", 19, false, false, true, 20},        {"a toast on the pill", 2, true, false, false, 2},
      {"the undo key is off", 2, false, true, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    w.make([&](DictationFlow::Services& s) {
      s.undoShortcut = [&]() -> std::optional<std::string> {
        if (c.undoOff) return std::nullopt;
        return std::string("Ctrl + Alt + Z");
      };
    });
    w.defaults.put(settings::kFirstPasteToastShown, true);
    w.defaults.put(settings::kUndoToastCount, c.countBefore);
    w.pill.toastUp = c.toastUp;
    w.dictate(0.9f);
    EXPECT_EQ(w.pill.undoHints.size(), c.hint ? 1u : 0u);
    EXPECT_EQ(w.defaults.get(settings::kUndoToastCount), c.countAfter);
    EXPECT_EQ(w.pill.lastTitle(), "✓");
  }
}

// Each delivery sweeps the recordings earlier dictations left, counts the dictated words for the
// vocabulary (not those of a password field), and a failed transcription says why.
TEST(DictationDelivery, SweepsRecordingsCountsVocabularyAndTellsAFailure) {
  FlowWorld w;
  int sweeps = 0;
  std::vector<std::string> observed, failures;
  w.make([&](DictationFlow::Services& s) {
    s.sweepRecordings = [&] { ++sweeps; };
    s.observeVocabulary = [&](const std::string& text) { observed.push_back(text); };
    s.transcriptionFailed = [&](const std::string& title, const std::string& reason) {
      failures.push_back(title + ": " + reason);
    };
  });
  w.dictate(0.9f);
  EXPECT_EQ(sweeps, 1);
  EXPECT_EQ(observed, std::vector<std::string>{"hello world"});
  w.field.looks[FlowWorld::kFrontPid].password = true;
  w.dictate(0.9f);
  EXPECT_EQ(sweeps, 2);
  EXPECT_EQ(observed.size(), 1u) << "a password is never counted";
  w.field.looks[FlowWorld::kFrontPid].password = false;
  w.parakeet.text.reset();
  w.dictate(0.9f);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_GT(failures[0].size(), std::string("Transcription Failed: ").size());
  EXPECT_EQ(failures[0].rfind("Transcription Failed: ", 0), 0u) << failures[0];
  EXPECT_EQ(w.pill.lastTitle(), "Transcription failed. Try again");
}

}  // namespace
}  // namespace dorvu::dictation::test
