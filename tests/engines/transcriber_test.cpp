#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

#include "platform/user_defaults.h"
#include "whisper_fixture.h"

namespace dorvu::engines {
namespace {

const WhisperModel kKbMedium = *WhisperModel::find("kb-medium");

class TranscriberTest : public ::testing::Test, public testing::WhisperFixture {
 protected:
  // Waits for the callback, so the outcome, the log and the recording can be checked straight
  // afterwards. It passes "da" on purpose: the default model forces Swedish, so a request that
  // shows "sv" proves which one wins.
  Result<std::string> transcribe(Transcriber& t, const std::filesystem::path& file,
                                 const std::vector<DictionaryEntry>& dictionary = {},
                                 const WhisperModel& m = kKbMedium) {
    std::promise<Result<std::string>> done;
    t.transcribe(file, m, "da", dictionary, [&](Result<std::string> r) { done.set_value(std::move(r)); });
    return done.get_future().get();
  }
  static DictionaryEntry term(std::string text, int64_t uses = 0) {
    DictionaryEntry e;
    e.term = std::move(text);
    e.useCount = uses;
    return e;
  }
};

TEST_F(TranscriberTest, ServerRoute_SendsTheFormAndDeletesTheRecording) {
  installServer();
  installCli();
  // The reply carries an HTML entity and white space at both ends, so the expected text shows that
  // the entity is decoded and the ends are trimmed.
  const auto m = model("kb-whisper-medium.bin", {{"text", " Hej &amp; hå \n"}});
  auto t = Transcriber::create(options());
  ASSERT_TRUE(t->serverEnabled());
  const auto rec = recording();
  auto text = transcribe(*t, rec, {term("Dorvu")});
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "Hej & hå");
  // The text has been delivered, so the recording is no longer needed and is removed.
  EXPECT_FALSE(std::filesystem::exists(rec));
  const auto sent = requests(m);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["response_format"], "json");
  EXPECT_EQ(sent[0]["no_timestamps"], "true");
  EXPECT_EQ(sent[0]["language"], "sv");  // the model's forced language wins over "da"
  EXPECT_EQ(sent[0]["prompt"], "Dorvu");
  EXPECT_EQ(sent[0]["filename"], "audio.wav");
  EXPECT_EQ(sent[0]["content_type"], "audio/wav");
  EXPECT_TRUE(sent[0]["riff"].get<bool>());
  EXPECT_TRUE(launches(model("cli-never-used")).empty());
  t->server().abortAndStop();
}

// An HTTP error keeps its status in the error. A reply with status 200 that holds no transcript
// becomes -1. A server that dies gives an error of another kind, without a status.
TEST_F(TranscriberTest, ServerFailures_KeepTheRecordingAndAreFinal) {
  installServer();
  installCli();
  struct Case {
    const char* name;
    nlohmann::json behaviour;
    std::optional<int> status;  // nothing: a transport error
  };
  // The last case is 4 << 20, or 4194304, opening brackets: a reader that went one call deeper for
  // each would run out of stack, so it must come back as an ordinary failure.
  for (const Case& c : {Case{"status 500", {{"status", 500}, {"body", R"({"error":"model failed"})"}}, 500},
                        Case{"error body", {{"status", 200}, {"body", R"({"error":"bad audio"})"}}, -1},
                        Case{"dies while answering", {{"dieOnInference", true}}, std::nullopt},
                        // A proxy's page in place of the answer is no transcript.
                        Case{"an HTML error page with status 200",
                             {{"status", 200},
                              {"body", "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>"},
                              {"contentType", "text/html"}},
                             -1},
                        Case{"deeply nested JSON", {{"status", 200}, {"body", std::string(4 << 20, '[')}}, -1}}) {
    SCOPED_TRACE(c.name);
    const auto m = model("kb-whisper-medium.bin", c.behaviour);
    auto t = Transcriber::create(options());
    const auto rec = recording();
    auto text = transcribe(*t, rec);
    ASSERT_FALSE(text);
    if (c.status) {
      EXPECT_EQ(transcriptionFailedStatus(text.error()), *c.status);
    } else {
      EXPECT_FALSE(text.error().is(EngineError::TranscriptionFailed));
    }
    // The audio stays after every one of these failures, because no text was delivered.
    EXPECT_TRUE(std::filesystem::exists(rec));
    EXPECT_EQ(log().back(), "WhisperServer: transcription failed — kept audio for recovery: rec.wav");
    // No second try through the command line.
    std::ifstream cliRuns(m.string() + ".launches");
    std::string first;
    std::getline(cliRuns, first);
    EXPECT_TRUE(first.starts_with("--model")) << first;
    EXPECT_FALSE(std::getline(cliRuns, first) && first.starts_with("--model"));
    t->server().abortAndStop();
    // The next case uses the same model name and so the same launch record; without this it would
    // read the runs of the case before.
    std::filesystem::remove(m.string() + ".launches");
  }
}

// The server's plain text where JSON was asked for, and JSON under another type, are read as
// the transcription; the recording then goes as after any transcription.
TEST_F(TranscriberTest, PlainTextOrJsonUnderAnotherTypeIsTheTranscription) {
  installServer();
  installCli();
  struct Case {
    const char* name;
    nlohmann::json behaviour;
  };
  // Both replies must give the same text: the first as it stands with its ends trimmed, the second
  // read as JSON although its type says HTML.
  for (const Case& c :
       {Case{"plain text when JSON was asked", {{"status", 200}, {"body", " hello\n"}, {"contentType", "text/plain"}}},
        Case{"a JSON answer under another type",
             {{"status", 200}, {"body", R"({"text":"hello"})"}, {"contentType", "text/html"}}}}) {
    SCOPED_TRACE(c.name);
    const auto m = model("kb-whisper-medium.bin", c.behaviour);
    auto t = Transcriber::create(options());
    const auto rec = recording();
    auto text = transcribe(*t, rec);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, "hello");
    EXPECT_FALSE(std::filesystem::exists(rec));
    t->server().abortAndStop();
    // Clears the launch record for the next case, which uses the same model name.
    std::filesystem::remove(m.string() + ".launches");
  }
}

// A dictation that asks for the server once the quit has begun starts neither the server nor the
// command line: its recording stays for the next run.
TEST_F(TranscriberTest, OnceTheQuitHasBegun_NothingStartsAndTheRecordingIsKept) {
  installServer();
  installCli();
  const auto m = model("kb-whisper-medium.bin", {{"text", "hej"}});
  auto t = Transcriber::create(options());
  ASSERT_TRUE(t->serverEnabled());
  // Called after the transcriber exists and before anything is sent, so the server is still
  // enabled but may no longer be started.
  t->server().endStarts();
  const auto rec = recording();
  auto text = transcribe(*t, rec);
  ASSERT_FALSE(text);
  // The refusal must not count as a server that failed to get ready, since that would lead on to
  // the command line.
  EXPECT_TRUE(text.error().is(EngineError::ServerUnavailable)) << text.error().message;
  EXPECT_TRUE(std::filesystem::exists(rec));
  EXPECT_TRUE(launches(m).empty()) << "the server or the command line was started";
  EXPECT_EQ(log().back(), "Transcriber: the program is quitting — kept audio for recovery: rec.wav");
}

TEST_F(TranscriberTest, WhiteSpaceOnlyServerReply_IsEmptyAndKeepsTheRecording) {
  installServer();
  model("kb-whisper-medium.bin", {{"text", "  \n "}});
  auto t = Transcriber::create(options());
  const auto rec = recording();
  auto text = transcribe(*t, rec);
  // Silence is a valid answer here, so the call succeeds with an empty text. The recording is kept
  // all the same, in case there was speech in it. The command line route treats the same output as
  // a failure.
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
  EXPECT_TRUE(std::filesystem::exists(rec));
  EXPECT_EQ(log().back(), "WhisperServer: empty transcription — kept audio for recovery: rec.wav");
  t->server().abortAndStop();
}

TEST_F(TranscriberTest, ServerThatNeverGetsReady_FallsBackToTheCli) {
  installServer();
  installCli();
  const auto m = model("kb-whisper-medium.bin", {{"exitAtStart", true}, {"stdout", "från cli\n"}});
  auto t = Transcriber::create(options());
  auto text = transcribe(*t, recording());
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "från cli");
}

// Without a server installed, each recording goes to whisper-cli. The table pairs what the program
// does with the text or the status that the caller must see, and status -2 is this test's own mark
// for the long output.
TEST_F(TranscriberTest, CliRoute_ArgumentsAndOutcomes) {
  installCli();
  auto o = options();
  struct Case {
    const char* name;
    nlohmann::json behaviour;
    std::optional<std::string> text;
    int status = 0;
  };
  // White space alone is a failure even though the program reports success, so its status is 0.
  // For a program killed by a signal the status is the signal's number, here 9.
  const Case cases[] = {
      {"text", {{"stdout", "  hej då \n"}}, "hej då"},
      {"long output does not stall", {{"stdout", "ord "}, {"repeat", 40000}}, std::nullopt, -2},
      {"non-zero exit", {{"exitCode", 2}, {"stdout", "partial"}}, std::nullopt, 2},
      {"only white space with status 0", {{"stdout", " \n"}}, std::nullopt, 0},
      {"killed by a signal", {{"dieWith", 9}}, std::nullopt, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = model("kb-whisper-medium.bin", c.behaviour);
    auto t = Transcriber::create(o);
    ASSERT_FALSE(t->serverEnabled());
    const auto rec = recording();
    auto text = transcribe(*t, rec, {});
    if (c.status == -2) {  // the whole long transcript arrives
      ASSERT_TRUE(text);
      // "ord " is 4 bytes, so 40000 of them make 160000, and trimming the last blank leaves
      // 159999. That is more than a pipe holds by default on Linux (64 KiB), so the output has to
      // be read while the program runs.
      EXPECT_EQ(text->size(), 40000u * 4 - 1);
      continue;
    }
    if (c.text) {
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_EQ(*text, *c.text);
      EXPECT_FALSE(std::filesystem::exists(rec));
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(transcriptionFailedStatus(text.error()), c.status);
      EXPECT_EQ(text.error().message, "whisper-cli exited with code " + std::to_string(c.status));
      EXPECT_TRUE(std::filesystem::exists(rec));
      EXPECT_EQ(log().back(),
                "Transcriber: whisper-cli exited " + std::to_string(c.status) + " — kept audio for recovery: rec.wav");
    }
  }
  // The hint goes in only when there is one.
  const auto m = model("kb-whisper-medium.bin");
  // The runs of the table above are in the same record and would otherwise come before the two
  // that are compared here.
  std::filesystem::remove(m.string() + ".launches");
  auto t = Transcriber::create(o);
  ASSERT_TRUE(transcribe(*t, recording()));
  ASSERT_TRUE(transcribe(*t, recording(), {term("Göteborg")}));
  const auto args = launches(m);
  // The record holds one argument per entry and an empty entry after each run. The first run has
  // no dictionary and so no --prompt at all, rather than a --prompt with an empty value.
  const std::vector<std::string> expected{
      "--model",  m.string(), "--language", "sv", "--no-timestamps", "--file", (dir / "rec.wav").string(), "",
      "--model",  m.string(), "--language", "sv", "--no-timestamps", "--file", (dir / "rec.wav").string(), "--prompt",
      "Göteborg", ""};
  EXPECT_EQ(args, expected);
}

TEST_F(TranscriberTest, CliOverItsTimeLimit_IsStoppedAndTheRecordingKept) {
  installCli();
  // The program would sleep for 30 s and ignores a request to end, so being asked politely is not
  // enough to stop it.
  model("kb-whisper-medium.bin", {{"sleepMs", 30000}, {"ignoreTerm", true}});
  auto o = options();
  o.cliTimeLimitSeconds = 0.3;
  auto t = Transcriber::create(o);
  const auto rec = recording();
  auto text = transcribe(*t, rec);
  ASSERT_FALSE(text);
  // A run that was stopped has no exit code of its own, so the status is -1.
  EXPECT_EQ(transcriptionFailedStatus(text.error()), -1);
  EXPECT_TRUE(std::filesystem::exists(rec));
  const auto lines = log();
  ASSERT_GE(lines.size(), 2u);
  // The limit is printed in whole seconds, so 0.3 appears as 0.
  EXPECT_EQ(lines[lines.size() - 2], "Transcriber: whisper-cli exceeded 0 s — terminating");
  EXPECT_EQ(lines.back(), "Transcriber: whisper-cli timed out — kept audio for recovery: rec.wav");
}

TEST_F(TranscriberTest, MissingProgramsAndModels) {
  auto t = Transcriber::create(options());
  // With no program found, the bare name is what remains, and launching it fails further down.
  EXPECT_EQ(t->whisperPath(), "whisper-cli");
  EXPECT_FALSE(t->serverEnabled());
  // No model file: answered at once, with the download command.
  bool answered = false;
  const auto rec = recording();
  // The missing model is noticed before any work is started, so the callback runs inside this call
  // and the plain bool can be read right after it.
  t->transcribe(rec, kKbMedium, "sv", {}, [&](Result<std::string> r) {
    answered = true;
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(EngineError::ModelNotFound));
    // The path in the command is in quotes, so a folder with a blank in its name still works when
    // pasted into a shell.
    EXPECT_EQ(r.error().message, "Model 'kb-medium' not found. Download it:\ncurl -L -o \"" +
                                     (dir / "models" / "kb-whisper-medium.bin").string() +
                                     "\" \"http://127.0.0.1:1/kb-medium\"");
  });
  EXPECT_TRUE(answered);
  EXPECT_EQ(log().back(), "Transcriber: kb-medium not installed — kept audio for recovery: rec.wav");

  // The model is there but no whisper-cli: the launch fails and the recording stays.
  model("kb-whisper-medium.bin");
  auto launchFailed = transcribe(*t, rec);
  ASSERT_FALSE(launchFailed);
  EXPECT_TRUE(launchFailed.error().is(EngineError::LaunchFailed));
  EXPECT_TRUE(std::filesystem::exists(rec));

  // The model is installed now, so what is missing is the server. The timed route has no way round
  // it, since whisper-cli is run without timestamps.
  auto timed = t->transcribeTimed(std::vector<float>(16000), kKbMedium, "sv", {});
  ASSERT_FALSE(timed);
  EXPECT_TRUE(timed.error().is(EngineError::ServerUnavailable));
  EXPECT_EQ(timed.error().message,
            "The Whisper engine isn't running, so this model can't transcribe files right now. Try Revovuvavo, or "
            "restart Dorvu.");
  // Neither this model nor the server is there, and the error names the model, so the model is
  // checked first.
  EXPECT_TRUE(t->transcribeTimed({}, *WhisperModel::find("nb-large"), "no", {}).error().is(EngineError::ModelNotFound));
}

TEST_F(TranscriberTest, TimedRoute_WordsFromVerboseSegments) {
  installServer();
  const auto m = model("kb-whisper-medium.bin");
  auto t = Transcriber::create(options());
  auto words = t->transcribeTimed(std::vector<float>(32000, 0.1f), kKbMedium, "en", {term("Hej")});
  ASSERT_TRUE(words) << words.error().message;
  ASSERT_EQ(words->size(), 2u);
  EXPECT_EQ((*words)[0].text, "hello");
  EXPECT_EQ((*words)[0].confidence, 0.9f);
  EXPECT_EQ((*words)[1].confidence, 0.8f);
  EXPECT_DOUBLE_EQ((*words)[1].end, 1.0);
  const auto sent = requests(m);
  ASSERT_EQ(sent.size(), 1u);
  // Word times come only with the verbose form and with timestamps left on, the opposite of what
  // the file route asks for.
  EXPECT_EQ(sent[0]["response_format"], "verbose_json");
  EXPECT_EQ(sent[0]["no_timestamps"], "false");
  EXPECT_EQ(sent[0]["language"], "sv");
  // The samples travel as a WAV file of four-byte floats: 44 + 32000 * 4 = 128044 bytes.
  EXPECT_EQ(sent[0]["size"], 44 + 32000 * 4);
  // The language is given: the server need not rate every language first. Only when it must
  // detect the language does it.
  EXPECT_EQ(sent[0]["no_language_probabilities"], "true");
  ASSERT_TRUE(t->server().transcribeSegments(wavData(std::vector<float>(16000, 0.1f), 16000), "auto", "", 1.0));
  const auto detected = requests(m);
  ASSERT_EQ(detected.size(), 2u);
  EXPECT_FALSE(detected[1].contains("no_language_probabilities"));
  t->server().abortAndStop();
}

// A server that dies in the middle of a piece is a lost connection, which the queue asks again
// after a moment; an answer that is wrong is no such thing.
TEST_F(TranscriberTest, TimedRoute_AServerThatDropsThePieceIsALostConnection) {
  installServer();
  for (const auto& [behaviour, lost] : {std::pair{nlohmann::json{{"dieOnInference", true}}, true},
                                        std::pair{nlohmann::json{{"status", 500}, {"body", "{}"}}, false}}) {
    SCOPED_TRACE(behaviour.dump());
    const auto m = model("kb-whisper-medium.bin", behaviour);
    auto t = Transcriber::create(options());
    auto words = t->transcribeTimed(std::vector<float>(32000, 0.1f), kKbMedium, "sv", {});
    ASSERT_FALSE(words);
    // An answer with status 500 shows that the server is still there, so asking again after a
    // moment would not be the right response to it.
    EXPECT_EQ(isLostConnection(words.error()), lost) << words.error().message;
    t->server().abortAndStop();
  }
}

TEST_F(TranscriberTest, ProgramsAreFoundInFolderOrder) {
  for (const char* folder : {"settings", "own", "path"}) std::filesystem::create_directories(dir / folder);
  std::filesystem::copy_file(DORVU_FAKE_WHISPER_CLI, dir / "own" / "whisper-cli");
  std::filesystem::copy_file(DORVU_FAKE_WHISPER_CLI, dir / "path" / "whisper-cli");
  // This file has the right name in the first folder but may not be executed, so the search has to
  // go on to the next one.
  std::ofstream(dir / "settings" / "whisper-cli") << "not executable";
  const std::vector<std::filesystem::path> folders{dir / "settings", dir / "own", dir / "path"};
  EXPECT_EQ(Transcriber::findProgram("whisper-cli", folders), dir / "own" / "whisper-cli");
  ::chmod((dir / "settings" / "whisper-cli").c_str(), 0755);
  // Once the file may be executed, the earlier folder wins, although the other two copies are
  // still there.
  EXPECT_EQ(Transcriber::findProgram("whisper-cli", folders), dir / "settings" / "whisper-cli");
  // A name that is in none of the folders gives nothing, rather than a path that does not exist.
  EXPECT_EQ(Transcriber::findProgram("whisper-server", folders), std::nullopt);

  UserDefaults defaults(dir / "settings.json", dir / "managed.json");
  defaults.set(Transcriber::kProgramFolderKey, (dir / "settings").string());
  const auto standard = Transcriber::standardProgramFolders(defaults);
  // Guards the indexing below, which would otherwise read past the end of a shorter list.
  ASSERT_GE(standard.size(), 3u);
  // The folder from the settings comes before the standard ones, so a user's own choice wins over
  // an installed program.
  EXPECT_EQ(standard[0], dir / "settings");
  EXPECT_EQ(standard[2], "/usr/local/bin");
}

TEST(TranscriberHintTest, TermsFitTheLimitInUseOrder) {
  auto entry = [](std::string t, int64_t uses, std::optional<std::string> replacement = std::nullopt,
                  std::optional<std::string> language = std::nullopt) {
    DictionaryEntry e;
    e.term = std::move(t);
    e.useCount = uses;
    e.replacement = std::move(replacement);
    e.language = std::move(language);
    return e;
  };
  // The terms come in order of use. After the 790 letters, the 20 would make 810 and do not fit,
  // but the 5 make 795 and do. A term that is too long is therefore passed over and does not end
  // the list, and the second value counts it.
  auto [terms, left] = Transcriber::hintTerms(
      {entry(std::string(790, 'a'), 9), entry(std::string(20, 'b'), 8), entry("ccccc", 7)}, "sv");
  EXPECT_EQ(terms, (std::vector<std::string>{std::string(790, 'a'), "ccccc"}));
  EXPECT_EQ(left, 1);

  // "brb" has a replacement and "Dansk" belongs to another language, so neither is a hint for
  // Swedish. "Åsa" and "åsa" differ only in case, and the first in the list stays with its own
  // count of 1, which puts it after "Mest" with 3. Entries dropped for these reasons are not
  // counted as left out.
  auto [picked, none] = Transcriber::hintTerms({entry("Åsa", 1), entry("åsa", 5), entry("brb", 9, "be right back"),
                                                entry("Dansk", 9, {}, "da"), entry("Mest", 3)},
                                               "sv");
  EXPECT_EQ(picked, (std::vector<std::string>{"Mest", "Åsa"}));
  EXPECT_EQ(none, 0);
  // Characters are counted as a reader sees them: a flag is one.
  std::string flags;
  // One flag is two code points and eight bytes, so the term has 1600 code points and 6400 bytes
  // but 800 characters. Counting either of the others would make it too long.
  for (int i = 0; i < 800; ++i) flags += "\U0001F1F8\U0001F1EA";
  EXPECT_EQ(Transcriber::hintTerms({entry(flags, 1)}, "sv").first.size(), 1u);
}

TEST(TranscriberHintTest, CliTimeLimit) {
  // The limit grows more slowly than the recording: from 300 s to 3600 s the audio is 12 times as
  // long and the limit 3.5 times, 180 to 630. A length of zero, a negative one or one that is not
  // a number gets the 90 s of a short recording.
  for (auto [seconds, limit] : std::vector<std::pair<double, double>>{
           {60, 90}, {300, 180}, {3600, 630}, {0, 90}, {std::nan(""), 90}, {-4, 90}}) {
    EXPECT_EQ(Transcriber::cliTimeLimit(seconds), limit) << seconds;
  }
}

}  // namespace
}  // namespace dorvu::engines
