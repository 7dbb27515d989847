/*
 * Runs feedback mail, problem reports, the diagnostics text and the update prompts through a shell
 * built by ShellFixture, with the ports for links, clipboard, mail handlers and update checks
 * replaced by lambdas. A test fills the ports it needs before f.make() builds the shell object,
 * then triggers an action and looks at the links opened, the texts copied and the lines in
 * f.trace. Work posted to the main queue runs in f.settle(), so results that come that way are
 * read after it. The last test needs no shell: it reads system names out of small os-release
 * files.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "app/feedback.h"
#include "app/mail_handler.h"
#include "modes/mode_ref.h"
#include "platform/secrets/fake_secret_store.h"
#include "shell_fixture.h"
#include "storage/store_fixture.h"
#include "storage/notification_names.h"
#include "storage/transcript_store.h"
#include "ui/kit/links.h"
#include "ui/main/support_mail.h"

using namespace dorvu;
using dorvu::test::ShellFixture;

TEST(FeedbackTest, MailGoesToTheMailProgramOrTheUsersPickOfTheWaysRound) {
  enum class Handler { Mail, Browser, Missing };
  struct Case {
    const char* what;
    Handler handler;
    // What the chooser answers. With a mail program no chooser appears, so Cancel in those cases
    // does not stop the link from opening.
    app::MailRoute route;
    // What the openURL port returns, that is, whether the link was taken.
    bool opens;
    std::string opened;  // prefix of the link opened, empty for none
    std::string copied;
    std::string toast;
  };
  const std::vector<Case> cases = {
      {"a mail program gets the mailto link", Handler::Mail, app::MailRoute::Cancel, true,
       "mailto:support@dorvu.app?subject=Dorvu%20feedback%20", "", ""},
      {"a mail program that does not open says so", Handler::Mail, app::MailRoute::Cancel, false, "mailto:", "",
       "ui.toast Couldn't open a mail app. Copy support@dorvu.app manually"},
      {"a browser: Gmail", Handler::Browser, app::MailRoute::Gmail, true,
       "https://mail.google.com/mail/?view=cm&fs=1&to=support@dorvu.app&su=Dorvu%20feedback", "", ""},
      {"a browser: open it anyway", Handler::Browser, app::MailRoute::Handler, true, "mailto:", "", ""},
      {"none: copy the address", Handler::Missing, app::MailRoute::CopyAddress, true, "", "support@dorvu.app",
       "ui.toast Address copied"},
      {"none: cancel", Handler::Missing, app::MailRoute::Cancel, true, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShellFixture f;
    f.ui.pill = true;
    f.ui.mailRoute = c.route;
    std::vector<std::string> opened, copied;
    f.ports.mailHandlers = [&] {
      app::MailHandlers h;
      // Firefox is listed in every case. What tells the cases apart is h.mail: a program of its
      // own, the same entry as the browser, or nothing.
      h.browsers = {{"/usr/share/applications/firefox.desktop", "firefox.desktop"}};
      if (c.handler == Handler::Mail) h.mail = ui::MailHandlerApp{"/x/thunderbird.desktop", "thunderbird.desktop"};
      if (c.handler == Handler::Browser) h.mail = h.browsers[0];
      return h;
    };
    f.ports.openURL = [&](const std::string& url) {
      // Recorded before the answer is given, so a link that fails to open still counts as opened
      // below.
      opened.push_back(url);
      return c.opens;
    };
    f.ports.copyText = [&](const std::string& text) { copied.push_back(text); };
    auto& d = f.make();
    d.applicationDidFinishLaunching();
    f.settle();
    EXPECT_TRUE(d.performMenuAction("sendFeedback", "", {}));
    if (c.opened.empty()) {
      EXPECT_TRUE(opened.empty());
    } else {
      ASSERT_EQ(opened.size(), 1u);
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix.
      EXPECT_EQ(opened[0].rfind(c.opened, 0), 0u) << opened[0];
      // The Gmail link carries the whole mail in its query and is held to 6000 characters, while
      // the other links get the much wider limit.
      EXPECT_LE(opened[0].size(), c.route == app::MailRoute::Gmail ? 6000u : 100000u);
    }
    EXPECT_EQ(copied, c.copied.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.copied});
    if (!c.toast.empty()) {
      EXPECT_NE(f.trace.find(c.toast), -1);
    }
    // find gives -1 for a line that isn't in the trace, so the chooser must appear in the browser
    // and missing cases and in no other.
    EXPECT_EQ(f.trace.find("ui.mailChooser") != -1, c.handler != Handler::Mail)
        << "the chooser only without a mail program";
  }
}

// The roadmap and the testimonial's mention of the site follow the site the build names, as
// every other page's links do.
TEST(FeedbackTest, TheRoadmapAndTheTestimonialNameTheBuildsSite) {
  ShellFixture f;
  std::vector<std::string> opened;
  f.ports.openURL = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  // With a mail program the testimonial opens its link without a chooser, which makes it the
  // second entry in opened.
  f.ports.mailHandlers = [] {
    app::MailHandlers h;
    h.mail = ui::MailHandlerApp{"/x/thunderbird.desktop", "thunderbird.desktop"};
    return h;
  };
  auto& d = f.make();
  d.applicationDidFinishLaunching();
  f.settle();
  EXPECT_TRUE(d.performMenuAction("openRoadmap", "", {}));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], ui::Links::roadmap);
  EXPECT_TRUE(d.performMenuAction("shareTestimonial", "", {}));
  ASSERT_EQ(opened.size(), 2u);
  // The link holds the body in encoded form, so the expected words go through the same encoder
  // first; with plain spaces they would not be found.
  EXPECT_NE(opened[1].find(ui::MailHandlerPolicy::encodeComposeValue("a few lines on " + ui::Links::siteName + ",")),
            std::string::npos)
      << opened[1];
  // The name is read as words in a sentence of the mail, so it must come without a scheme such as
  // https.
  EXPECT_EQ(ui::Links::siteName.find("://"), std::string::npos);
}

TEST(FeedbackTest, ChooserNamesTheBrowserThatWouldOpenTheLink) {
  ShellFixture f;
  f.ports.mailHandlers = [&] {
    app::MailHandlers h;
    // Points into the test's own folder, because the name shown in the chooser is read from the
    // desktop file itself: the file is firefox.desktop, the text says Firefox.
    h.browsers = {{(f.dir / "firefox.desktop").string(), "firefox.desktop"}};
    h.mail = h.browsers[0];
    return h;
  };
  // The temporary stream closes at the end of this statement, so the entry is on disk before
  // composeMail looks for its name.
  std::ofstream(f.dir / "firefox.desktop") << "[Desktop Entry]\nName=Firefox\n";
  auto& d = f.make();
  d.composeMail(app::testimonialMail("dorvu.app"));
  EXPECT_NE(f.trace.find(
                "ui.mailChooser Share a testimonial | Write to support@dorvu.app. This computer opens email links in "
                "Firefox, which may not start a new message. | Firefox"),
            -1);
  EXPECT_NE(f.trace.find("log shareTestimonial: mailto handler firefox.desktop is a browser, offering alternatives"),
            -1);
}

// A keyring that puts up its unlock prompt holds the diagnostics (and the feedback mail that
// carries them) half a second at most: the row says what is not known, and the next diagnostics,
// once the keyring answered, say what it holds.
TEST(FeedbackTest, AKeyringAskingForItsPasswordHoldsTheDiagnosticsAMomentOnly) {
  // Tells when the prompt's read of the user's key has answered.
  struct Answering final : SecretStore {
    explicit Answering(SecretStore& s) : inner(s) {}
    std::string backendName() const override { return inner.backendName(); }
    SecretRead read(const std::string& a, const std::string& b) override {
      // This read can block until the prompt is answered, so it runs before the lock is taken; a
      // lock held meanwhile would block the waiting test as well.
      SecretRead r = inner.read(a, b);
      // Reads of other accounts pass through uncounted, since the test waits for this one only.
      if (b != KeychainHelper::kVendorKeyAccount) return r;
      {
        // The count changes under the mutex that the waiting side holds while it checks, so the
        // change can't slip in between its check and its sleep.
        std::lock_guard lock(mutex);
        ++answers;
      }
      answered.notify_all();
      return r;
    }
    bool write(const std::string& a, const std::string& b, const std::vector<uint8_t>& d) override {
      return inner.write(a, b, d);
    }
    bool remove(const std::string& a, const std::string& b) override { return inner.remove(a, b); }
    SecretStore& inner;
    std::mutex mutex;
    std::condition_variable answered;
    // Guarded by mutex: it is raised where the read happens and looked at by the test.
    int answers = 0;
  };
  FakeSecretStore keyring;
  test::PromptingStore prompting(keyring, true);
  // The shell owns this object through the unique_ptr below, so the raw pointer is good for as
  // long as f lives. keyring and prompting are declared before f and so outlive it, which the
  // references between the stores depend on.
  auto* answering = new Answering(prompting);
  ShellFixture f(false, std::unique_ptr<SecretStore>(answering));
  auto& d = f.make();
  const std::string waiting = d.diagnosticsText();
  EXPECT_NE(waiting.find("? not known (the keyring did not answer)"), std::string::npos) << waiting;
  // Lets the blocked read go on. Its answer arrives on another thread, hence the wait below.
  prompting.answer();
  {
    std::unique_lock lock(answering->mutex);
    // The predicate also covers an answer that came before the wait began. The 30 seconds only
    // bound a hang; a quick answer ends the wait at once.
    ASSERT_TRUE(answering->answered.wait_for(lock, std::chrono::seconds(30), [&] { return answering->answers > 0; }))
        << "the keyring never answered the diagnostics' question";
  }
  // The question asked while the prompt was up has its answer now: the next diagnostics take it.
  const std::string answered = d.diagnosticsText();
  // Nothing was put into the keyring, so the answer, once known, is that no key is stored, which
  // the text must keep apart from not knowing.
  EXPECT_NE(answered.find("✗ proxy mode (no key of your own stored)"), std::string::npos) << answered;
}

TEST(FeedbackTest, DiagnosticsLineUpTheirValuesAndEndWithoutALineFeed) {
  ShellFixture f;
  // Set before the shell is made, so that the Language row has a stored setting to show.
  f.defaults.set("whisperLanguage", "da");
  auto& d = f.make();
  d.applicationDidFinishLaunching();
  f.settle();
  const std::string text = d.diagnosticsText();
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  // The compared part stops before the time itself, which differs from run to run.
  EXPECT_EQ(text.rfind("Dorvu Diagnostics\n=================\nGenerated: ", 0), 0u);
  // The labels are padded so that the values start after 17 characters: "Version:" takes 2 blanks,
  // 8 characters and 7 blanks, "Active model:" takes 2, 13 and 2. Comparing up to the line feed
  // also catches anything added after a value.
  for (const char* line :
       {"  Version:       1.2.3 (build 45)\n", "  System:        Linux 6.1\n", "  Language:      da\n",
        "  Active model:  revovuvavo\n", "  History:       0 entries\n", "  Auto-update:   ✓ enabled\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // Starts at 1 because the last line has no line feed: 31 line feeds make 32 lines.
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 32u);

  const auto mail = app::feedbackMail("1.2.3", text);
  EXPECT_EQ(mail.subject, "Dorvu feedback (1.2.3)");
  // Takes as many characters from the end of the body as the diagnostics have, so they must stand
  // there whole and with nothing after them.
  EXPECT_EQ(mail.body.substr(mail.body.size() - text.size()), text);
  EXPECT_EQ(app::fileSizeText(812), "812 bytes");
  // Larger sizes are cut to one decimal in a bigger unit, so 1,234,567 bytes read as 1.2 MB.
  EXPECT_EQ(app::fileSizeText(1'234'567), "1.2 MB");
}

// The diagnostics name the mode a dictation would use: a custom mode deleted since it was chosen
// gives way to the built-in mode chosen before it; the update line says why updates are off.
TEST(FeedbackTest, DiagnosticsNameTheModeInUseAndWhyUpdatesAreOff) {
  struct Case {
    // The built-in mode chosen first. Without one, the missing custom mode has nothing to give way
    // to and Raw is named.
    std::optional<ai::CleanupMode> before;
    const char* mode;
  };
  for (const Case& c :
       {Case{ai::CleanupMode::Email, "  Mode:          Email\n"}, Case{std::nullopt, "  Mode:          Raw\n"}}) {
    SCOPED_TRACE(c.mode);
    ShellFixture f;
    f.ports.updatesConfigured = [] { return false; };
    // The order of the two saves matters: the custom mode must be saved last to be the current
    // choice, with the built-in one as the choice before it.
    if (c.before) ModeRef::saveCurrent(ModeRef::builtIn(*c.before), f.defaults);
    // A random id matches no stored mode, which is the state a deleted mode leaves behind.
    ModeRef::saveCurrent(ModeRef::custom(Uuid::random()), f.defaults);  // a mode no longer there
    auto& d = f.make();
    d.applicationDidFinishLaunching();
    f.settle();
    const std::string text = d.diagnosticsText();
    EXPECT_NE(text.find(c.mode), std::string::npos) << text;
    EXPECT_NE(text.find("  Auto-update:   ✗ disabled (placeholder EdDSA key or unconfigured feed URL)\n"),
              std::string::npos)
        << text;
  }
}

TEST(FeedbackTest, ManualUpdateCheckTellsWhatTheSignedFeedSaid) {
  struct Case {
    const char* what;
    bool configured;
    // Three layers with different meanings: no value means the test sets no check of its own, a
    // failed Result is a check that went wrong, and a Result holding nothing is a good check that
    // found no newer version.
    std::optional<Result<std::optional<app::UpdateItem>>> answer;
    std::string alert;
  };
  app::UpdateItem item{"2.0.0", std::string("Faster start"), std::string("<p>Starts in half the time.</p>"),
                       "https://x"};
  const std::vector<Case> cases = {
      {"no feed set up", false, std::nullopt, "ui.alert Updates not yet configured"},
      {"a newer signed item is offered with its download", true, Result<std::optional<app::UpdateItem>>(item),
       "ui.offer Dorvu 2.0.0 is available [Open Download Page|Not Now]"},
      {"nothing newer", true, Result<std::optional<app::UpdateItem>>(std::nullopt), "ui.alert You're up to date"},
      {"a bad signature", true,
       Result<std::optional<app::UpdateItem>>(
           fail(Error{"", 1, "The update feed's signature does not match", "", "sig"})),
       "ui.alert The update check failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShellFixture f;
    f.ports.updatesConfigured = [&] { return c.configured; };
    int asked = 0;
    if (c.answer) {
      f.ports.userUpdateCheck = [&](auto done) {
        ++asked;
        // The answer goes through the main queue, so it arrives during f.settle() and not inside
        // performMenuAction.
        f.main.post([done, answer = *c.answer] { done(answer); });
      };
    }
    auto& d = f.make();
    EXPECT_TRUE(d.performMenuAction("checkForUpdatesFromMenu", "", {}));
    f.settle();
    EXPECT_EQ(asked, c.configured ? 1 : 0) << "an unconfigured feed is never asked";
    // The alert is looked for after settling, because in the configured cases it depends on the
    // posted answer.
    EXPECT_NE(f.trace.find(c.alert), -1);
  }
}

// Installing stays with the way Dorvu was installed: Home's "Install Update" and the panel's
// notice lead to the download the signed feed named, and a link no browser takes is put on the
// clipboard. Without a named download they check the feed again, which offers what it finds.
TEST(FeedbackTest, InstallUpdateOffersTheDownloadTheFeedNamed) {
  struct Case {
    const char* what;
    std::optional<std::string> download;  // what the feed named for the waiting version
    bool accepted;
    bool browserTakesIt;
    std::vector<std::string> opened, copied;
    std::string toast;  // empty: none
    // How often the feed is asked again: once when no download was named, otherwise not at all.
    int checks;
  };
  const std::string link = "https://dorvu.app/download/dorvu-2.1.0.tar.gz";
  const std::vector<Case> cases = {
      {"accepted: the download opens", link, true, true, {link}, {}, "", 0},
      {"not now: nothing opens", link, false, true, {}, {}, "", 0},
      {"no browser: the address is copied", link, true, false, {link}, {link}, "Couldn't open the download page", 0},
      {"no download named: the feed is asked again", std::nullopt, true, true, {"https://x"}, {}, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShellFixture f;
    f.ui.pill = true;
    f.ui.offerAnswer = c.accepted;
    // The version is already known to be waiting, so with a named download the offer can be made
    // without asking the feed.
    f.ports.pendingUpdate = [] { return std::optional<std::string>("2.1.0"); };
    f.ports.pendingUpdateDownload = [&] { return c.download; };
    int checks = 0;
    f.ports.userUpdateCheck = [&](auto done) {
      ++checks;
      f.main.post([done] {
        // Brings the same version with another address, so the offer's text shows which of the two
        // sources it was built from.
        done(Result<std::optional<app::UpdateItem>>(app::UpdateItem{"2.1.0", std::nullopt, std::nullopt, "https://x"}));
      });
    };
    std::vector<std::string> opened, copied;
    f.ports.openURL = [&](const std::string& url) {
      // The attempt is recorded whether or not it succeeds, so in the case without a browser the
      // same link is in both opened and copied.
      opened.push_back(url);
      return c.browserTakesIt;
    };
    f.ports.copyText = [&](const std::string& text) { copied.push_back(text); };
    auto& d = f.make();
    d.applicationDidFinishLaunching();
    f.settle();
    EXPECT_TRUE(d.performMenuAction("installUpdate", "", {}));
    f.settle();
    EXPECT_EQ(checks, c.checks);
    EXPECT_NE(f.trace.find("ui.offer Dorvu 2.1.0 is available [Open Download Page|Not Now]"), -1);
    ASSERT_FALSE(f.ui.offerTexts.empty());
    // The address the offer must show: the one the feed named earlier, or else the one the new
    // check brought back.
    const std::string named = c.download.value_or("https://x");
    EXPECT_NE(f.ui.offerTexts.back().find("Download it from\n" + named + "\n"), std::string::npos)
        << f.ui.offerTexts.back();
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(copied, c.copied);
    if (c.toast.empty()) {
      // Rules out only the toast about a link that did not open; the trace may hold others.
      EXPECT_EQ(f.trace.find("ui.toast Couldn't open"), -1);
    } else EXPECT_NE(f.trace.find("ui.toast " + c.toast), -1);
  }
}

TEST(FeedbackTest, AProblemReportIsAskedForByTranscriptIdAndNamesNoFile) {
  ShellFixture f;
  std::vector<std::string> opened;
  f.ports.mailHandlers = [] {
    app::MailHandlers h;
    h.mail = ui::MailHandlerApp{"/x/thunderbird.desktop", "thunderbird.desktop"};
    return h;
  };
  f.ports.openURL = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  // Work handed to the background runs only when the test says so.
  std::vector<std::function<void()>> background;
  f.ports.background = [&](std::function<void()> work) { background.push_back(std::move(work)); };
  auto runBackground = [&] {
    // The list is emptied before any work runs, so work that queues more work adds to a fresh list
    // and the loop doesn't walk a vector that grows under it.
    for (auto work = std::exchange(background, {}); auto& w : work) w();
  };
  auto& d = f.make();
  d.applicationDidFinishLaunching();
  f.settle();
  // Launching may hand over work of its own. Running it off here makes the single item counted
  // later the report's alone.
  runBackground();
  f.settle();
  std::ofstream(f.dir / "secret-meeting.wav") << "RIFF";
  Transcript t;
  t.title = "Secret meeting";
  t.failureCode = "DV-AUDIOFIL1";
  t.status = TranscriptStatus{TranscriptStatus::Kind::Failed};
  // The path stands both in the failure text and in the source below, so a report quoting either
  // would carry "secret-meeting" and fail the search further down.
  t.status.failureText = "Cannot read audio file \"" + (f.dir / "secret-meeting.wav").string() + "\"";
  t.source.file = TranscriptSource::File{(f.dir / "secret-meeting.wav").string(), std::nullopt, false};
  // Saved before anything is posted, since the notification carries only an id and the transcript
  // has to be found by it.
  d.transcripts()->save(t);

  // Neither of these two may lead to a mail: the first value is not an id at all, the second is an
  // id that no saved transcript has.
  f.notifications.post(notifications::dorvuReportTranscription, std::string("not an id"));
  f.notifications.post(notifications::dorvuReportTranscription, Uuid::random());  // no such transcript
  f.settle();
  EXPECT_TRUE(opened.empty());

  // The report moves in steps that the test drives by hand. The first settle runs the main-loop
  // part, which hands one item to the background; runBackground carries that out; the settle after
  // it opens the link.
  f.notifications.post(notifications::dorvuReportTranscription, t.id);
  EXPECT_TRUE(opened.empty()) << "composed on the main thread";
  f.settle();
  EXPECT_TRUE(opened.empty()) << "the file is looked into away from the main loop";
  ASSERT_EQ(background.size(), 1u);
  // A second request while the first is being prepared asks for nothing more.
  f.notifications.post(notifications::dorvuReportTranscription, t.id);
  f.settle();
  EXPECT_EQ(background.size(), 1u);
  runBackground();
  f.settle();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].rfind(
                "mailto:support@dorvu.app?subject=Dorvu%20transcription%20problem%20(1.2.3,%20DV-AUDIOFIL1)&body=", 0),
            0u)
      << opened[0];
  EXPECT_EQ(opened[0].find("secret"), std::string::npos) << "neither the file's name nor its title";
  // In the encoded body this reads "File: .wav": the extension is kept because it helps with an
  // audio problem, and the name in front of it is dropped.
  EXPECT_NE(opened[0].find("File:%20.wav"), std::string::npos) << opened[0];

  // Once the mail is out, the transcript can be reported again.
  f.notifications.post(notifications::dorvuReportTranscription, t.id);
  // Settle, background and settle again, as for the first report. A second link shows that the
  // block on repeated requests was lifted.
  f.settle();
  runBackground();
  f.settle();
  EXPECT_EQ(opened.size(), 2u);
}

namespace dorvu::app {
namespace {

TEST(FeedbackTest, SystemNameComesFromTheOsReleaseFile) {
  test::TempDir dir;
  struct Case {
    const char* text;
    std::optional<std::string> name;
  };
  // PRETTY_NAME comes first. Without it, NAME and VERSION are joined by a space, so Fedora and '40
  // (Workstation)' give "Fedora 40 (Workstation)"; NAME also stands alone, and ID is not used in
  // place of a name. Single and double quotes around a value are removed.
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"# no pretty name\nNAME=Fedora\nVERSION='40 (Workstation)'\n", "Fedora 40 (Workstation)"},
      {"ID=arch\nNAME=Arch Linux\n", "Arch Linux"},
      {"ID=unknown\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Opening the file empties it, so each case replaces the one before, and the temporary stream
    // closes at the end of the statement, before the name is read.
    std::ofstream(dir / "os-release") << c.text;
    EXPECT_EQ(osReleaseName(dir / "os-release"), c.name);
  }
  // A file that isn't there gives the same result as one without a name, and no exception.
  EXPECT_EQ(osReleaseName(dir / "missing"), std::nullopt);
}

}  // namespace
}  // namespace dorvu::app
