// The self-check's rules over made-up facts: each desktop check fails with its own remedy, is
// skipped outside a desktop session, and only failures decide the summary and the status.
#include <gtest/gtest.h>

#include "app/self_check.h"

using namespace dorvu::app;
using O = SelfCheckLine::Outcome;

namespace {

const SessionFacts kX11{true, false};
const SessionFacts kWaylandOnly{false, true};
const SessionFacts kNone{};

struct LineCase {
  const char* what;
  SelfCheckLine line;
  O outcome;
  std::string detailPart;  // a piece of the detail that names the remedy; empty: no detail
};

void expectLines(const std::vector<LineCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.line.outcome, c.outcome);
    if (c.detailPart.empty()) {
      EXPECT_EQ(c.line.detail, "");
    } else {
      EXPECT_NE(c.line.detail.find(c.detailPart), std::string::npos) << c.line.detail;
    }
  }
}

MicrophoneFacts mic(std::string source, std::optional<std::string> error, std::int64_t frames, double peak) {
  return {true, std::move(source), std::move(error), frames, peak};
}

}  // namespace

TEST(SelfCheckTest, DesktopChecksSayWhatIsWrongAndWhatToDo) {
  expectLines({
      {"sound server answers", soundServerCheck(kX11, std::nullopt), O::Ok, ""},
      {"no sound server", soundServerCheck(kX11, std::string("Connection refused")), O::Fail, "pipewire-pulse"},
      {"a quoted reason loses its full stop", soundServerCheck(kX11, std::string("Not reachable.")), O::Fail,
       "(Not reachable); start"},
      {"sound server outside a session", soundServerCheck(kNone, std::nullopt), O::Skip, "no desktop session"},
      {"a microphone that hears the room", microphoneCheck(kX11, mic("mic", std::nullopt, 8000, 0.01)), O::Ok, ""},
      {"a muted microphone gives exact zeros", microphoneCheck(kX11, mic("mic", std::nullopt, 8000, 0)), O::Fail,
       "unmute"},
      {"no frames arrive", microphoneCheck(kX11, mic("mic", std::nullopt, 0, 0)), O::Fail, "sends no sound"},
      {"the stream does not open", microphoneCheck(kX11, mic("mic", std::string("busy"), 0, 0)), O::Fail,
       "does not open: busy"},
      {"no default microphone", microphoneCheck(kX11, mic("", std::nullopt, 0, 0)), O::Fail, "names no microphone"},
      {"microphone without a server is not judged", microphoneCheck(kX11, MicrophoneFacts{}), O::Skip,
       "no sound server"},
      {"key hook installed", keyHookCheck(kX11, std::nullopt), O::Ok, ""},
      {"key hook refused", keyHookCheck(kX11, std::string("no XInput2")), O::Fail, "no XInput2"},
      {"Wayland without X11", keyHookCheck(kWaylandOnly, std::nullopt), O::Fail, "X11 session"},
      {"keyring answers", keyringCheck(kX11, {true, "secret-service"}), O::Ok, ""},
      {"keyring gone while it holds the key", keyringCheck(kX11, {false, "secret-service"}), O::Fail, "unlock"},
      {"no keyring, key in the private file", keyringCheck(kX11, {false, "file"}), O::Note, "private file"},
      {"no keyring before the first key", keyringCheck(kX11, {false, ""}), O::Note, "private file"},
      {"keyring outside a session", keyringCheck(kNone, {false, "secret-service"}), O::Skip, "no desktop session"},
  });
}

TEST(SelfCheckTest, SpeechModelAndDiskSpace) {
  expectLines({
      {"installed and loads", speechModelCheck({"kb-medium", true, true, std::nullopt, "515 MB"}), O::Ok, ""},
      {"not downloaded yet is no fault", speechModelCheck({"kb-medium", true, false, std::nullopt, "515 MB"}), O::Note,
       "not downloaded yet (515 MB)"},
      {"installed but broken", speechModelCheck({"kb-medium", true, true, std::string("bad header"), "515 MB"}),
       O::Fail, "bad header; remove and download it again"},
      {"a setting outside the catalogue", speechModelCheck({"whisper-x", false, false, std::nullopt, ""}), O::Fail,
       "'whisper-x'"},
      {"plenty of room", diskSpaceCheck(kMinFreeBytes, "/data"), O::Ok, ""},
      {"just short of the room a model needs", diskSpaceCheck(kMinFreeBytes - 1, "/data"), O::Fail, "only 999 MB free"},
      {"free space unreadable", diskSpaceCheck(std::nullopt, "/data"), O::Fail, "cannot read"},
      {"folder not writable", folderCheck("data folder writable", false, "/ro"), O::Fail, "/ro"},
  });
}

TEST(SelfCheckTest, LinesLineUpAndOnlyFailuresCount) {
  const std::vector<SelfCheckLine> lines = {
      {O::Ok, "disk space", "ignored for a pass"},
      {O::Skip, "key hook", "no display"},
      {O::Note, "speech model", "later"},
      {O::Fail, "sound server", "none answers"},
      {O::Fail, "keyring", ""},
  };
  EXPECT_EQ(formatLine(lines[0]), "ok    disk space");
  EXPECT_EQ(formatLine(lines[1]), "skip  key hook: no display");
  EXPECT_EQ(formatLine(lines[2]), "note  speech model: later");
  EXPECT_EQ(formatLine(lines[3]), "FAIL  sound server: none answers");
  EXPECT_EQ(formatLine(lines[4]), "FAIL  keyring");
  EXPECT_FALSE(passed(lines));
  EXPECT_EQ(summaryLine(lines), "self-check FAILED: sound server, keyring");
  const std::vector<SelfCheckLine> quiet(lines.begin(), lines.begin() + 3);
  EXPECT_TRUE(passed(quiet));
  EXPECT_EQ(summaryLine(quiet), "self-check passed");
}

TEST(SelfCheckTest, TheDesktopIsAskedOnlyInsideASession) {
  int asked = 0;
  SelfCheckProbes p;
  p.settingsFolder = "/s";
  p.dataFolder = "/d";
  p.logsFolder = "/l";
  p.folderWritable = [](const std::filesystem::path& f) { return f != "/l"; };
  SessionFacts session = kNone;
  p.session = [&] { return session; };
  p.soundServer = [&]() -> std::optional<std::string> {
    ++asked;
    return std::string("refused");
  };
  p.microphone = [&] {
    ++asked;
    return MicrophoneFacts{};
  };
  p.keyHook = [&]() -> std::optional<std::string> {
    ++asked;
    return std::nullopt;
  };
  p.keyring = [&] {
    ++asked;
    return KeyringFacts{true, ""};
  };
  p.speechModel = [] { return SpeechModelFacts{"revovuvavo", true, true, std::nullopt, "619 MB"}; };
  p.freeBytes = [](const std::filesystem::path& f) -> std::optional<std::uint64_t> {
    return f == "/d" ? std::optional<std::uint64_t>(kMinFreeBytes) : std::nullopt;
  };

  auto outside = runSelfChecks(p);
  EXPECT_EQ(asked, 0);
  std::vector<std::string> labels;
  for (const auto& l : outside) labels.push_back(l.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"settings folder writable", "data folder writable",
                                              "logs folder writable", "sound server", "microphone level", "key hook",
                                              "keyring", "speech model", "disk space"}));
  EXPECT_EQ(summaryLine(outside), "self-check FAILED: logs folder writable");

  // Inside an X11 session with the sound server down the microphone is not listened to.
  session = kX11;
  auto inside = runSelfChecks(p);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(inside[3].outcome, O::Fail);
  EXPECT_EQ(inside[4].outcome, O::Skip);
  EXPECT_EQ(inside[5].outcome, O::Ok);
  EXPECT_EQ(inside[6].outcome, O::Ok);
  EXPECT_EQ(summaryLine(inside), "self-check FAILED: logs folder writable, sound server");
}
