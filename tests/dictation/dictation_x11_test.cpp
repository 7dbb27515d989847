// The dictation from the record key to the text in another program's field, on a private X
// display with a window manager, an accessibility bus and a PulseAudio daemon: the key is held
// through XTest, espeak-ng speech goes into the virtual microphone, the whisper engine asks the
// fake whisper-server, and the text arrives through the real clipboard and a real Ctrl+V.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <future>
#include <sstream>

#include "dictation/dictation_delivery.h"
#include "dictation/x11_dictation.h"
#include "dictation_fakes.h"
#include "e2e_parts.h"
#include "engines/engine_registry.h"
#include "engines/transcriber.h"
#include "engines/whisper_server.h"
#include "platform/focus/atspi_session.h"
#include "platform/pulse/pulse_client.h"
#include "platform/x11/atspi_field_probe.h"
#include "platform/x11/primary_selection.h"
#include "platform/x11/x11_clipboard.h"
#include "desktop_session.h"

namespace dorvu::dictation::test {
namespace {

// What the dictation told, in order: "toast <title>" from the pill, "opened" or "not opened"
// from the microphone, "delivered <text>".
using Happenings = E2ELog;

class TellingPill final : public Pill {
 public:
  explicit TellingPill(Happenings& seen) : m_seen(seen) {}
  void setState(State) override {}
  void setProcessingLabel(const std::string&) override {}
  void setLevel(float) override {}
  void showToast(const std::string& t, const std::string&, double) override { m_seen.add("toast " + t); }
  void dismissToast() override {}

 private:
  Happenings& m_seen;
};

// Whether the dictation's loop runs a piece of work posted now within `bound`.
bool loopAnswers(X11Dictation& d, std::chrono::milliseconds bound) {
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  d.main().post([ran] { ran->set_value(); });
  return done.wait_for(bound) == std::future_status::ready;
}

std::string waitForFile(const std::filesystem::path& f, const std::function<bool(const std::string&)>& done,
                        int timeoutMs) {
  std::string text;
  for (int i = 0; i < timeoutMs / 50; ++i) {
    text = slurp(f);
    if (done(text)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return text;
}

class DictationOnX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* p : {"Xvfb", "openbox", "dbus-daemon", "pulseaudio", "espeak-ng"})
      if (std::system((std::string("command -v ") + p + " >/dev/null").c_str()) != 0) {
        s_missing = p;
        return;
      }
    s_session = new DesktopSession();
  }
  static void TearDownTestSuite() {
    delete s_sound;
    s_sound = nullptr;
    delete s_session;
    s_session = nullptr;
  }

  void SetUp() override {
    if (!s_missing.empty()) GTEST_SKIP() << s_missing << " is not installed (scripts/setup installs it)";
    ASSERT_TRUE(s_session && s_session->ready()) << "the private desktop did not start";
    transcriber = fakeServerWhisper(dir.path(), " hej door view\n", log.sink());
    registry.registerEngine(engines::WhisperModel::Provider::WhisperLocal, transcriber);
    defaults.set("whisperModel", "kb-medium");
    DictionaryEntry e;
    e.term = "door view";
    e.replacement = "Dorvu";
    dictionary.push_back(e);
  }

  std::unique_ptr<X11Dictation> startDictation() {
    pulse::PulseConnectOptions po;
    po.server = s_session->pulse().server();
    auto client = pulse::connectPulse(po);
    EXPECT_TRUE(client);
    if (!client) return nullptr;
    return start(config(*client, pill, s_session->pulse().server()));
  }

  // The fixture's parts; `client` the sound server (nothing: the process's shared connection),
  // `cueServer` where the cues play.
  X11Dictation::Config config(std::shared_ptr<pulse::PulseClient> client, Pill& shown, const std::string& cueServer) {
    return X11Dictation::Config{s_session->display(),
                                std::move(client),
                                defaults,
                                registry,
                                [this](const std::string&) { return dictionary; },
                                [] { return ModeRef::builtIn(ai::CleanupMode::Raw); },
                                [](const Uuid&) { return std::optional<CustomMode>{}; },
                                cleanup,
                                history,
                                shown,
                                log.sink(),
                                dir.path(),
                                cueServer};
  }

  static std::unique_ptr<X11Dictation> start(X11Dictation::Config c) {
    auto d = X11Dictation::start(std::move(c));
    EXPECT_TRUE(d) << (d ? "" : d.error().message);
    return d ? std::move(*d) : nullptr;
  }

  // Waits until the window of `pid` is in front and the accessibility bus shows its focused
  // field; answers what the bus saw.
  std::optional<x11::FieldLook> waitForField(pid_t pid) {
    auto probe = x11::atspiFieldProbe();
    std::optional<x11::FieldLook> look;
    for (int i = 0; i < 200; ++i) {
      look = x11::activeWindow(s_session->display()).pid == pid ? probe->look(pid) : std::nullopt;
      if (look && !look->element.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return look;
  }

  // A sound server of the tests' own, which they stop and restart; the process reaches it as the
  // program reaches its own, through the shared connection to the session's default server.
  static dorvu::test::PulseDaemon& ownSound() {
    if (!s_sound) {
      s_sound = new dorvu::test::PulseDaemon();
      ::setenv("PULSE_SERVER", s_sound->server().c_str(), 1);
    }
    return *s_sound;
  }

  // The dictation as the program makes it: no sound server given, so the shared connection.
  std::unique_ptr<X11Dictation> startOnTheSharedConnection(Pill& shown, Happenings& seen) {
    auto c = config(nullptr, shown, ownSound().server());
    c.microphoneOpened = [&seen](bool opened) { seen.add(opened ? "opened" : "not opened"); };
    c.delivered = [&seen](const std::string& text) { seen.add("delivered " + text); };
    return start(std::move(c));
  }

  // The dictation on the tests' own sound server, with a text field of the test's in front
  // (`file` holds what it shows).
  std::unique_ptr<X11Dictation> startOnOwnSound(const std::string& file, Pill& shown, Happenings& seen) {
    EXPECT_TRUE(ownSound().ready()) << "the tests' own sound server did not start";
    if (!ownSound().ready()) return nullptr;
    s_session->openWindow(DORVU_TEXT_FIELD_WINDOW, dir / file, false, "");
    return startOnTheSharedConnection(shown, seen);
  }

  // A press, a loud tone into the tests' own microphone once it is open, the release; true once
  // the text was delivered.
  static bool dictateOnOwnSound(X11Dictation& d, dorvu::test::FifoMicrophone& mic, Happenings& seen) {
    const size_t from = seen.count();
    d.main().post([&d] { d.flow().recordKeyDown(); });
    if (!seen.waitFor(from, "opened", std::chrono::seconds(10))) return false;
    std::vector<float> tone(9600);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.6f * float(std::sin(2 * M_PI * 440 * double(i) / 16000));
    mic.say(tone);
    if (!mic.waitSaid(std::chrono::seconds(5))) return false;
    d.main().post([&d] { d.flow().recordKeyUp(); });
    return seen.waitFor(from, "delivered", std::chrono::seconds(30));
  }

  // Holds Right Ctrl, speaks, releases.
  void dictate(const std::string& words) {
    auto speech = DesktopSession::speech(words, dir.path());
    ASSERT_FALSE(speech.empty());
    s_session->key(XK_Control_R, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the hold delay, input open
    s_session->say(speech);
    while (s_session->saying()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s_session->key(XK_Control_R, false);
  }

  static inline DesktopSession* s_session = nullptr;
  static inline dorvu::test::PulseDaemon* s_sound = nullptr;
  static inline std::string s_missing;
  dorvu::test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", {}};
  engines::TranscriptionEngineRegistry registry;
  std::shared_ptr<engines::Transcriber> transcriber;
  std::vector<DictionaryEntry> dictionary;
  FakeCleanup cleanup;
  LockedHistory history;
  QuietPill pill;
  E2ELog log;
};

TEST_F(DictationOnX11, WhisperTextArrivesInTheFieldAndTheClipboardComesBack) {
  const auto out = dir / "field.txt";
  s_session->openWindow(DORVU_TEXT_FIELD_WINDOW, out, false, "Hello");
  // What the user had copied before dictating, offered by a program of its own.
  auto user = x11::X11Clipboard::open(s_session->display());
  ASSERT_TRUE(user);
  const std::string earlier = "copied earlier";
  ASSERT_TRUE((*user)->write({{"UTF8_STRING", x11::Bytes(earlier.begin(), earlier.end())},
                              {"text/html", x11::Bytes{'<', 'b', '>', 'x', '<', '/', 'b', '>'}}}));
  auto dictation = startDictation();
  ASSERT_TRUE(dictation);

  dictate("hej door view");
  const auto text = waitForFile(
      out, [](const std::string& t) { return t != "Hello"; }, 20000);
  // The dictionary wrote the product's name; a space joined it to the word before the caret.
  EXPECT_EQ(text, "Hello hej Dorvu") << log.all();
  auto entries = history.entries();
  ASSERT_EQ(entries.size(), 1u) << log.all();
  EXPECT_EQ(entries[0].rawText, "hej door view");
  EXPECT_EQ(entries[0].cleanText, "hej Dorvu");

  // After the read delay the earlier clipboard is back, every format of it.
  std::optional<x11::Bytes> back;
  for (int i = 0; i < 60; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    back = (*user)->read("UTF8_STRING");
    if (back && std::string(back->begin(), back->end()) == earlier) break;
  }
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), earlier) << log.all();
  auto html = (*user)->read("text/html");
  ASSERT_TRUE(html);
  EXPECT_EQ(std::string(html->begin(), html->end()), "<b>x</b>");
  EXPECT_NE(log.all().find("Dictation spacing: app="), std::string::npos);
}

// xterm pastes neither Control chord, only PRIMARY on Shift+Insert; Tk sets no process id on its
// window. Each gets the text, and the log tells how it went in.
TEST_F(DictationOnX11, TheTextReachesAnXtermAndATkFieldEachItsWay) {
  struct Target {
    const char* program;
    std::function<std::vector<std::string>(const std::filesystem::path& out)> argv;
    std::string logged;
    std::string text;  // neither a terminal nor a field that shows nothing of its caret gets a space
                       // after words without a sentence end
  };
  const std::vector<Target> targets{
      // Without line editing every key reaches cat at once, so a stray Control+V shows as 0x16.
      {"xterm",
       [](const std::filesystem::path& out) {
         return std::vector<std::string>{
             "xterm", "-e", "sh", "-c",
             "stty -icanon -echo; : > '" + out.string() + "'; exec cat >> '" + out.string() + "'"};
       },
       "Shift+Insert, read by the target", "hej Dorvu"},
      {"wish",
       [this](const std::filesystem::path& out) {
         const auto script = dir / "field.tcl";
         std::ofstream(script) << "entry .e -width 40\npack .e\nfocus -force .e\n"
                                  "proc save {} { set f [open {"
                               << out.string()
                               << "} w]; "
                                  "puts -nonewline $f [.e get]; close $f; after 100 save }\nsave\n";
         return std::vector<std::string>{"wish", script.string()};
       },
       "Control+V, read by the target", "hej Dorvu"},
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target.program);
    if (std::system((std::string("command -v ") + target.program + " >/dev/null").c_str()) != 0)
      GTEST_SKIP() << target.program << " is not installed (scripts/setup installs it)";
    const auto out = dir / (std::string(target.program) + ".txt");
    s_session->openProgram(target.argv(out));
    for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // mapped and focused
    auto dictation = startDictation();
    ASSERT_TRUE(dictation);
    const size_t before = history.entries().size();
    dictate("hej door view");
    const auto text = waitForFile(
        out, [](const std::string& t) { return t.find("Dorvu") != std::string::npos; }, 20000);
    EXPECT_EQ(text, target.text) << log.all();
    EXPECT_EQ(text.find('\x16'), std::string::npos) << "no Control+V typed into the target";
    // The flow notes the read once it has seen it, which may come after the field shows the text.
    for (int i = 0; i < 100 && log.all().find(target.logged) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(log.all().find(target.logged), std::string::npos) << log.all();
    EXPECT_EQ(history.entries().size(), before + 1);
  }
}

TEST_F(DictationOnX11, PasswordFieldGetsTheTextAsSaidAndNothingIsStored) {
  const auto out = dir / "secret.txt";
  s_session->openWindow(DORVU_TEXT_FIELD_WINDOW, out, true, "");
  auto user = x11::X11Clipboard::open(s_session->display());
  ASSERT_TRUE(user);
  const std::string earlier = "my own copy";
  ASSERT_TRUE((*user)->write({{"UTF8_STRING", x11::Bytes(earlier.begin(), earlier.end())}}));
  auto dictation = startDictation();
  ASSERT_TRUE(dictation);

  dictate("hej door view");
  const auto text = waitForFile(
      out, [](const std::string& t) { return !t.empty(); }, 20000);
  EXPECT_EQ(text, "hej door view") << log.all();  // as said: no dictionary, no space
  EXPECT_TRUE(history.entries().empty());
  EXPECT_EQ(history.lifetimeOnly(), 1u);
  EXPECT_NE(log.all().find("Dictation into a secure field: pasted as dictated, nothing sent"), std::string::npos)
      << log.all();
  std::optional<x11::Bytes> back;
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    back = (*user)->read("UTF8_STRING");
    if (back && std::string(back->begin(), back->end()) == earlier) break;
  }
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), earlier);
}

// A dictation over a selected word replaces it: the space rule looks at what stands before the
// selection, which here is the start of the field, not at the caret at the selection's end.
TEST_F(DictationOnX11, ADictationOverTheSelectedFirstWordGetsNoLeadingSpace) {
  const auto out = dir / "selected.txt";
  const pid_t window =
      s_session->openWindow(DORVU_TEXT_FIELD_WINDOW, out, false, "Vexmoor is a word", false, std::pair{0, 7});
  const auto look = waitForField(window);
  ASSERT_TRUE(look && look->text) << "the field did not come up on the accessibility bus";
  EXPECT_EQ(look->caretOffset, 0) << "where the paste goes: the selection's start";
  auto dictation = startDictation();
  ASSERT_TRUE(dictation);
  dictate("hej door view");
  const auto text = waitForFile(
      out, [](const std::string& t) { return t.find("Dorvu") != std::string::npos; }, 20000);
  EXPECT_EQ(text, "hej Dorvu is a word") << log.all();
}

// Rewriting, the dictionary key and reading aloud act on what is selected in the field in front,
// as the accessibility bus reads it: never on what another window selected earlier (which still
// holds PRIMARY), nor on a password field.
TEST_F(DictationOnX11, TheSelectionComesFromTheFieldInFrontOnly) {
  const std::string display = s_session->display();
  const auto first = dir / "first.txt";
  const pid_t earlier =
      s_session->openWindow(DORVU_TEXT_FIELD_WINDOW, first, false, "A sentence from a minute ago", true);
  ASSERT_TRUE(waitForField(earlier));
  EXPECT_EQ(x11::selectedText(display), "A sentence from a minute ago");

  struct Case {
    const char* name;
    bool password;
    std::string initial;
    std::optional<std::pair<int, int>> select;
    std::optional<std::string> selected;
    x11::SelectionRead::State state;  // a look that went through tells these apart
  };
  using State = x11::SelectionRead::State;
  const std::vector<Case> cases{
      {"a field with nothing selected", false, "Hello", std::nullopt, std::nullopt, State::NothingSelected},
      {"a password field", true, "hunter2", std::nullopt, std::nullopt, State::Password},
      {"a password field with its text selected", true, "hunter2", std::pair{0, 7}, std::nullopt, State::Password},
      {"a field with a word selected", false, "Hello there", std::pair{6, 5}, std::string("there"), State::Selected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = dir / (std::string(c.password ? "secret" : "field") + std::to_string(&c - cases.data()) + ".txt");
    const pid_t pid = s_session->openWindow(DORVU_TEXT_FIELD_WINDOW, out, c.password, c.initial, false, c.select);
    const auto look = waitForField(pid);
    ASSERT_TRUE(look) << "the field did not come up on the accessibility bus";
    EXPECT_EQ(look->password, c.password);
    EXPECT_EQ(x11::selectedText(display), c.selected);
    EXPECT_EQ(x11::readSelection(display).state, c.state);
  }
  // The last field once its selection is let go: its program still holds PRIMARY.
  s_session->key(XK_End, true);
  s_session->key(XK_End, false);
  auto probe = x11::atspiFieldProbe();
  std::optional<x11::FieldLook> look;
  for (int i = 0; i < 100 && !(look && look->caretOffset == 11); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    look = probe->look(x11::activeWindow(display).pid);
  }
  ASSERT_TRUE(look && look->caretOffset == 11) << "the field did not take the End key";
  EXPECT_EQ(x11::selectedText(display), std::nullopt);
}

// The Parakeet engine with small synthetic models: each 80 ms frame of the recording decodes to
// the token round(level × 100), so a microphone held at 0.3 says "w30". The edges of the
// engine's decode windows (and the recording's first frame) hold partial frames that decode to
// smaller tokens of their own, so the text is "w30" words with some "w<small>" between them.
TEST_F(DictationOnX11, ParakeetTokensArriveThroughTheDictionary) {
  const auto out = dir / "parakeet.txt";
  s_session->openWindow(DORVU_TEXT_FIELD_WINDOW, out, false, "Say:");
  registry.registerEngine(engines::WhisperModel::Provider::Sonvexa, syntheticParakeet(dir.path(), log.sink()));
  defaults.set("whisperModel", "revovuvavo");
  DictionaryEntry e;
  e.term = "w30";
  e.replacement = "thirty";
  dictionary.push_back(e);
  auto dictation = startDictation();
  ASSERT_TRUE(dictation);

  s_session->setBackground(0.3f);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  s_session->key(XK_Control_R, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  s_session->key(XK_Control_R, false);
  const auto text = waitForFile(
      out, [](const std::string& t) { return t != "Say:"; }, 20000);
  s_session->setBackground(0);
  auto entries = history.entries();
  ASSERT_EQ(entries.size(), 1u) << log.all();
  const std::string raw = entries[0].rawText;
  // Every word is a token of the synthetic vocabulary, the level's token among them.
  std::istringstream words(raw);
  int thirties = 0;
  std::string expectedClean;
  for (std::string w; words >> w;) {
    ASSERT_EQ(w[0], 'w') << raw;
    const int token = std::stoi(w.substr(1));
    EXPECT_LE(token, 30) << raw;
    thirties += token == 30;
    expectedClean += (expectedClean.empty() ? "" : " ") + (token == 30 ? std::string("thirty") : w);
  }
  EXPECT_GE(thirties, 1) << raw;
  // The dictionary wrote every "w30"; the paste put the text after the field's word with a space.
  EXPECT_EQ(entries[0].cleanText, expectedClean);
  EXPECT_EQ(text, "Say: " + expectedClean) << log.all();
  EXPECT_NE(log.all().find("(no trim needed)"), std::string::npos);
}

// The look at the field in front before a paste keeps its short bound however the application
// behaves: one that stops answering (SIGSTOP) costs it no more, where a whole look at the same
// field waits out its half second; and another look keeping the AT-SPI thread meanwhile is
// not waited for past the bound either.
TEST_F(DictationOnX11, TheFocusCheckEndsWithinItsBoundWhenTheFieldStopsAnswering) {
  using std::chrono::milliseconds;
  const auto out = dir / "stopping.txt";
  const pid_t pid = s_session->openWindow(DORVU_TEXT_FIELD_WINDOW, out, false, "");
  const auto seen = waitForField(pid);
  ASSERT_TRUE(seen && !seen->element.empty()) << "the field never showed on the accessibility bus";
  auto probe = x11::atspiFieldProbe();
  const milliseconds bound = DictationDelivery::kFocusCheckBound;
  EXPECT_EQ(probe->focusedElement(pid, std::chrono::seconds(2)), seen->element) << "a running field answers";
  auto took = [](const std::function<void()>& look) {
    const auto from = std::chrono::steady_clock::now();
    look();
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - from);
  };
  // Slack for the requests that the bus itself answers and for a busy machine.
  const milliseconds slack{150};

  {
    ::kill(pid, SIGSTOP);
    struct Resume {
      pid_t pid;
      ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid};
    const auto whole = took([&] { (void)probe->look(pid); });
    EXPECT_GE(whole, 3 * bound) << "the stopped field answered a whole look at once: nothing here is slow";
    std::optional<std::string> answer;
    const auto checked = took([&] { answer = probe->focusedElement(pid, bound); });
    EXPECT_LT(checked, bound + slack);
    EXPECT_TRUE(!answer || answer->empty()) << *answer;
  }

  // Another look keeps the AT-SPI thread (a probe of a slow program on the background queue).
  auto holding = std::make_shared<std::promise<void>>();
  auto done = std::make_shared<std::promise<void>>();
  auto release = done->get_future().share();
  focus::postToAtspiThread([holding, release] {
    holding->set_value();
    release.wait();
  });
  holding->get_future().wait();
  std::optional<std::string> answer = "not asked";
  const auto checked = took([&] { answer = probe->focusedElement(pid, bound); });
  done->set_value();
  EXPECT_GE(checked, bound);
  EXPECT_LT(checked, bound + slack);
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_EQ(probe->focusedElement(pid, std::chrono::seconds(2)), seen->element) << "the field answers again";
}

// The sound server stops answering (SIGSTOP) after a dictation: the next press holds the loop no
// longer than it takes to post work, the pill says the audio system isn't answering, and once
// the server runs again the next dictation records.
TEST_F(DictationOnX11, ASoundServerThatStopsAnsweringHoldsNoPressAndSaysSo) {
  auto& sound = ownSound();
  dorvu::test::FifoMicrophone mic(sound.fifo());
  Happenings seen;
  TellingPill shown(seen);
  auto dictation = startOnOwnSound("stopped.txt", shown, seen);
  ASSERT_TRUE(dictation);
  ASSERT_TRUE(dictateOnOwnSound(*dictation, mic, seen)) << seen.all() << log.all();

  sound.pause();
  struct Resume {
    dorvu::test::PulseDaemon& daemon;
    ~Resume() { daemon.resume(); }
  } resume{sound};
  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE(press == 0 ? "first press" : "second press");
    const size_t from = seen.count();
    dictation->main().post([&dictation] { dictation->flow().recordKeyDown(); });
    EXPECT_TRUE(loopAnswers(*dictation, std::chrono::seconds(2))) << "the press held the loop";
    EXPECT_TRUE(seen.waitFor(from, "toast The audio system isn't answering", std::chrono::seconds(10)))
        << seen.all() << log.all();
    EXPECT_EQ(dictation->flow().state(), AppState::Idle);
  }
  EXPECT_NE(log.all().find("the sound server is not answering"), std::string::npos) << log.all();

  sound.resume();
  EXPECT_TRUE(dictateOnOwnSound(*dictation, mic, seen)) << seen.all() << log.all();
  EXPECT_EQ(history.entries().size(), 2u);
}

// The sound server dies and another takes its place, as PipeWire's does at a desktop update: the
// next dictation records, through a new connection.
TEST_F(DictationOnX11, AfterTheSoundServerRestartsTheNextDictationRecords) {
  auto& sound = ownSound();
  Happenings seen;
  TellingPill shown(seen);
  auto dictation = startOnOwnSound("restarted.txt", shown, seen);
  ASSERT_TRUE(dictation);
  {
    dorvu::test::FifoMicrophone mic(sound.fifo());
    ASSERT_TRUE(dictateOnOwnSound(*dictation, mic, seen)) << seen.all() << log.all();
  }
  ASSERT_TRUE(sound.restart());
  dorvu::test::FifoMicrophone mic(sound.fifo());
  EXPECT_TRUE(dictateOnOwnSound(*dictation, mic, seen)) << seen.all() << log.all();
  EXPECT_EQ(history.entries().size(), 2u) << log.all();
  EXPECT_EQ(log.all().find("Recording failed to start"), std::string::npos) << log.all();
}

// A pill that keeps each toast's title and detail.
class ToldPill final : public Pill {
 public:
  void setState(State) override {}
  void setProcessingLabel(const std::string&) override {}
  void setLevel(float) override {}
  void showToast(const std::string& t, const std::string& d, double) override {
    std::lock_guard g(m_lock);
    m_told.emplace_back(t, d);
  }
  void dismissToast() override {}
  // The notices of pastes that did not land.
  std::vector<std::pair<std::string, std::string>> told() {
    std::lock_guard g(m_lock);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& t : m_told)
      if (t.first.starts_with("Couldn't auto-paste")) out.push_back(t);
    return out;
  }

 private:
  std::mutex m_lock;
  std::vector<std::pair<std::string, std::string>> m_told;
};

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Targets that take their time or change under the key, as a person meets them: a move from a
// field on the accessibility bus into a terminal, a terminal busy past the wait for its read, a
// field busy through two dictations. A suite of its own, for its length.
class LateTargetsOnX11 : public DictationOnX11 {
 protected:
  void SetUp() override {
    DictationOnX11::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* p : {"xterm", "xdotool"})
      if (std::system((std::string("command -v ") + p + " >/dev/null").c_str()) != 0)
        GTEST_SKIP() << p << " is not installed (scripts/setup installs it)";
  }
  // Brings the window of `pid` in front, as a click on it does, and waits until the window
  // manager says it is.
  bool bringToFront(pid_t pid) {
    const std::string display = "DISPLAY=" + s_session->display();
    std::string window;
    if (FILE* found =
            ::popen((display + " xdotool search --sync --onlyvisible --pid " + std::to_string(pid)).c_str(), "r")) {
      char line[64] = {};
      if (std::fgets(line, sizeof line, found)) window = std::to_string(std::strtoul(line, nullptr, 10));
      ::pclose(found);
    }
    if (window.empty() || window == "0") return false;
    if (std::system((display + " xdotool windowactivate --sync " + window + " >/dev/null 2>&1").c_str()) != 0)
      return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (x11::activeWindow(s_session->display()).pid != pid)
      if (std::chrono::steady_clock::now() > deadline) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
  }
  // An xterm that writes every key it gets to `out`, as it comes.
  pid_t openXterm(const std::filesystem::path& out) {
    const pid_t pid =
        s_session->openProgram({"xterm", "-e", "sh", "-c",
                                "stty -icanon -echo; : > '" + out.string() + "'; exec cat >> '" + out.string() + "'"});
    for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return pid;
  }
  // The record key held while `words` are said; `beforeRelease` runs just before it is let go.
  void holdAndSay(const std::string& words, const std::function<void()>& beforeRelease) {
    auto speech = DesktopSession::speech(words, dir.path());
    ASSERT_FALSE(speech.empty());
    s_session->key(XK_Control_R, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the hold delay, input open
    s_session->say(speech);
    while (s_session->saying()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (beforeRelease) beforeRelease();
    s_session->key(XK_Control_R, false);
  }
  // What the terminal has written once it has handled every key sent before now: a marker key
  // typed into it comes out after them.
  std::string settledTerminal(const std::filesystem::path& out, size_t marker) {
    s_session->key(XK_z, true);
    s_session->key(XK_z, false);
    return waitForFile(
        out, [marker](const std::string& t) { return occurrences(t, "z") > marker; }, 20000);
  }
};

TEST_F(LateTargetsOnX11, ADictationMovedFromAFieldIntoAnXtermIsPastedThereEachTime) {
  const auto field = dir / "field.txt", terminal = dir / "xterm.txt";
  const pid_t fieldPid = s_session->openWindow(DORVU_TEXT_FIELD_WINDOW, field, false, "");
  const pid_t termPid = openXterm(terminal);
  auto dictation = startDictation();
  ASSERT_TRUE(dictation);
  constexpr int kRuns = 5;
  int pasted = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(bringToFront(fieldPid));
    const auto look = waitForField(fieldPid);
    ASSERT_TRUE(look && !look->element.empty()) << "the bus never showed the field";
    holdAndSay("hej door view", [&] { ASSERT_TRUE(bringToFront(termPid)); });
    const auto text = waitForFile(
        terminal, [run](const std::string& t) { return occurrences(t, "hej Dorvu") > size_t(run); }, 20000);
    if (occurrences(text, "hej Dorvu") == size_t(run) + 1) ++pasted;
  }
  EXPECT_EQ(pasted, kRuns) << log.all();
  EXPECT_EQ(log.all().find("Focus moved before the paste"), std::string::npos) << log.all();
  EXPECT_EQ(slurp(field), "") << "the field got the text";
}

// The terminal stops answering as the text goes to it, for longer than the wait for its read:
// the text is typed, and its Shift+Insert, handled when it wakes 6 s later, adds nothing.
TEST_F(LateTargetsOnX11, AnXtermBusyForSixSecondsGetsTheTextOnce) {
  const auto terminal = dir / "busy.txt";
  const pid_t termPid = openXterm(terminal);
  ASSERT_TRUE(bringToFront(termPid));
  auto dictation = startDictation();
  ASSERT_TRUE(dictation);
  const size_t from = log.count();
  holdAndSay("hej door view", [&] { ::kill(termPid, SIGSTOP); });
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_TRUE(log.waitFor(from, "Paste into", std::chrono::seconds(20))) << log.all();
  std::this_thread::sleep_until(stopped + std::chrono::seconds(6));
  ::kill(termPid, SIGCONT);
  const auto text = settledTerminal(terminal, 0);
  EXPECT_EQ(occurrences(text, "hej Dorvu"), 1u) << text << "\n" << log.all();
  EXPECT_EQ(history.entries().size(), 1u);
}

// A field stops answering through two dictations, as behind a stalled accessibility bus: each
// paste goes unread, and each text is in the field or where its notice says it is. The first is
// told to be in the history, since the second takes the clipboard; the second on the clipboard.
TEST_F(LateTargetsOnX11, AFieldBusyThroughTwoDictationsFindsEachTextWhereItsNoticeSays) {
  std::ofstream(engines::ModelLocations{dir / "models", {}}.filePath("kb-medium")) << nlohmann::json{
      {"texts",
       {" alpha one\n", " bravo one\n", " alpha two\n", " bravo two\n", " alpha three\n", " bravo three\n",
        " alpha four\n", " bravo four\n", " alpha five\n", " bravo five\n"}}}.dump();
  const std::vector<std::string> numbers{"one", "two", "three", "four", "five"};
  const auto field = dir / "busy-field.txt";
  const pid_t fieldPid = s_session->openWindow(DORVU_TEXT_FIELD_WINDOW, field, false, "");
  auto reader = x11::X11Clipboard::open(s_session->display());
  ASSERT_TRUE(reader);
  ToldPill shown;
  pulse::PulseConnectOptions po;
  po.server = s_session->pulse().server();
  auto client = pulse::connectPulse(po);
  ASSERT_TRUE(client);
  auto dictation = start(config(*client, shown, s_session->pulse().server()));
  ASSERT_TRUE(dictation);
  int found = 0;
  for (size_t run = 0; run < numbers.size(); ++run) {
    SCOPED_TRACE(numbers[run]);
    ASSERT_TRUE(bringToFront(fieldPid));
    ASSERT_TRUE(waitForField(fieldPid));
    const size_t toldBefore = shown.told().size();
    const size_t from = log.count();
    ::kill(fieldPid, SIGSTOP);
    holdAndSay("first sentence", {});
    ASSERT_TRUE(log.waitFor(from, "Paste into", std::chrono::seconds(20))) << log.all();
    holdAndSay("second sentence", {});
    // Each paste is given up on after its wait; the clipboard is read as each is told.
    std::vector<std::optional<std::string>> clipboardWhenTold;
    for (size_t told = toldBefore; told < toldBefore + 2; ++told) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (shown.told().size() <= told && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_GT(shown.told().size(), told) << log.all();
      const auto bytes = (*reader)->read("UTF8_STRING");
      clipboardWhenTold.push_back(bytes ? std::optional<std::string>(std::string(bytes->begin(), bytes->end()))
                                        : std::nullopt);
    }
    ::kill(fieldPid, SIGCONT);
    const auto told = shown.told();
    const auto inField = slurp(field);
    const auto entries = history.entries();
    const std::vector<std::string> texts{"alpha " + numbers[run], "bravo " + numbers[run]};
    int placed = 0;
    for (size_t i = 0; i < 2; ++i) {
      const auto& [title, detail] = told[toldBefore + i];
      SCOPED_TRACE(texts[i] + ": " + title + " / " + detail);
      const bool saysHistory = detail.find("in the history") != std::string::npos;
      const bool saysClipboard = detail.find("on the clipboard") != std::string::npos;
      const bool inHistory =
          std::ranges::any_of(entries, [&](const HistoryEntry& e) { return e.cleanText == texts[i]; });
      const bool onClipboard = clipboardWhenTold[i] && clipboardWhenTold[i]->find(texts[i]) != std::string::npos;
      EXPECT_TRUE(saysHistory || saysClipboard) << "the notice says nowhere";
      if ((saysHistory && inHistory) || (saysClipboard && onClipboard)) ++placed;
      else ADD_FAILURE() << "not where the notice says; the field holds: " << inField;
    }
    if (placed == 2) ++found;
  }
  EXPECT_EQ(found, int(numbers.size())) << log.all();
}

}  // namespace
}  // namespace dorvu::dictation::test
