/*
 * Checks an update's way from a signed feed to the line the user sees. A feed and its separate
 * signature are held against a public key and the version against the running one;
 * UpdateAvailability keeps the result and Updater decides when to ask. The feed tests use a real
 * HTTP server on this machine, while the Updater tests answer the feed from a lambda and move the
 * clock by hand. The last test joins the real parts through the desktop's ports. Settings reach
 * the code through UserDefaults, so a test changes behaviour by writing keys there.
 */
#include <gtest/gtest.h>

#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <thread>

#include "app/app_parts.h"
#include "app/main_loop.h"
#include "app/updates.h"
#include "shell_fakes.h"
#include "storage/dorvu_logger.h"
#include "platform/user_defaults.h"
#include "support/temp_dir.h"
#include "support/update_feed.h"

using namespace dorvu;
using namespace dorvu::app;
using dorvu::test::TempDir;

using dorvu::test::b64;
using dorvu::test::kFeed;
using dorvu::test::Signer;

TEST(UpdateFeedTest, OnlyAFeedSignedWithTheConfiguredKeyIsRead) {
  // Two signers with different keys: a signature by theirs is well formed, so it can fail only
  // because the key is not the configured one.
  Signer ours, theirs;
  auto good = verifiedFeedItem(kFeed, ours.sign(kFeed), ours.publicKey());
  ASSERT_TRUE(good) << good.error().detail;
  EXPECT_EQ(good->version, "2.1.0");
  EXPECT_EQ(good->downloadURL, "https://example.invalid/dorvu-2.1.0.tar.gz");

  std::string tampered = kFeed;
  // Raises the version in the text alone; the case below pairs it with the signature of the
  // untouched feed.
  tampered.replace(tampered.find("2.1.0"), 5, "9.9.9");
  struct Case {
    const char* what;
    std::string feed, signature;
    UpdateError code;
  };
  const std::vector<Case> bad = {
      {"a changed feed", tampered, ours.sign(kFeed), UpdateError::BadSignature},
      {"another key's signature", kFeed, theirs.sign(kFeed), UpdateError::BadSignature},
      {"no signature", kFeed, "", UpdateError::BadSignature},
      {"a signature of the wrong size", kFeed, b64(reinterpret_cast<const unsigned char*>("short"), 5),
       UpdateError::BadSignature},
  };
  for (const auto& c : bad) {
    auto r = verifiedFeedItem(c.feed, c.signature, ours.publicKey());
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().is(c.code)) << c.what;
  }
  // Signed with the right key, so it gets past the signature check and is refused for its http
  // address: Malformed, not BadSignature.
  const std::string plainHTTP = R"({"version":"3.0","download":"http://example.invalid/x"})";
  auto insecure = verifiedFeedItem(plainHTTP, ours.sign(plainHTTP), ours.publicKey());
  ASSERT_FALSE(insecure);
  EXPECT_TRUE(insecure.error().is(UpdateError::Malformed)) << "a signed feed still downloads over https only";
}

TEST(UpdateFeedTest, CheckFetchesFeedAndSignatureFromTheServer) {
  Signer ours;
  httplib::Server server;
  // The handlers hold both by reference, so a later change to served changes what the server
  // sends. That is done only between checks, when no request is being answered on the server's
  // thread.
  std::string served = kFeed, signature = ours.sign(kFeed);
  server.Get("/feed.json",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(served, "application/json"); });
  server.Get("/feed.json.sig",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(signature, "text/plain"); });
  // Takes any free port, so runs side by side do not collide. Binding comes before the thread
  // starts because the address below needs the port.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Only the feed's address is passed on; the signature is fetched from the same address with
  // ".sig" added.
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/feed.json";

  auto newer = checkForUpdate(url, ours.publicKey(), "2.0.9", 5);
  ASSERT_TRUE(newer) << newer.error().detail;
  // Two layers: the Result says whether the check worked, the optional inside it whether there is
  // something newer. Testing only the outer one would take "nothing newer" for an update.
  ASSERT_TRUE(*newer);
  EXPECT_EQ((*newer)->version, "2.1.0");
  auto same = checkForUpdate(url, ours.publicKey(), "2.1.0", 5);
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  // Both words have six letters, so only the content changes. The old signature is still served,
  // and the check fails although 2.1.0 is newer than the 1.0 asked about.
  served.replace(served.find("calmer"), 6, "evil!!");
  auto forged = checkForUpdate(url, ours.publicKey(), "1.0", 5);
  ASSERT_FALSE(forged);
  EXPECT_TRUE(forged.error().is(UpdateError::BadSignature));
  // Makes listen_after_bind return, without which the join would wait forever. The closed port
  // then serves the last case, a feed that cannot be reached.
  server.stop();
  t.join();
  auto gone = checkForUpdate(url, ours.publicKey(), "1.0", 2);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is(UpdateError::Unreachable));
}

TEST(UpdateFeedTest, VersionsCompareByNumber) {
  // Compared as text, "1.10.0" would come before "1.9.9"; part by part 10 is greater than 9.
  EXPECT_TRUE(isNewerVersion("1.10.0", "1.9.9"));
  EXPECT_TRUE(isNewerVersion("1.2.1", "1.2"));
  // A missing part counts as zero, so 1.2.0 and 1.2 are equal and neither is newer.
  EXPECT_FALSE(isNewerVersion("1.2.0", "1.2"));
  EXPECT_FALSE(isNewerVersion("1.2", "1.10"));
  // A version that cannot be read is never offered, not even over 0.1.
  EXPECT_FALSE(isNewerVersion("garbage", "0.1"));
}

TEST(UpdateAvailabilityTest, TeaserFromTheFirstParagraphOrTheTitle) {
  struct Case {
    const char* what;
    std::optional<std::string> title, description;
    std::optional<std::string> teaser;
  };
  // 100 letters, a space and 40 letters make 141, one over the limit of 140. The cut goes back to
  // the space at position 100 and leaves 100 letters and the ellipsis. Without a space, 140
  // letters stay and the ellipsis comes on top.
  const std::string long141 = std::string(100, 'a') + " " + std::string(40, 'b');
  const std::vector<Case> cases = {
      {"first paragraph, capitals and attributes", "T",
       "<h1>x</h1><P class='a'>Faster &amp; <b>calmer</b>\n dictation.</p><p>More</p>", "Faster & calmer dictation."},
      {"no paragraph, title is the version", "2.1.0", "<div>notes</div>", std::nullopt},
      {"no paragraph, title is Version + version", "Version 2.1.0", std::nullopt, std::nullopt},
      {"an empty first paragraph falls to the title", "Quieter pill", "<p> </p><p>Later</p>", "Quieter pill"},
      {"exactly 140 characters stay", std::nullopt, "<p>" + std::string(140, 'x') + "</p>", std::string(140, 'x')},
      {"141 with one space: cut at the space", std::nullopt, "<p>" + long141 + "</p>",
       std::string(100, 'a') + "\u2026"},
      {"200 without a space", std::nullopt, "<p>" + std::string(200, 'y') + "</p>", std::string(140, 'y') + "\u2026"},
  };
  // The version is the same for all the cases, so the titles "2.1.0" and "Version 2.1.0" say
  // nothing new and give no teaser, while "Quieter pill" does.
  for (const auto& c : cases)
    EXPECT_EQ(UpdateAvailability::teaser(c.title, c.description, "2.1.0"), c.teaser) << c.what;
}

TEST(UpdateAvailabilityTest, CharacterReferences) {
  // References are decoded once only: "&amp;amp;" becomes "&amp;" and not "&". What names no
  // character stays as written, such as D800, which is half of a surrogate pair, and 110000, which
  // lies beyond the end of Unicode.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a &amp;amp; b", "a &amp; b"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&#xD800;|&#x110000;|&bogus;|& no semicolon here", "&#xD800;|&#x110000;|&bogus;|& no semicolon here"},
      {"&rsquo;&hellip;&nbsp;", "\u2019\u2026 "},
      {"&#;", "&#;"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(UpdateAvailability::decodeHTMLEntities(in), out) << in;
}

TEST(UpdateAvailabilityTest, ConfigurationDebugOverrideAndTheHomeLine) {
  EXPECT_FALSE(UpdateAvailability::isConfigured(std::nullopt, "https://x"));
  EXPECT_FALSE(UpdateAvailability::isConfigured("", "https://x"));
  EXPECT_FALSE(UpdateAvailability::isConfigured("PLACEHOLDER_ED25519_KEY", "https://x"));
  EXPECT_FALSE(UpdateAvailability::isConfigured("key", ""));
  // Only the presence of an address is looked at, not its form; a bad one shows when the feed is
  // fetched.
  EXPECT_TRUE(UpdateAvailability::isConfigured("key", "not even a URL"));

  TempDir dir;
  UserDefaults defaults(dir / "s.json", dir / "m.json");
  {
    UpdateAvailability plain(defaults, true);
    plain.noteCheck("2.0", "Teaser");
    EXPECT_EQ(plain.pendingVersion(), std::optional<std::string>("2.0"));
    plain.noteNoUpdate();
    EXPECT_FALSE(plain.pendingVersion());
    // An answer of "nothing newer" clears the pending version but leaves the time of the last
    // check standing.
    EXPECT_TRUE(plain.lastCheck());
  }
  defaults.set("debugUpdateAvailableVersion", "9.9");
  UpdateAvailability pretend(defaults, true);
  // A real answer does not clear the pretended version: the debug key wins for as long as the
  // developer hooks are on.
  pretend.noteNoUpdate();
  EXPECT_EQ(pretend.pendingVersion(), std::optional<std::string>("9.9"));
  EXPECT_TRUE(pretend.lastCheck());
  UpdateAvailability ordinary(defaults, false);
  EXPECT_FALSE(ordinary.pendingVersion()) << "the debug keys count only with the developer hooks";

  EXPECT_FALSE(shouldShowUpdateLine(defaults, "2.0")) << "not configured";
  defaults.set("updatePublicKey", "key");
  defaults.set("updateFeedURL", "https://x/feed.json");
  EXPECT_TRUE(shouldShowUpdateLine(defaults, "2.0"));
  // A dismissal holds for exactly this version. It is compared for equality and not for order, so
  // even the older 1.9 shows the line.
  defaults.set("updateBannerDismissedVersion", "2.0");
  EXPECT_FALSE(shouldShowUpdateLine(defaults, "2.0"));
  EXPECT_TRUE(shouldShowUpdateLine(defaults, "1.9")) << "any other version shows again";
  EXPECT_FALSE(shouldShowUpdateLine(defaults, ""));
}

namespace {

// Feed work that runs at once, on the test's thread.
struct InlineWork final : Executor {
  // The work is finished when post returns, so no thread is needed. The tests still turn the main
  // scheduler with wait(0) after a check before they read the result.
  void post(std::function<void()> work) override { work(); }
  bool isCurrent() const override { return true; }
};

// An updater over a feed the test answers, on a main thread and a clock the test moves.
struct UpdaterWorld {
  // Each member is built from those above it. updater comes last and so is destroyed first, before
  // the scheduler, defaults and availability it was given.
  TempDir dir;
  UserDefaults defaults{dir / "s.json", dir / "m.json"};
  dorvu::test::ManualScheduler main;
  InlineWork work;
  UpdateAvailability availability{defaults, false};
  std::vector<std::string> lines;
  int checks = 0;
  std::optional<std::string> feedVersion = "2.1.0";  // none: nothing newer
  // The base of the pretended wall clock: the time given to the updater is this plus the
  // scheduler's seconds, so wait(1800) moves both by half an hour.
  const std::chrono::system_clock::time_point start = std::chrono::system_clock::now();
  std::unique_ptr<Updater> updater;

  explicit UpdaterWorld(bool configured = true) {
    if (configured) {
      defaults.set("updatePublicKey", "key");
      defaults.set("updateFeedURL", "https://updates.invalid/feed.json");
    }
    updater = std::make_unique<Updater>(Updater::Services{
        main, work, defaults, availability, [this](LogLevel, const std::string& l) { lines.push_back(l); }, "2.0.0",
        [this](const std::string& feed, const std::string& key) -> Updater::Answer {
          ++checks;
          EXPECT_EQ(feed, "https://updates.invalid/feed.json");
          EXPECT_EQ(key, "key");
          // A successful check that found nothing, which is not the same as an error.
          if (!feedVersion) return std::optional<UpdateItem>();
          return std::optional<UpdateItem>(UpdateItem{*feedVersion, "Version " + *feedVersion, "<p>Calmer.</p>", ""});
        },
        [this] { return start + std::chrono::milliseconds(int64_t(main.now() * 1000)); }});
  }
  // Moves the clock, running what comes due, and what that posts.
  void wait(double seconds) { main.advance(seconds); }
};

}  // namespace

TEST(UpdaterTest, SilentChecksComeAtMostHourlyAndEveryAnswerIsNoted) {
  UpdaterWorld w;
  // The switch governs the daily checks only; the probe at launch below still asks the feed.
  w.defaults.set("automaticUpdateChecks", false);
  w.updater->start();
  w.updater->checkIfDue();  // the launch's probe
  w.wait(0);
  EXPECT_EQ(w.checks, 1);
  EXPECT_EQ(w.availability.pendingVersion(), std::optional<std::string>("2.1.0"));
  EXPECT_EQ(w.availability.pendingTeaser(), std::optional<std::string>("Calmer."));

  w.wait(1800);
  w.updater->checkIfDue();  // the main window opened half an hour later
  w.wait(0);
  EXPECT_EQ(w.checks, 1) << "within the hour: no second check";
  // Together with the 1800 seconds above this makes 3600, exactly an hour since the first check.
  // The limit is inclusive, so the next probe is let through.
  w.wait(1800);
  w.feedVersion.reset();
  w.updater->checkIfDue();
  w.wait(0);
  EXPECT_EQ(w.checks, 2) << "an hour after the last";
  EXPECT_FALSE(w.availability.pendingVersion()) << "nothing newer any more";

  // The user's check is never held back, and what it finds reaches the home line and the sidebar.
  w.feedVersion = "2.2.0";
  std::optional<std::string> told;
  // No time has passed since the second check, so a silent probe would be held back here. The
  // callback looks at the Result first and then at the optional in it.
  w.updater->userCheck([&](Updater::Answer a) { told = a && *a ? (*a)->version : "none"; });
  w.wait(0);
  EXPECT_EQ(w.checks, 3);
  EXPECT_EQ(told, std::optional<std::string>("2.2.0"));
  EXPECT_EQ(w.availability.pendingVersion(), std::optional<std::string>("2.2.0"));
  EXPECT_TRUE(shouldShowUpdateLine(w.defaults, w.availability.pendingVersion()));
  // Nothing automatic follows while the switch is off.
  w.wait(3 * 86400);
  EXPECT_EQ(w.checks, 3);
}

TEST(UpdaterTest, AutomaticChecksRunDailyAndFollowTheirSwitchAtOnce) {
  UpdaterWorld w;
  EXPECT_TRUE(w.updater->automaticallyChecks()) << "on unless the user turned them off";
  w.updater->start();
  // Starting the updater does not check by itself, even with automatic checks on; the first
  // request comes from checkIfDue.
  w.wait(12);
  EXPECT_EQ(w.checks, 0) << "the launch's probe comes first";
  w.updater->checkIfDue();
  w.wait(0);
  EXPECT_EQ(w.checks, 1);
  // Stops one second short of the day, at 86399, to show that the check falls due at 86400 and not
  // before.
  w.wait(86400 - 1);
  EXPECT_EQ(w.checks, 1);
  w.wait(1);
  EXPECT_EQ(w.checks, 2) << "a day after the last check";

  // Switched off in the settings: the day after brings nothing.
  w.defaults.set("automaticUpdateChecks", false);
  w.wait(0);
  EXPECT_FALSE(w.updater->automaticallyChecks());
  w.wait(2 * 86400);
  EXPECT_EQ(w.checks, 2);
  // Switched on again more than a day after the last check: it checks at once.
  w.defaults.set("automaticUpdateChecks", true);
  w.wait(0);
  EXPECT_EQ(w.checks, 3);
  w.wait(86400);
  EXPECT_EQ(w.checks, 4);
  const auto said = [&](const std::string& l) { return std::find(w.lines.begin(), w.lines.end(), l) != w.lines.end(); };
  EXPECT_TRUE(said("Updates: automatic checks turned off"));
  EXPECT_TRUE(said("Updates: automatic checks turned on; checking now"));
  // On again within the day of the last check: the next waits for the rest of the day.
  w.wait(3600);
  w.defaults.set("automaticUpdateChecks", false);
  w.wait(0);
  w.defaults.set("automaticUpdateChecks", true);
  w.wait(0);
  // The last check was 3600 seconds ago, which leaves 86400 - 3600 = 82800 seconds, or 23 hours.
  // Turning the switch off and on does not start the day anew.
  EXPECT_TRUE(said("Updates: automatic checks turned on; the next check in 23 h"));
  EXPECT_EQ(w.checks, 4);
}

TEST(UpdaterTest, AnUnconfiguredBuildChecksNothing) {
  UpdaterWorld w(false);
  EXPECT_FALSE(w.updater->configured());
  w.updater->start();
  w.updater->checkIfDue();
  w.defaults.set("automaticUpdateChecks", false);
  // On a configured updater switching on may check at once; without a key and an address it must
  // not, nor in the two days after.
  w.defaults.set("automaticUpdateChecks", true);
  w.wait(2 * 86400);
  EXPECT_EQ(w.checks, 0);
}

// The desktop's part as the launch makes it: its ports lead to the updater, and what the user's
// check finds is what the home line and the sidebar read; the probe that follows within the hour
// asks the feed nothing. The migrations' catalogue is the engines' own, over the models folder.
TEST(UpdaterTest, TheDesktopsPortsReachTheUpdaterAndTheModelCatalogue) {
  // The environment is pointed into this folder before any part is made, so the program's files
  // land here; the catalogue's folder below, data/models, shows that it took effect.
  TempDir dir;
  ::setenv("DORVU_ROOT", dir.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::unsetenv("DISPLAY");
  Signer ours;
  httplib::Server server;
  // Atomic because the server's thread adds to it while the test's thread reads it. It counts
  // requests for the feed, not those for its signature.
  std::atomic<int> requests{0};
  const std::string signature = ours.sign(kFeed);
  server.Get("/feed.json", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(kFeed, "application/json");
  });
  server.Get("/feed.json.sig",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(signature, "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  UserDefaults defaults(dir / "s.json", dir / "m.json");
  defaults.set("updateFeedURL", "http://127.0.0.1:" + std::to_string(port) + "/feed.json");
  defaults.set("updatePublicKey", ours.publicKey());
  DorvuLogger logger{DorvuLogger::Options{dir / "logs", true}};
  EventLoop loop;
  {
    // In a block of its own, so that the desktop's parts are gone before the server stops and
    // before the loop, the logger and the defaults they were given are destroyed.
    DesktopParts desktop(loop, defaults, logger, "/usr/bin/dorvu");
    ShellPorts ports;
    desktop.fillPorts(ports);
    // A port is a function that may be unset, so it is tested before it is called.
    ASSERT_TRUE(ports.updatesConfigured && ports.updatesConfigured());
    ASSERT_NE(ports.catalogue, nullptr);
    EXPECT_TRUE(ports.catalogue->knows("kb-medium"));
    EXPECT_FALSE(ports.catalogue->knows("kb-small"));
    EXPECT_EQ(ports.catalogue->modelsFolder(), (dir / "data" / "models").string());

    std::optional<std::string> found;
    // The answer arrives while the loop runs. It quits with 0, the guard below with 1, so the
    // value run returns tells an answer from a timeout.
    ports.userUpdateCheck([&](Result<std::optional<UpdateItem>> r) {
      found = r && *r ? (*r)->version : "none";
      loop.quit();
    });
    loop.after(30, [&] { loop.quit(1); });  // a guard, should the feed never answer
    ASSERT_EQ(loop.run(), 0);
    EXPECT_EQ(found, std::optional<std::string>("2.1.0"));
    EXPECT_EQ(desktop.updates.pendingVersion(), std::optional<std::string>("2.1.0"));
    ASSERT_TRUE(ports.pendingUpdateDownload) << "Install Update leads to the download the feed named";
    // The port gives the address out of the feed just read, so the download is known without
    // asking the feed again.
    EXPECT_EQ(ports.pendingUpdateDownload(), std::optional<std::string>("https://example.invalid/dorvu-2.1.0.tar.gz"));
    EXPECT_TRUE(shouldShowUpdateLine(defaults, desktop.updates.pendingVersion()));
    EXPECT_EQ(requests.load(), 1);
    ports.silentUpdateProbe();  // the main window opened right after
    EXPECT_EQ(requests.load(), 1) << "checked within the hour";
  }
  server.stop();
  serving.join();
  ::unsetenv("DORVU_ROOT");
  ::unsetenv("XDG_CONFIG_HOME");
}
