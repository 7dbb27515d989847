// The program's translations as the views reach them: a meeting translated from its detail
// screen's Translate menu through the notes engine and our stand-in llama-server, and kept with
// the transcript; and the Transcribe page's translation row with and without a notes model.
#include <QAction>
#include <QDialog>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "../ui/qt_test_main.h"
#include "../ui/transcribe/transcribe_fixture.h"
#include "ai/local_llm_server.h"
#include "ai/local_notes_engine.h"
#include "ai/local_notes_prompt.h"
#include "app/translation_services.h"
#include "platform/media/fake_media_player.h"
#include "subtitles/cloud_subtitle_translator.h"
#include "transcripts/setting_keys.h"
#include "ui/detail/detail_fixture.h"
#include "engines/model_offer.h"
#include "storage/setting_keys.h"
#include "ui/transcribe/transcribe_widgets.h"
#include "ui/main/status_panel_model.h"
#include "ui/transcribe/setting_keys.h"
#include "ui/transcribe/transcribe_page.h"
#include "ui/transcribe/transcript_detail_seam.h"

namespace dorvu::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using transcripts::TranslationAvailability;

// The notes engine over a stand-in server that answers by what the paragraph holds; a paragraph
// no reply names is echoed, and one answered with nothing is refused.
struct NotesModel {
  // Member order matters: models is built from dir, and engine is made from *server and *prompt.
  // Members are destroyed in reverse, so engine goes before the two it was made from, and dir goes
  // last.
  dorvu::test::TempDir dir;
  fs::path models = dir / "LocalModels";
  // Read by the engine's model lambda and by modelInstalled at each call, so a test can take the
  // model away or bring it back without building a new NotesModel.
  bool installed = true;
  std::unique_ptr<ai::LocalLLMServer> server;
  std::unique_ptr<ai::LocalNotesPrompt> prompt;
  std::unique_ptr<ai::LocalNotesEngine> engine;
  LocalHardware hardware;
  // How often the translation services asked for a new model session; the tests about refused
  // paragraphs read it.
  int resets = 0;

  // replies is a JSON array of objects, each with "contains" (the text to look for) and "content"
  // (what to answer). The lambdas made here keep this, which stays valid because the unique_ptr
  // members and the declared destructor leave the struct neither copyable nor movable.
  explicit NotesModel(const json& replies) {
    const fs::path app = dir / "app";
    fs::create_directories(models);
    fs::create_directories(app);
    fs::copy_file(DORVU_FAKE_LLAMA_SERVER, app / "llama-server");
    // The "model" is only this script of replies. The stream is a temporary, so the file is
    // flushed and closed at the end of the statement, before a server can be started on it.
    std::ofstream(models / "notes.gguf") << json{{"chatReplies", replies}}.dump();
    ai::LocalLLMServer::Options o;
    o.serverPath = (app / "llama-server").string();
    o.bundlePath = app.string();
    o.log = [](DorvuLogger::Level, const std::string&) {};
    o.pollInterval = std::chrono::milliseconds(20);
    server = std::make_unique<ai::LocalLLMServer>(o);
    prompt = std::make_unique<ai::LocalNotesPrompt>(dir / "notes.js", [](DorvuLogger::Level, const std::string&) {});
    hardware.totalRAMGB = 32;
    engine = std::make_unique<ai::LocalNotesEngine>(ai::LocalNotesEngine::Services{
        [this]() -> std::optional<ai::LocalModel> {
          if (!installed) return std::nullopt;
          return ai::LocalModel{"notes", 8192, "notes.gguf", 1.0};
        },
        *server, *prompt, [this] { return hardware; }, models, [](DorvuLogger::Level, const std::string&) {}});
  }
  // Runs before any member is destroyed, so the server is ended while its own object, the engine
  // and the folder its binary lies in still exist.
  ~NotesModel() {
    server->shutDown();
    server->stop();
  }

  // The options carry the engine and lambdas that hold this, so the NotesModel must outlive the
  // services made from them. The tests declare the model first, and locals are destroyed in
  // reverse order.
  TranslationServices::Options options(Executor& main, UserDefaults& defaults, TranscriptStore& store) {
    TranslationServices::Options o{main, defaults, store, *engine};
    // Answers before returning and sends nothing to a cloud service; the tests here translate
    // meetings, not subtitles.
    o.sendSubtitles = [](const auto&, const auto&, std::function<void(ai::CleanupOutcome)> done) {
      done(ai::CleanupOutcome(std::string()));
    };
    o.modelInstalled = [this] { return installed; };
    o.resetSession = [this] { ++resets; };
    return o;
  }
};

TEST(TranslationServicesTest, AMeetingTranslatedFromItsDetailScreenIsKeptWithItAndTheRefusedParagraphIsTold) {
  using namespace ui::detail;
  // These texts have to match the fixture's transcript: the checks below expect them in paragraphs
  // 0, 1 and 3. If its wording changed, a paragraph would no longer match and would come back as
  // an echo instead.
  NotesModel model(json::array({{{"contains", "Good morning, everyone."}, {"content", "God morgon, allihop."}},
                                {{"contains", "design review to Thursday"}, {"content", "Jag flyttade granskningen."}},
                                // The model gives nothing back for this one: it is refused.
                                {{"contains", "subtitles feature"}, {"content", "  "}}}));
  ui::detail::test::Screen s;
  // Starts without a translation, so that what is found in the store afterwards was made by this
  // run.
  s.shown.translation.reset();
  TranslationServices services(model.options(s.main, s.defaults, s.store));
  // The callback fills in the screen's services as it opens. The port takes the translator and two
  // separate backends, one for the whole transcript and one for selected text.
  s.open([&](DetailServices& d) {
    d.translation = detailTranslationPort(services.translator(), services.backend(), services.selectionBackend());
  });
  ASSERT_TRUE(s.d().translationMenu().enabled);

  // Kept for comparison: the echoed text and the number of translated paragraphs are checked
  // against the transcript as it was before the run.
  const auto before = s.stored();
  ASSERT_TRUE(
      ui::detail::test::choose(s.detail->translationMenuItems(), "Also in " + std::string(ui::languageName("sv"))));
  // The backend answers from its own thread: the interface thread turns until the run is done.
  bool sawProgress = false;
  // A deadline on the steady clock, so a run that never ends fails the checks below after a minute
  // instead of hanging the test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Goes on until the run has left running() and its id is in failed(). Asking for both also
  // covers the time before the run has started, when neither set holds the id. It relies on the
  // refused paragraph: a run without a failure would turn here until the deadline.
  do {
    s.settle();
    // The progress text is there only during the run, so one sighting is kept for good by the
    // "or". Comparing find with 0 asks that the status begins with these words, whatever follows
    // them.
    sawProgress = sawProgress || s.d().translationMenu().status.value_or("").find("Translating on this computer") == 0;
    std::this_thread::yield();
  } while ((services.translator().running().count(s.shown.id) || !services.translator().failed().count(s.shown.id)) &&
           std::chrono::steady_clock::now() < until);
  s.settle();
  // The wait lets the store finish its queued work. The settle before it lets the interface's last
  // changes reach the store, and the one after it runs whatever is posted back.
  s.store.drained().wait();
  s.settle();

  const Transcript stored = s.stored();
  ASSERT_TRUE(stored.translation);
  EXPECT_EQ(stored.translation->target, "sv");
  EXPECT_EQ(stored.translatedText(stored.paragraphs[0]), "God morgon, allihop.");
  EXPECT_EQ(stored.translatedText(stored.paragraphs[1]), "Jag flyttade granskningen.");
  // A refused paragraph has no translated text at all, rather than an empty one or a copy of the
  // original.
  EXPECT_FALSE(stored.translatedText(stored.paragraphs[3]));
  // Paragraphs no reply names come back as the stand-in's echo of what it was given.
  const auto echoed = stored.translatedText(stored.paragraphs[5]);
  ASSERT_TRUE(echoed);
  EXPECT_NE(echoed->find(before.paragraphs[5].text), std::string::npos) << *echoed;
  // Every paragraph but the refused one has an entry: with ten paragraphs there would be nine
  // texts.
  EXPECT_EQ(stored.translation->texts.size(), before.paragraphs.size() - 1);
  EXPECT_TRUE(sawProgress);
  const auto menu = s.d().translationMenu();
  // A partly failed run still counts as a translation: the title names the target language, while
  // the status and its tone tell of the gap.
  EXPECT_EQ(menu.title, "In " + std::string(ui::languageName("sv")));
  EXPECT_EQ(menu.status, "Some paragraphs couldn't be translated.");
  EXPECT_EQ(menu.tone, TranscriptDetail::TranslationMenu::Tone::Alert);
  // The choice is remembered for meetings in the transcript's language.
  EXPECT_EQ(transcripts::TranscriptTranslator::savedTarget(s.defaults, "en"), "sv");

  // "English Only" takes the translation away again.
  ASSERT_TRUE(
      ui::detail::test::choose(s.detail->translationMenuItems(), std::string(ui::languageName("en")) + " Only"));
  s.settle();
  EXPECT_FALSE(s.stored().translation);
  EXPECT_EQ(s.d().translationMenu().title, "Translate");
  // One refused paragraph among answered ones does not restart the model; the next test shows how
  // many it takes.
  EXPECT_EQ(model.resets, 0);
}

// The selection popover translates with a backend of its own: its refused paragraphs do not
// count toward the transcript translator's run of failures, which would restart the model.
TEST(TranslationServicesTest, TheSelectionPopoverHasABackendOfItsOwn) {
  // An answer of nothing but a space is refused like a missing one, so each call of refuse below
  // adds exactly one failure.
  NotesModel model(json::array({{{"contains", "Nothing comes back"}, {"content", " "}}}));
  ui::detail::test::Screen s;
  TranslationServices services(model.options(s.main, s.defaults, s.store));
  const auto port = detailTranslationPort(services.translator(), services.backend(), services.selectionBackend());
  ASSERT_TRUE(port.selectionBackend);
  int answered = 0;
  // Sends one paragraph and waits for its refusal before returning, so the failures reach the
  // backends in a known order. The callback writes to answered by reference, which is why the wait
  // may not be skipped.
  auto refuse = [&](transcripts::TranslationBackend& backend) {
    backend.translate("Nothing comes back here.", "sv", "en", [&](Result<std::string> r) {
      EXPECT_FALSE(r);
      ++answered;
    });
    // Read after the call on the understanding that the reply comes in a later settle, not from
    // inside translate; answered still holds the old count here.
    const int wanted = answered + 1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          s.settle();
          return answered == wanted;
        },
        20000));
  };
  refuse(*port.selectionBackend);
  refuse(*port.selectionBackend);
  refuse(services.backend());
  EXPECT_EQ(model.resets, 0) << "two refusals in the popover and one in the transcript are not three in a row";
  // The second and third refusals of the transcript's own backend. Its count goes 1, 2, 3 and the
  // session is reset once; the popover's two refusals took no part in it.
  refuse(services.backend());
  refuse(services.backend());
  EXPECT_EQ(model.resets, 1);
}

TEST(TranslationServicesTest, TheTranslateMenuGoesByTheLanguageTheTranscriptIsSpokenIn) {
  NotesModel model(json::array());
  ui::detail::test::Screen s;
  s.shown.translation.reset();
  s.shown.language = "sv";  // chosen as Swedish, spoken in English
  TranslationServices services(model.options(s.main, s.defaults, s.store));
  s.open([&](ui::detail::DetailServices& d) {
    d.translation = detailTranslationPort(services.translator(), services.backend(), services.selectionBackend());
  });
  const auto menu = s.detail->translationMenuItems();
  // The language field says Swedish, yet Swedish is offered and English is not: the menu goes by
  // the text of the paragraphs. Going by the field would turn both answers round.
  EXPECT_FALSE(ui::detail::findItem(menu, "Also in " + std::string(ui::languageName("en"))))
      << "the text is English already";
  EXPECT_TRUE(ui::detail::findItem(menu, "Also in " + std::string(ui::languageName("sv"))));
}

TEST(TranslationServicesTest, WhatTheViewsAreToldFollowsTheNotesModel) {
  struct Case {
    const char* name;
    bool installed;
    const char* debug;  // "debugTranslationAvailability"
    bool menuEnabled;
    // The reason given to the other views. It can differ from the menu: in the last case the
    // forced state clears this reason, while the menu stays disabled for want of a model.
    std::optional<std::string> notOffered;
    // The answer for Swedish to English. It follows the model alone: with a model forced away by
    // the debug key it is still Ready.
    ui::TranslationStatus pair;
  };
  const std::string why = "Needs the notes model on this computer";
  const std::vector<Case> cases = {
      {"a model", true, "", true, std::nullopt, ui::TranslationStatus::Ready},
      {"no model", false, "", false, why, ui::TranslationStatus::UnsupportedOS},
      {"a model, forced away", true, "unsupportedOS", false, why, ui::TranslationStatus::Ready},
      {"no model, forced to download", false, "needsDownload", false, std::nullopt,
       ui::TranslationStatus::UnsupportedOS},
  };
  // One model serves all the cases, since installed is asked for anew each time; the screen, its
  // defaults and the services are made afresh so that no case sees another's settings.
  NotesModel model(json::array());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model.installed = c.installed;
    ui::detail::test::Screen s;
    // Written before the services and the screen are made, so both see the forced state from the
    // start.
    s.defaults.put(settings::kDebugTranslationAvailability, std::string(c.debug));
    TranslationServices services(model.options(s.main, s.defaults, s.store));
    s.open([&](ui::detail::DetailServices& d) {
      d.translation = detailTranslationPort(services.translator(), services.backend(), services.selectionBackend());
    });
    EXPECT_EQ(s.d().translationMenu().enabled, c.menuEnabled);
    if (!c.menuEnabled) {
      // Holds for the last case too: the menu gives its reason even where the other views are
      // given none.
      EXPECT_EQ(s.d().translationMenu().status, why);
    }
    // translationNotOfferedReason returns a function for the views to call whenever they need the
    // answer; the second pair of brackets calls it.
    EXPECT_EQ(translationNotOfferedReason(&services.backend(), s.defaults)(), c.notOffered);
    EXPECT_EQ(translationStatus(&services.backend(), "sv", "en"), c.pair);
    // A language into itself is no pair, but the missing model is reported first: without one the
    // answer is UnsupportedOS, whatever the languages.
    EXPECT_EQ(translationStatus(&services.backend(), "sv", "sv"),
              c.installed ? ui::TranslationStatus::PairUnsupported : ui::TranslationStatus::UnsupportedOS);
  }
  // Without a backend nothing is offered.
  UserDefaults defaults{model.dir / "other.json", model.dir / "managed.json"};
  EXPECT_EQ(translationNotOfferedReason(nullptr, defaults)(), why);
  EXPECT_EQ(translationStatus(nullptr, "sv", "en"), ui::TranslationStatus::UnsupportedOS);
}

// A notes model added by hand and no llama-server: the Translate menu once offered "Also in
// English" and then headed the untranslated text "In English · Translated on this computer".
TEST(TranslationServicesTest, WithANotesModelButNoLlamaServerNothingIsOfferedAndTheReasonIsSaid) {
  NotesModel model(json::array({{{"contains", ""}, {"content", "översatt"}}}));
  // Removed after the server object was given this path, so the test passes only if the file is
  // looked for when the answer is needed. installed stays true, which makes llama-server the one
  // thing lacking.
  fs::remove(model.dir / "app" / "llama-server");
  const std::string why = "Needs llama-server on this computer";
  ui::detail::test::Screen s;
  s.shown.translation.reset();
  // A saved target for English meetings, so that the call of transcribed at the end has one it
  // could wrongly take.
  s.defaults.set(settings::translateToKey("en"), std::string("sv"));
  TranslationServices services(model.options(s.main, s.defaults, s.store));
  s.open([&](ui::detail::DetailServices& d) {
    d.translation = detailTranslationPort(services.translator(), services.backend(), services.selectionBackend());
  });
  const auto menu = s.d().translationMenu();
  // The menu as a whole is disabled, yet its items are still built, and that lets choose pick one
  // further down.
  EXPECT_FALSE(menu.enabled);
  EXPECT_EQ(menu.status, why);
  EXPECT_EQ(menu.tooltip, why);
  // Picked from a menu opened before the server went: told why, and nothing is set.
  ASSERT_TRUE(
      ui::detail::test::choose(s.detail->translationMenuItems(), "Also in " + std::string(ui::languageName("sv"))));
  s.settle();
  // Exactly one alert: the pick is answered once, and no run starts that could fail and tell the
  // user a second time.
  ASSERT_EQ(s.alerts.size(), 1u);
  EXPECT_EQ(s.alerts[0].text, why);
  EXPECT_FALSE(s.stored().translation);
  EXPECT_EQ(s.d().translationMenu().title, "Translate");
  // The other views say the same and offer nothing.
  EXPECT_EQ(translationNotOfferedReason(&services.backend(), s.defaults)(), why);
  EXPECT_EQ(translationStatus(&services.backend(), "en", "sv"), ui::TranslationStatus::UnsupportedOS);
  services.transcribed(s.stored());
  s.settle();
  EXPECT_FALSE(s.stored().translation) << "a finished meeting is not given the saved target";
}

TEST(TranslationServicesTest, AFinishedMeetingTakesTheTargetChosenForItsLanguageOnlyWhenItCanBeTranslated) {
  struct Case {
    const char* name;
    // False turns the fixture's meeting into an imported file, by giving its source a file.
    bool meeting;
    bool installed;
    // The target remembered for English, the language the fixture's transcript is in.
    std::optional<std::string> saved;
    std::optional<std::string> target;
  };
  const std::vector<Case> cases = {
      {"a meeting with a saved target", true, true, "sv", "sv"},
      {"no saved target", true, true, std::nullopt, std::nullopt},
      {"a file is left alone", false, true, "sv", std::nullopt},
      {"no model", true, false, "sv", std::nullopt},
  };
  NotesModel model(json::array({{{"contains", ""}, {"content", "översatt"}}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model.installed = c.installed;
    ui::detail::test::Screen s;
    s.shown.translation.reset();
    if (c.saved) s.defaults.set(settings::translateToKey("en"), *c.saved);
    if (!c.meeting) s.shown.source.file = TranscriptSource::File{"/tmp/talk.wav", std::nullopt, false};
    // Saved and settled before the services are made, because the translator sets the target on
    // the stored transcript, found by its id.
    s.store.save(s.shown);
    s.settle();
    TranslationServices services(model.options(s.main, s.defaults, s.store));
    services.transcribed(s.stored());
    s.settle();
    const auto stored = s.stored();
    // Only the target is compared. It is set as soon as the run begins, so there is no need to
    // wait for the translated paragraphs.
    EXPECT_EQ(stored.translation ? std::optional(stored.translation->target) : std::nullopt, c.target);
    if (c.target) {
      // The run is under way; it is stopped by choosing no target.
      services.translator().setTarget(std::nullopt, stored.id);
      // Lets the stop take effect while this case's screen, store and services still exist; they
      // end with this turn of the loop.
      s.settle();
    }
  }
}

// ---- The Transcribe page's translation row, on the real widgets ----

class QtExecutor final : public Executor {
 public:
  void post(std::function<void()> work) override { QTimer::singleShot(0, qApp, std::move(work)); }
  bool isCurrent() const override { return true; }
};

TEST(TranslationServicesTest, TheTranscribePageOffersMeetingTranslationOnlyWithANotesModel) {
  NotesModel model(json::array());
  for (bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "a notes model" : "no notes model");
    model.installed = installed;
    ui::test::PageFixture f;
    // The page's language decides under which key a chosen target is kept, here
    // translateToKey("sv").
    f.defaults.put(settings::kTranscribeLanguage, std::string("sv"));
    TranslationServices services(model.options(f.main, f.defaults, f.store));
    ui::TranscribePaneDeps d = f.deps();
    d.translationNotOfferedReason = translationNotOfferedReason(&services.backend(), f.defaults);
    // The lambda below copies this pointer. It stays valid because the page is declared after the
    // services and so is destroyed before them.
    transcripts::TranslationBackend* backend = &services.backend();
    // The page takes the answer through a callback, so it could come later; here it comes within
    // the call.
    d.translationStatus = [backend](const std::string& from, const std::string& to,
                                    std::function<void(ui::TranslationStatus)> done) {
      done(translationStatus(backend, from, to));
    };
    ui::TranscribePageDeps deps{d, nullptr};
    // The player is a fake, and delayed work drops its delay and runs on the next turn of Qt's
    // event loop, so the page needs neither a sound device nor real waiting.
    deps.detail = ui::standInDetail(ui::StandInDetailDeps{
        f.store, nullptr, [] { return nullptr; }, &f.defaults,
        [] { return std::unique_ptr<media::MediaPlayer>(std::make_unique<media::FakeMediaPlayer>()); },
        [](double, std::function<void()> work) { QTimer::singleShot(0, qApp, std::move(work)); }, [] { return true; }});
    deps.fetchEvents = [](double, double, std::function<void(std::vector<ui::CalendarEvent>)> done) { done({}); };
    // No file is chosen and no dialog opens; a modal one would block the test.
    deps.chooseFiles = [](QWidget*) { return std::nullopt; };
    auto page = std::make_unique<ui::TranscribePage>(std::move(deps));
    page->resize(1180, 760);
    page->show();
    // Qt's events and the fixture's own queue can each put work into the other, so they are turned
    // by turns a few times until the page is at rest.
    for (int i = 0; i < 4; ++i) {
      QApplication::processEvents();
      f.settle();
    }
    page->refreshNow();
    auto* menu = page->findChild<ui::MenuButton*>(QStringLiteral("translationLanguage"));
    if (!installed) {
      // Either is right without a model: the row was never built, or it is there but hidden.
      EXPECT_FALSE(menu && menu->isVisible());
      continue;
    }
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isVisible());
    // With no target saved for Swedish the button reads "Nothing else", which is also what a
    // screen reader is told.
    EXPECT_EQ(menu->accessibleName().toStdString(), "Nothing else");
    // A person opens the menu and picks English for meetings in the page's language, Swedish.
    QMenu* opened = menu->openMenu();
    ASSERT_TRUE(opened);
    QAction* english = nullptr;
    for (QAction* a : opened->actions())
      if (a->text() == QStringLiteral("English")) english = a;
    ASSERT_TRUE(english);
    english->trigger();
    opened->hide();
    for (int i = 0; i < 4; ++i) {
      QApplication::processEvents();
      f.settle();
    }
    page->refreshNow();
    EXPECT_EQ(f.defaults.string(settings::translateToKey("sv")), "en");
    // Looked up again instead of reusing the old pointer, since a refresh may have rebuilt the
    // row.
    menu = page->findChild<ui::MenuButton*>(QStringLiteral("translationLanguage"));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->accessibleName().toStdString(), engines::languageName("en"));
  }
}

// A pair the page must make ready first (the developer's stand-in answer asks for that) is made
// ready by the notes model's first translation: chosen when it answers, nothing stored when it
// gives nothing back.
TEST(TranslationServicesTest, APairMadeReadyFirstIsChosenOnceTheNotesModelHasAnswered) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the model answers" : "the model gives nothing back");
    // The translation that makes the pair ready sends a text holding "Hello.". With no reply
    // naming it the text is echoed, which counts as an answer; with the blank reply it is refused.
    NotesModel model(answers ? json::array() : json::array({{{"contains", "Hello."}, {"content", " "}}}));
    ui::test::PageFixture f;
    f.defaults.put(settings::kTranscribeLanguage, std::string("sv"));
    f.defaults.put(settings::kDebugTranslationAvailability, std::string("needsDownload"));
    TranslationServices services(model.options(f.main, f.defaults, f.store));
    ui::TranscribePaneDeps d = f.deps();
    transcripts::TranslationBackend* backend = &services.backend();
    d.translationStatus = [backend](const std::string& from, const std::string& to,
                                    std::function<void(ui::TranslationStatus)> done) {
      done(translationStatus(backend, from, to));
    };
    d.prepareTranslation = translationPrepare(backend);
    ui::TranscribePane pane(std::move(d));
    pane.chooseTranslationLanguage("de");
    // The choice is pending from the moment it is made, and the saved target stays unset until the
    // model has answered, so leaving early keeps nothing half chosen.
    ASSERT_TRUE(pane.preparing());
    EXPECT_EQ(f.defaults.string(settings::translateToKey("sv")), "");
    // The backend answers from its own thread: the interface thread turns until it has.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pane.preparing() && std::chrono::steady_clock::now() < until) {
      f.settle();
      std::this_thread::yield();
    }
    EXPECT_FALSE(pane.preparing());
    EXPECT_EQ(f.defaults.string(settings::translateToKey("sv")), answers ? "de" : "");
    // A refusal is not shown as a problem either: the choice is just not taken.
    EXPECT_FALSE(pane.problem());
  }
  // Without a notes model service nothing can be made ready: the page does not wait for it.
  ui::test::PageFixture f;
  f.defaults.put(settings::kDebugTranslationAvailability, std::string("needsDownload"));
  ui::TranscribePaneDeps d = f.deps();
  d.prepareTranslation = translationPrepare(nullptr);
  ui::TranscribePane pane(std::move(d));
  pane.chooseTranslationLanguage("de");
  EXPECT_FALSE(pane.preparing());
}

}  // namespace
}  // namespace dorvu::app

// A main of its own, because a QApplication must exist before any widget. The platform is set
// ahead of it, as Qt reads the variable on construction; the 0 keeps a platform already set
// outside.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
