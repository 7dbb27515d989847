/*
 * Tests the report of what auto-mode would pick right now: probe fills a ProbeReport and probeLine
 * prints it as one line of JSON. The source names the application, and only a browser gets a tab
 * read, which runs on its own thread and is given up after the wait. The lists and the developer's
 * writing application then settle the mode. The reported time comes from an injected clock, so it
 * is exact in tests, while the wait itself passes in real time.
 */
#include "modes/auto_mode_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/focus/fake_focused_app.h"

namespace dorvu {
namespace {

using namespace std::chrono_literals;
using AutoModePolicy::probe;
using AutoModePolicy::probeLine;

// A clock that moves `step` on every reading: the tab read takes exactly one step.
AutoModePolicy::ProbeClock steppingClock(std::chrono::milliseconds step) {
  // The counter is shared because copies of the returned clock must go on counting together, and
  // atomic so that readings from two threads do not race. The first reading is 0 and the second is
  // one step.
  auto ticks = std::make_shared<std::atomic<int>>(0);
  return [ticks, step] { return std::chrono::steady_clock::time_point(step * ticks->fetch_add(1)); };
}

// No `app` means nothing is in front, and a browser missing from `hosts` has no readable tab.
std::shared_ptr<focus::FakeFocusedAppSource> front(std::optional<std::string> app,
                                                   std::map<std::string, std::string> hosts = {}) {
  auto s = std::make_shared<focus::FakeFocusedAppSource>();
  s->app = std::move(app);
  s->hosts = std::move(hosts);
  return s;
}

TEST(AutoModeProbeTest, ReportsWhatAutoModeWouldPick) {
  struct Case {
    const char* name;
    std::shared_ptr<focus::FocusedAppSource> source;
    bool trusted;
    const char* line;
  };
  // The JSON keys come out in alphabetical order, so whole lines can be compared. A missing host
  // or mode prints as null, but a missing application prints as an empty string. Where no tab was
  // read, the time is 0 and so within the time-out.
  const Case cases[] = {
      {"nothing in front", front(std::nullopt), false,
       R"({"app":"","browser":false,"host":null,"mode":null,"ms":0,"tabRead":false,"trusted":false,"withinAppTimeout":true})"},
      {"no display at all", nullptr, false,
       R"({"app":"","browser":false,"host":null,"mode":null,"ms":0,"tabRead":false,"trusted":false,"withinAppTimeout":true})"},
      {"terminal", front("org.gnome.Terminal"), true,
       R"({"app":"org.gnome.Terminal","browser":false,"host":null,"mode":"raw","ms":0,"tabRead":false,"trusted":true,"withinAppTimeout":true})"},
      {"mail client", front("org.mozilla.thunderbird"), true,
       R"({"app":"org.mozilla.thunderbird","browser":false,"host":null,"mode":"email","ms":0,"tabRead":false,"trusted":true,"withinAppTimeout":true})"},
      {"browser on an assistant", front("google-chrome", {{"google-chrome", "eu.claude.ai"}}), true,
       R"({"app":"google-chrome","browser":true,"host":"eu.claude.ai","mode":"aiPrompt","ms":0,"tabRead":true,"trusted":true,"withinAppTimeout":true})"},
      {"browser on an unlisted site", front("google-chrome", {{"google-chrome", "example.org"}}), true,
       R"({"app":"google-chrome","browser":true,"host":"example.org","mode":null,"ms":0,"tabRead":true,"trusted":true,"withinAppTimeout":true})"},
      // A read that finished without a host: the application decides.
      {"browser without a readable tab", front("google-chrome"), true,
       R"({"app":"google-chrome","browser":true,"host":null,"mode":null,"ms":0,"tabRead":true,"trusted":true,"withinAppTimeout":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probeLine(probe(c.source, c.trusted, 2s, steppingClock(0ms))), std::string(c.line) + "\n") << c.name;
  }
}

// The developer's writing application counts as a dictation counts it: it wins over the lists,
// and only for the application it names; a browser's site still decides over it.
TEST(AutoModeProbeTest, TheDevelopersWritingAppIsCleanup) {
  struct Case {
    const char* name;
    std::shared_ptr<focus::FocusedAppSource> source;
    std::optional<std::string> writingApp;
    std::optional<ai::CleanupMode> mode;
  };
  // Naming the terminal turns its Raw into Cleanup, but naming another program leaves it Raw. The
  // browser is named too, yet example.org is on no list, so the result is no mode.
  const Case cases[] = {
      {"a terminal named", front("org.gnome.Terminal"), "org.gnome.Terminal", ai::CleanupMode::Cleanup},
      {"an unlisted program named", front("text_field_window"), "text_field_window", ai::CleanupMode::Cleanup},
      {"another program named", front("org.gnome.Terminal"), "text_field_window", ai::CleanupMode::Raw},
      {"none named", front("text_field_window"), std::nullopt, std::nullopt},
      {"a browser on a site", front("google-chrome", {{"google-chrome", "example.org"}}), "google-chrome",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probe(c.source, true, 2s, steppingClock(0ms), c.writingApp).mode, c.mode);
  }
}

// A tab read that never comes back within the wait is left behind; the application decides.
class StuckBrowser final : public focus::FocusedAppSource {
 public:
  // browserHost blocks until this promise is set, so the test decides when the read ends. It must
  // be declared before `released`, which is made from it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::optional<std::string> frontApp() override { return "google-chrome"; }
  std::optional<std::string> browserHost(const std::string&) override {
    released.wait();
    return "mail.google.com";
  }
};

TEST(AutoModeProbeTest, TabReadThatOutlastsTheWaitIsLeftBehind) {
  auto stuck = std::make_shared<StuckBrowser>();
  // The clock stands still, so it is the real 20 ms that ends the wait, and the reported time
  // stays 0.
  const auto report = probe(stuck, true, 20ms, steppingClock(0ms));
  EXPECT_TRUE(report.browser);
  EXPECT_FALSE(report.tabRead);
  EXPECT_EQ(report.host, std::nullopt);
  EXPECT_EQ(report.ms, 0);
  // The blocked read would have answered mail.google.com, which means Email; no mode here shows
  // that the late answer is not used.
  EXPECT_EQ(report.mode, std::nullopt);
  stuck->release.set_value();  // the reader thread holds the source and ends on its own
}

// The read's time is reported in whole milliseconds; over a quarter second is outside the
// application's time-out.
TEST(AutoModeProbeTest, TabReadIsTimedAndFlagged) {
  const auto source = front("google-chrome", {{"google-chrome", "mail.google.com"}});
  const auto slow = probe(source, true, 2s, steppingClock(300ms));
  EXPECT_TRUE(slow.tabRead);
  EXPECT_EQ(slow.mode, ai::CleanupMode::Email);
  EXPECT_EQ(slow.ms, 300);
  EXPECT_FALSE(slow.withinAppTimeout);
  // The limit is inclusive: exactly 250 ms is still within the time-out, while the 300 ms read
  // above is outside, though its host was still used.
  const auto quick = probe(source, true, 2s, steppingClock(250ms));
  EXPECT_EQ(quick.ms, 250);
  EXPECT_TRUE(quick.withinAppTimeout);
}

TEST(AutoModeProbeTest, ForeignBytesInAHostDoNotBreakTheLine) {
  AutoModePolicy::ProbeReport r;
  r.app = "google-chrome";
  r.browser = true;
  // The byte 0xff cannot occur in UTF-8, and the JSON library's default dump throws on it, so
  // probeLine has to choose another way to handle it.
  r.host = std::string("bad\xff.example");
  r.tabRead = true;
  const std::string line = probeLine(r);
  EXPECT_EQ(line.back(), '\n');
  // Only the part before the bad byte is compared, which leaves open whether that byte is dropped
  // or replaced.
  EXPECT_NE(line.find(R"("host":"bad)"), std::string::npos) << line;
}

}  // namespace
}  // namespace dorvu
