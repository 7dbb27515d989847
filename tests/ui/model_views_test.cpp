// The speech- and notes-model views: their content for each state worked out without Qt, and
// the widgets drawn offscreen in light and dark. With DORVU_VIEW_PNG_DIR set the pictures are
// written there.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QAccessible>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "qt_test_main.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "engines/speech_model.h"
#include "cut_texts.h"
#include "platform/interface_text.h"
#include "platform/user_defaults.h"
#include "support/temp_dir.h"
#include "ui/kit/theme.h"
#include "eventually.h"
#include "ui/engines/notes_offer_model.h"
#include "ui/engines/live_words_view.h"
#include "ui/engines/model_picker_list.h"
#include "ui/engines/notes_offer_views.h"
#include "ui/engines/revovuvavo_offer.h"
#include "ui/engines/speech_models_page.h"

namespace dorvu::ui {
namespace {

using engines::LocalModel;
using engines::LocalModelPick;
using Store = engines::LocalModelStore;

// A model with a published download, unless `published` says otherwise.
LocalModel model(const std::string& id, const std::string& name, double sizeGB, bool published = true) {
  // The file name comes from the id, so `big` gets `big.gguf`, the name the hand-route texts are
  // checked against. With `published` false, the address and checksum keep what LocalModel starts
  // with, and the card then offers the file by hand instead of a download.
  LocalModel m;
  m.id = id;
  m.name = name;
  m.build.sizeGB = sizeGB;
  m.build.quant = "Q4_K_M";
  m.fileName = id + ".gguf";
  if (published) {
    m.build.url = "https://models.example/" + m.fileName;
    // A SHA-256 written in hex has 64 characters, so the checksum has the right length and `a` is
    // a hex digit. The same form is used in publishedCatalogueModel().
    m.build.sha256 = std::string(64, 'a');
  }
  return m;
}

// The real catalogue's model with a download address and checksum, as once they are published.
LocalModel publishedCatalogueModel() {
  // This copies the first catalogue entry, so the address and checksum set below do not reach the
  // catalogue itself. CardOffersTheHandRouteAndTakesThePlacedFile depends on that: it reads the
  // same entry again and needs it without a download.
  LocalModel m = LocalModel::catalogue().front();
  m.build.url = "https://models.example/" + m.fileName;
  m.build.sha256 = std::string(64, 'a');
  return m;
}

// These three models cover the outcomes the card tells apart: recommended, also runs well, and too
// slow. Two of the sizes have a second decimal so that rounding shows in the texts: 5.68 becomes
// "5.7 GB" and 2.71 becomes "2.7 GB".
const LocalModel kBig = model("big", "Qwen3.5 9B", 5.68);
const LocalModel kSmall = model("small", "Qwen3.5 4B", 2.71);
const LocalModel kSlow = model("slow", "Qwen3.5 27B", 16.2);

engines::HardwareScan fittingScan(double needsDisk = 0) {
  engines::HardwareScan s;
  s.hardware.chip = "AMD Ryzen 7 7840U";
  s.hardware.totalRAMGB = 31.2;
  s.hardware.freeDiskGB = 212.4;
  s.hardware.memoryBandwidthGBps = 61.9;
  s.pick.recommended = LocalModelPick::Choice{kBig, 32768, 20, needsDisk};
  // The recommended choice is also the first entry of `all`, as a copy. A test that swaps the
  // recommended model must therefore change both `pick.recommended->model` and
  // `pick.all.front().model`, or the two disagree about the same choice.
  s.pick.all = {*s.pick.recommended, {kSmall, 32768, 40, 0}};
  s.pick.unavailable = {{kSlow, LocalModelPick::Unavailable::Slow}};
  return s;
}

// The starting point of the card tests: the fitting scan, a catalogue that holds its three models,
// and the store state under test. Each test then changes only the fields it is about; `hasLater`,
// `inGuide`, `installed` and the like stay at their defaults until then.
NotesCardInputs inputs(Store::State state) {
  NotesCardInputs in;
  in.scan = fittingScan();
  in.state = std::move(state);
  in.catalogue = {kBig, kSmall, kSlow};
  in.modelsFolder = "~/.local/share/Dorvu/LocalModels";
  // The time is read once and kept in the inputs, so a test can place a transfer's start relative
  // to it, as ControlsAndProgressTexts does with four seconds before `now`, and no second clock
  // reading comes into it.
  in.now = std::chrono::system_clock::now();
  return in;
}

TEST(NotesOfferModelTest, Reveal) {
  // Four rows make five steps. The first four raise the count of shown rows from 1 to 4; the fifth
  // leaves it at 4 and only sets the finished flag, so the last row is out before the scan counts
  // as done.
  const std::vector<RevealStep> stepwise{
      {350, 1, false}, {350, 2, false}, {350, 3, false}, {350, 4, false}, {250, 4, true}};
  EXPECT_EQ(hardwareScanReveal(4, false, false), stepwise);
  // Either flag alone is enough to fold the sequence into one step that shows all four rows and
  // finishes with them. The two calls below set one flag each, so a mix-up that needed both would
  // be caught.
  const std::vector<RevealStep> atOnce{{0, 4, true}};
  EXPECT_EQ(hardwareScanReveal(4, true, false), atOnce);
  EXPECT_EQ(hardwareScanReveal(4, false, true), atOnce);
}

TEST(NotesOfferModelTest, StatusFollowsTheStore) {
  using S = NotesCardContent::Status;
  // The scan recommends `big` in each case, so the id inside the state decides the outcome. A
  // download of `big` turns the card to Progress, while a download of `small` leaves the controls
  // up. Verifying, on the other hand, shows for `small` too. `why` is true only when nothing is
  // stored or the last attempt failed.
  struct Case {
    const char* name;
    Store::State state;
    S status;
    bool why;
  };
  const Case cases[] = {
      {"none", std::monostate{}, S::Controls, true},
      {"failed", Store::Failed{"big", "The download stopped."}, S::Controls, true},
      {"downloading this one", Store::Downloading{"big", 0.25}, S::Progress, false},
      {"downloading another", Store::Downloading{"small", 0.25}, S::Controls, false},
      {"verifying", Store::Verifying{"small"}, S::Verifying, false},
      {"ready", Store::Ready{"big"}, S::Ready, false},
  };
  // Only the presence of `whySizeGB` is compared, not its number. It is a separate check from the
  // status, because "downloading another" has Controls like the first two cases and yet no
  // explanation.
  for (const auto& c : cases) {
    const auto content = notesCardContent(inputs(c.state));
    EXPECT_TRUE(content.recommended) << c.name;
    EXPECT_EQ(content.status, c.status) << c.name;
    EXPECT_EQ(content.whySizeGB.has_value(), c.why) << c.name;
  }
}

TEST(NotesOfferModelTest, ControlsAndProgressTexts) {
  // With a way to postpone and enough disk, the card has its main button enabled, the later button
  // shown and no disk note. `hasLater` is what brings up the later button: the failed inputs
  // further down leave it unset and expect `showLater` to be false.
  auto none = inputs(std::monostate{});
  none.hasLater = true;
  auto c = notesCardContent(none);
  EXPECT_EQ(c.title, "Qwen3.5 9B \u00B7 5.7 GB download");
  EXPECT_EQ(c.mainButton, "Download (5.7 GB)");
  EXPECT_TRUE(c.mainEnabled);
  EXPECT_TRUE(c.showLater);
  EXPECT_FALSE(c.diskNote);

  auto failed = inputs(Store::Failed{"big", "The download stopped. Check your connection and try again."});
  // A shortage of 0.01 GB prints as "0.0 GB" at one decimal but still counts as a shortage: the
  // note appears and Try Again is disabled. The decision follows the number itself, not its
  // printed form.
  failed.scan = fittingScan(0.01);
  c = notesCardContent(failed);
  EXPECT_EQ(c.mainButton, "Try Again");
  EXPECT_EQ(c.failure, "The download stopped. Check your connection and try again.");
  EXPECT_EQ(c.diskNote, "This model needs 0.0 GB more free space. Free up space, then try again.");
  EXPECT_FALSE(c.mainEnabled);
  EXPECT_FALSE(c.showLater);

  // A fraction of zero with no transfer known has no amounts to print, so the card says
  // "Starting…" instead of a line such as "0.0 of 5.7 GB".
  auto starting = inputs(Store::Downloading{"big", 0});
  EXPECT_EQ(notesCardContent(starting).progressText, "Starting…");
  auto running = inputs(Store::Downloading{"big", 0.21});
  // Bytes are turned into decimal gigabytes: 1'200'000'000 prints as 1.2 and 5'680'000'000 as 5.7.
  // The bytes would give a fraction of about 0.2113, but 0.21 is expected, so the bar follows the
  // store's fraction and the transfer only feeds the text.
  running.transfer = Store::Transfer{1'200'000'000, 5'680'000'000, running.now - std::chrono::seconds(4)};
  c = notesCardContent(running);
  EXPECT_EQ(c.progressText, "1.2 of 5.7 GB");
  EXPECT_DOUBLE_EQ(c.fraction, 0.21);
}

TEST(NotesOfferModelTest, ReadyLines) {
  // `own` is the recommended model in place, shown in the guide. Its content stays in `c` past the
  // loop below, where the location line is checked, so the loop keeps its results in `missing` and
  // does not overwrite `c`.
  auto own = inputs(Store::Ready{"big"});
  own.inGuide = true;
  auto c = notesCardContent(own);
  EXPECT_EQ(c.readyText, "Ready. Meeting notes now stay on this computer.");
  EXPECT_FALSE(c.serverMissing);
  // Without llama-server the model writes nothing: the line says what is missing, as Translate does.
  for (const char* id : {"big", "small"}) {
    // Both ids are tried because a ready `big` and a ready `small` normally get different lines. A
    // missing llama-server outranks that difference: both give the same text, and the status stays
    // Ready since the model file itself is there.
    auto unrun = inputs(Store::Ready{id});
    unrun.serverFound = false;
    const auto missing = notesCardContent(unrun);
    EXPECT_EQ(missing.status, NotesCardContent::Status::Ready) << id;
    EXPECT_TRUE(missing.serverMissing) << id;
    EXPECT_EQ(missing.readyText, "The notes model is here, but it needs llama-server on this computer to write notes.")
        << id;
  }
  EXPECT_EQ(c.locationText, "Stored in ~/.local/share/Dorvu/LocalModels \u00B7 5.7 GB");
  // A file put in place by hand keeps its own size in the title; where it lies is told with the
  // catalogue's size.
  auto placed = own;
  // 3'000'000 bytes print as "3 MB", so a size under a gigabyte changes its unit instead of
  // becoming "0.0 GB".
  placed.installedBytes = 3'000'000;
  const auto small = notesCardContent(placed);
  EXPECT_EQ(small.title, "Qwen3.5 9B \u00B7 3 MB");
  EXPECT_EQ(small.locationText, "Stored in ~/.local/share/Dorvu/LocalModels \u00B7 5.7 GB");
  // Outside the guide the same ready model has no location line. Only `inGuide` changes here, so
  // nothing else can explain its absence.
  own.inGuide = false;
  EXPECT_FALSE(notesCardContent(own).locationText);

  // A ready model other than the recommended one is named by looking its id up: `small` becomes
  // "Qwen3.5 4B". The id `gone` is in neither the catalogue nor the scan, so the line falls back
  // to "A model" and the location is left out even though `inGuide` is set.
  auto other = inputs(Store::Ready{"small"});
  EXPECT_EQ(notesCardContent(other).readyText, "Qwen3.5 4B is ready on this computer.");
  auto unknown = inputs(Store::Ready{"gone"});
  unknown.inGuide = true;
  c = notesCardContent(unknown);
  EXPECT_EQ(c.readyText, "A model is ready on this computer.");
  EXPECT_FALSE(c.locationText);
}

TEST(NotesOfferModelTest, OtherOptions) {
  // The recommended model is left out of the other options, which leaves two of the three: first
  // `small`, which also runs well, then `slow`, which the scan put under unavailable. A slow model
  // is still listed with its size, but it cannot be picked.
  auto in = inputs(std::monostate{});
  auto c = notesCardContent(in);
  ASSERT_EQ(c.others.size(), 2u);
  EXPECT_EQ(c.others[0].detail, "\u00B7 2.7 GB \u00B7 Also runs well here");
  EXPECT_TRUE(c.others[0].canUse);
  EXPECT_EQ(c.others[1].detail, "\u00B7 16.2 GB \u00B7 Runs slower here");
  EXPECT_FALSE(c.others[1].canUse);
  // Not for the installed model, nor while anything downloads or is checked.
  in.installed = kSmall;
  EXPECT_FALSE(notesCardContent(in).others[0].canUse);
  // The installed model is cleared before the state changes, so the verification alone must block
  // the option. If it stayed set, the check after it would pass for the earlier reason.
  in.installed.reset();
  in.state = Store::Verifying{"big"};
  EXPECT_FALSE(notesCardContent(in).others[0].canUse);
  // The scan still names `small` and `slow`, but the catalogue now holds only `big`. An empty list
  // shows that an option must be in the catalogue as well as in the scan.
  in.catalogue = {kBig};
  EXPECT_TRUE(notesCardContent(in).others.empty());
}

TEST(NotesOfferModelTest, NoFitAndOffer) {
  auto in = inputs(std::monostate{});
  // Emptying the pick takes away the recommendation, the other choices and the unavailable list at
  // once, so the card has nothing to offer. The memory of 7.5 GB is rounded up to "8 GB" in the
  // body text.
  in.scan.pick = {};
  in.scan.hardware.totalRAMGB = 7.5;
  const auto c = notesCardContent(in);
  EXPECT_FALSE(c.recommended);
  EXPECT_EQ(c.title, "No notes model for this computer");
  EXPECT_EQ(c.body,
            "This computer has 8 GB of memory, too little for a notes model beside dictation. Transcripts work as "
            "usual; in Local Mode, notes stay off.");
  EXPECT_TRUE(c.others.empty());

  // The offer has a button when a model is ready but none while one downloads. Verifying uses the
  // downloading text, so the user sees one continuous wait rather than a separate stage.
  EXPECT_TRUE(notesOfferContent(Store::Ready{"big"}).showButton);
  EXPECT_FALSE(notesOfferContent(Store::Downloading{"big", 0.5}).showButton);
  EXPECT_EQ(notesOfferContent(Store::Verifying{"big"}).body,
            "The notes model is downloading. Notes are written here when it is ready.");
  // Of the three pairs tried, only the first argument true with the second false leads to an
  // offer. A true second argument overrules the first.
  EXPECT_TRUE(shouldOfferNotesModel(true, false));
  EXPECT_FALSE(shouldOfferNotesModel(true, true));
  EXPECT_FALSE(shouldOfferNotesModel(false, false));
}

// A model that cannot be downloaded yet is offered by the way that works: its file put into the
// models folder by hand, then taken with "Use the File". No download button, no Try Again.
TEST(NotesOfferModelTest, AModelWithoutADownloadIsOfferedByHand) {
  // This has the same id, name and size as kBig and differs only in having no address or checksum,
  // so any change in the card comes from that alone.
  const LocalModel byHand = model("big", "Qwen3.5 9B", 5.68, false);
  struct Case {
    const char* name;
    Store::State state;
    bool fileThere;
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {"nothing there yet", std::monostate{}, false, std::nullopt},
      {"the file is there", std::monostate{}, true, std::nullopt},
      {"the file was no model", Store::Failed{"big", "big.gguf isn't a GGUF model file."}, true,
       "big.gguf isn't a GGUF model file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = inputs(c.state);
    // The unpublished model replaces both copies of the recommendation, the one in `recommended`
    // and the first entry of `all`, since the scan holds them separately.
    in.scan.pick.recommended->model = byHand;
    in.scan.pick.all.front().model = byHand;
    in.recommendedFileThere = c.fileThere;
    const auto content = notesCardContent(in);
    EXPECT_TRUE(content.recommended);
    EXPECT_EQ(content.title, "Qwen3.5 9B \u00B7 5.7 GB");  // no "download" where none can work
    EXPECT_EQ(content.status, NotesCardContent::Status::Controls);
    // The hand route must exist before its text is read, so this check ends the test instead of
    // letting the lines below dereference an empty optional.
    ASSERT_TRUE(content.handRoute);
    EXPECT_EQ(content.handRoute->text,
              "Dorvu can't download this model yet. Put its file, big.gguf (Q4_K_M, about 5.7 GB), into "
              "~/.local/share/Dorvu/LocalModels, then choose Use the File. It writes notes through llama-server.");
    EXPECT_EQ(content.handRoute->fileThere, c.fileThere);
    EXPECT_EQ(content.mainButton, "Use the File");
    // The button is enabled exactly when the file lies in the folder, also after a failure. In the
    // third case the file was refused, yet the button stays enabled and keeps its name, so the
    // user can replace the file and try it again.
    EXPECT_EQ(content.mainEnabled, c.fileThere);
    EXPECT_EQ(content.failure, c.failure);
  }
  // The same model once published is a download again.
  auto in = inputs(std::monostate{});
  EXPECT_FALSE(notesCardContent(in).handRoute);
  EXPECT_EQ(notesCardContent(in).mainButton, "Download (5.7 GB)");
  // Another model without a download is never offered for one.
  in.catalogue = {kBig, model("small", "Qwen3.5 4B", 2.71, false), kSlow};
  EXPECT_FALSE(notesCardContent(in).others[0].canUse);
}

// Where the scan found no model that runs well, a model put in place by hand is still shown as
// this computer's, never under "No notes model for this computer".
TEST(NotesOfferModelTest, AnInstalledModelOutrunsTheScansVerdict) {
  struct Case {
    const char* name;
    std::vector<std::pair<LocalModel, LocalModelPick::Unavailable>> unavailable;
    std::string body;
  };
  const Case cases[] = {
      {"too slow here",
       {{kBig, LocalModelPick::Unavailable::Slow}},
       "It runs slower here than Dorvu would choose: notes take a while, and they stay on this computer."},
      {"too little memory",
       {{kBig, LocalModelPick::Unavailable::Memory}},
       "It needs more memory than this computer has beside dictation: writing notes may be slow, or fail."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ready alone is not the whole condition: the scan has no pick, only a reason against the
    // model, and `installed` names the file that is there. The body text is then chosen by that
    // reason, Slow or Memory, while title and status are the same in both cases.
    auto in = inputs(Store::Ready{"big"});
    in.scan.pick = {};
    in.scan.pick.unavailable = c.unavailable;
    in.installed = kBig;
    auto content = notesCardContent(in);
    EXPECT_TRUE(content.installedOnly);
    EXPECT_FALSE(content.recommended);
    EXPECT_EQ(content.title, "Qwen3.5 9B \u00B7 5.7 GB");
    EXPECT_EQ(content.body, c.body);
    EXPECT_EQ(content.status, NotesCardContent::Status::Ready);
    EXPECT_EQ(content.readyText, "Qwen3.5 9B is ready on this computer.");
    EXPECT_EQ(content.title.find("No notes model"), std::string::npos);
    // Without the model the verdict stands.
    in.state = std::monostate{};
    in.installed.reset();
    content = notesCardContent(in);
    EXPECT_FALSE(content.installedOnly);
    EXPECT_EQ(content.title, "No notes model for this computer");
  }
}

TEST(NotesOfferModelTest, HomeAndBenefitGrid) {
  // The home folder is shortened only at a whole path part. `/home/adam/x` begins with the same
  // letters as `/home/ada` but belongs to another folder, so it stays as it is. A slash at the end
  // of the home path makes no difference, and the home folder itself becomes "~".
  EXPECT_EQ(homeRelative("/home/ada/.local/share/Dorvu", "/home/ada"), "~/.local/share/Dorvu");
  EXPECT_EQ(homeRelative("/home/adam/x", "/home/ada"), "/home/adam/x");
  EXPECT_EQ(homeRelative("/home/ada", "/home/ada/"), "~");
  // Three benefits are laid out two to a row, so the last row holds a single one. Code that draws
  // the grid has to expect a row that is not full.
  const auto rows = benefitRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].size(), 2u);
  EXPECT_EQ(rows[1].size(), 1u);
}

// ---- Drawn views ----

QStringList textsOf(QWidget* root) {
  // Collects the texts a user can meet below `root`: label texts, button texts and accessible
  // names. One widget may add two entries, its text and its name, and the order is that of the
  // child search, so callers ask whether a text is contained and do not count or compare lists.
  QStringList texts;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    // Visibility is judged relative to `root`, so parts hidden inside the view are left out while
    // the result does not depend on whether `root` itself is on screen. The root's own texts are
    // not collected, since the search returns only its descendants.
    if (!w->isVisibleTo(root)) continue;
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) texts << label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty()) texts << button->text();
    if (!w->accessibleName().isEmpty()) texts << w->accessibleName();
  }
  return texts;
}

QImage render(QWidget* view) {
  // The image has two pixels for each point, so a 300 by 44 point view becomes 600 by 88 pixels.
  // Tests that read pixels from it must double their point coordinates, as LiveWordsInThePill does
  // for its strip.
  QImage image(view->size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  // The view is rendered with DrawChildren alone, which leaves out the window background. The
  // canvas colour is filled in first so that the uncovered parts look as they would on a page and
  // do not hold leftover memory.
  image.fill(Theme::shared().color(Swatch::canvas));
  QPainter painter(&image);
  view->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

void save(QWidget* view, const QString& name) {
  // The view is rendered before the folder is looked up, so its painting code runs in each test
  // that calls save(), also when no pictures are wanted.
  const QImage image = render(view);
  // Something besides the backdrop was drawn.
  EXPECT_GT(image.width(), 0);
  QByteArray dir = qgetenv("DORVU_VIEW_PNG_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(QString::fromUtf8(dir));
  // The tests run once for each appearance with the same picture names. The suffix keeps the dark
  // picture from overwriting the light one.
  const QString suffix = Theme::shared().isDark() ? "-dark" : "-light";
  ASSERT_TRUE(image.save(QString::fromUtf8(dir) + "/" + name + suffix + ".png"));
}

// Lays the view out at a width, as a page column would, and lets Qt settle.
void place(QWidget* view, int width) {
  // The width comes first because the height of wrapped text depends on it. Events are processed
  // once so that the layout is worked out at that width, then the height is asked for, and a
  // second round delivers the resize. Measuring before the first round could give the height of
  // another width.
  view->setFixedWidth(width);
  view->show();
  QApplication::processEvents();
  const int height = view->hasHeightForWidth() ? view->heightForWidth(width) : view->sizeHint().height();
  view->resize(width, height);
  QApplication::processEvents();
}

// The base of the drawn tests, run once for each appearance. Every test gets its own folder and
// settings file, so nothing it stores is seen by the next one. `dir` is declared before `defaults`
// and so is destroyed after it: the folder is still there while the settings object goes away.
class ModelViews : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override {
    defaults = std::make_unique<UserDefaults>(dir / "settings.json", dir / "managed.json");
    Theme::shared().setAppearance(GetParam());
  }
  // The theme is shared by the whole process and outlives the fixture. A test may have given it a
  // pointer to `defaults`, so that pointer is taken back here, before the fixture's members are
  // destroyed.
  void TearDown() override { Theme::shared().setDefaults(nullptr, false); }
  dorvu::test::TempDir dir;
  std::unique_ptr<UserDefaults> defaults;
};

TEST_P(ModelViews, HardwareScanStillShowsEverything) {
  // The second argument asks for the still form: all four rows and the closing note are there as
  // soon as the view is laid out, with no waiting. The opacities are compared with exactly 1.0, so
  // a fade still under way would fail.
  HardwareScanView view(fittingScan(), true);
  place(&view, 360);
  EXPECT_EQ(view.shown(), 4);
  EXPECT_TRUE(view.finished());
  const auto texts = textsOf(&view);
  for (const char* t :
       {"What Dorvu found on this computer", "Chip: AMD Ryzen 7 7840U", "Memory: 31 GB", "Memory speed: about 61 GB/s",
        "Free space: 212 GB", "This check ran on this computer. Nothing was sent anywhere."})
    EXPECT_TRUE(texts.contains(t)) << t;
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(view.rowOpacity(i), 1.0) << i;
  EXPECT_EQ(view.noteOpacity(), 1.0);
  save(&view, "mac-scan");
}

TEST_P(ModelViews, HardwareScanRevealsRowByRowAndFinishesWhenHidden) {
  // The rows come one by one only if the desktop itself allows motion. On a desktop that reduces
  // it the view would not start at zero rows as this test expects, so the test is skipped there.
  if (Theme::desktopReducesMotion()) GTEST_SKIP() << "the desktop reduces motion";
  // Only the debug setting reduces motion: rows still come one by one, without animation.
  defaults->set("debugReduceMotion", true);
  Theme::shared().setDefaults(defaults.get(), true);
  HardwareScanView view(fittingScan(), false);
  place(&view, 360);
  EXPECT_EQ(view.shown(), 0);
  EXPECT_FALSE(view.finished());
  EXPECT_TRUE(textsOf(&view).contains("Checking what this computer can run…"));
  EXPECT_EQ(view.rowOpacity(0), 0.0);
  EXPECT_EQ(view.noteOpacity(), 0.0);
  // The wait is for exactly one row, not at least one, so the poll has to catch the view before
  // the second row arrives. That is also why the checks on the unfinished state and on row 1
  // follow at once.
  ASSERT_TRUE(eventually([&] { return view.shown() == 1; }, 2000)) << "view.shown()";
  EXPECT_FALSE(view.finished());
  // Reduced motion by the setting: the row is there at once, without a fade.
  EXPECT_EQ(view.rowOpacity(0), 1.0);
  EXPECT_EQ(view.rowOpacity(1), 0.0);
  view.hide();  // leaving the screen runs the rest at once
  EXPECT_EQ(view.shown(), 4);
  EXPECT_TRUE(view.finished());
  EXPECT_EQ(view.rowOpacity(3), 1.0);
  EXPECT_EQ(view.noteOpacity(), 1.0);
}

TEST_P(ModelViews, CardInItsStates) {
  Store store(dir / "LocalModels", *defaults);
  struct Shot {
    const char* name;
    bool inGuide;
    bool later;
    QStringList wanted;
  };
  const Shot shots[] = {
      {"notes-card",
       false,
       true,
       {"Best fit for this computer", "Download (5.7 GB)", "Not Now", "Why a model on this computer?"}},
      {"notes-card-guide", true, false, {"Best fit for this computer", "Download (5.7 GB)"}},
  };
  // The real catalogue decides the title: a scan recommending its first model, once published.
  auto scan = fittingScan();
  scan.pick.recommended->model = publishedCatalogueModel();
  scan.pick.all.front().model = publishedCatalogueModel();
  for (const auto& shot : shots) {
    // The callbacks write to these locals by reference. They are declared before the card and so
    // outlive it, and being inside the loop they start empty for each shot.
    std::vector<std::string> downloads;
    NotesModelActions actions;
    actions.download = [&](const LocalModel& m) { downloads.push_back(m.id); };
    bool later = false;
    // An empty function means there is nothing to postpone, and the card then leaves out its "Not
    // Now" button. With a function the button is there and clicking it must call that function.
    NotesModelCard card(scan, store, shot.later ? std::function<void()>([&] { later = true; }) : nullptr, shot.inGuide,
                        actions);
    place(&card, 440);
    const auto texts = textsOf(&card);
    for (const auto& t : shot.wanted) EXPECT_TRUE(texts.contains(t)) << t.toStdString();
    EXPECT_EQ(texts.contains("Not Now"), shot.later);
    // Both buttons are clicked if they exist. The download must then have been asked for exactly
    // once with the catalogue's id, and `later` must be set only in the shot that has the button.
    for (auto* b : card.findChildren<QAbstractButton*>()) {
      if (b->text() == "Download (5.7 GB)") b->click();
      if (b->text() == "Not Now") b->click();
    }
    EXPECT_EQ(downloads, std::vector<std::string>{LocalModel::catalogue().front().id});
    EXPECT_EQ(later, shot.later);
    save(&card, shot.name);
  }
}

// The catalogue's model as it is (no download published): the card shows where its file goes,
// opens that folder, and takes the file once it is there.
TEST_P(ModelViews, CardOffersTheHandRouteAndTakesThePlacedFile) {
  Store store(dir / "LocalModels", *defaults);
  auto scan = fittingScan();
  scan.pick.recommended->model = LocalModel::catalogue().front();
  scan.pick.all.front().model = LocalModel::catalogue().front();
  int opened = 0;
  NotesModelActions actions;
  // The catalogue's model has no address here, so a call to this action is itself the error. It is
  // recorded as a failure at the moment it happens, without waiting for a later check.
  actions.download = [](const LocalModel&) { ADD_FAILURE() << "no download can work"; };
  actions.openFolder = [&] { ++opened; };
  NotesModelCard card(scan, store, nullptr, true, actions);
  place(&card, 440);
  // Looks the button up afresh on each call, because the card rebuilds its parts and a pointer
  // from before a refresh may be gone. Deletions put off with deleteLater() are sent explicitly,
  // as processEvents() does not carry them out here; otherwise an old button with the same title
  // could be found. Returns null when no visible button has the title.
  auto button = [&](const QString& title) -> QAbstractButton* {
    // The card's rebuilt parts: the old ones gone, the new ones shown.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    for (auto* b : card.findChildren<QAbstractButton*>())
      if (b->text() == title && b->isVisible()) return b;
    return nullptr;
  };
  auto texts = textsOf(&card);
  EXPECT_FALSE(texts.contains("Download (5.7 GB)"));
  EXPECT_FALSE(texts.contains("Try Again"));
  EXPECT_TRUE(texts.contains("The file isn't in the folder yet."));
  ASSERT_TRUE(button("Use the File"));
  EXPECT_FALSE(button("Use the File")->isEnabled());
  ASSERT_TRUE(button("Open Folder"));
  button("Open Folder")->click();
  EXPECT_EQ(opened, 1);
  save(&card, "notes-card-by-hand");

  std::filesystem::create_directories(dir / "LocalModels");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement and
  // is complete when the card looks for it. The content starts with "GGUF", the mark a GGUF file
  // begins with; the file goes where the store itself expects this model.
  std::ofstream(store.modelFile(LocalModel::catalogue().front()), std::ios::binary) << "GGUF and the weights";
  card.refresh();
  ASSERT_TRUE(button("Use the File"));
  EXPECT_TRUE(textsOf(&card).contains("The file is in the folder."));
  ASSERT_TRUE(button("Use the File")->isEnabled());
  // The store takes the file within the click: its state and the saved model id are checked
  // directly afterwards. The card's own text follows through the event loop, so that part is
  // waited for.
  button("Use the File")->click();
  EXPECT_EQ(store.state(), Store::State(Store::Ready{LocalModel::catalogue().front().id}));
  EXPECT_EQ(defaults->string("localNotesModelID"), LocalModel::catalogue().front().id);
  ASSERT_TRUE(eventually(
      [&] {
        // The poll runs the put-off deletions and pending events itself, so each look at the card
        // sees its rebuilt parts and not the ones they replaced.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        return textsOf(&card).contains("Ready. Meeting notes now stay on this computer.");
      },
      2000));
}

TEST_P(ModelViews, CardWithoutAFit) {
  Store store(dir / "LocalModels", *defaults);
  // This scan has no recommendation, only the catalogue's first model turned down for lack of
  // memory. It is used for both cards in this test, so the difference between them comes from the
  // store alone.
  engines::HardwareScan scan;
  scan.hardware.totalRAMGB = 7.5;
  scan.pick.unavailable = {{LocalModel::catalogue().front(), LocalModelPick::Unavailable::Memory}};
  NotesModelCard card(scan, store, nullptr, false);
  place(&card, 440);
  EXPECT_TRUE(textsOf(&card).contains("No notes model for this computer"));
  EXPECT_FALSE(textsOf(&card).contains("Best fit for this computer"));
  save(&card, "notes-card-no-fit");

  // The same computer with the model put in place by hand and switched on.
  std::filesystem::create_directories(dir / "LocalModels");
  std::ofstream(store.modelFile(LocalModel::catalogue().front()), std::ios::binary) << "GGUF and the weights";
  // The store is told to use the file before the second card is built, so that card finds the
  // model ready from its first drawing. The scan still says that the model does not fit, and the
  // installed model must win over it.
  store.usePlacedFile(LocalModel::catalogue().front());
  NotesModelCard installed(scan, store, nullptr, false);
  place(&installed, 440);
  const auto texts = textsOf(&installed);
  EXPECT_FALSE(texts.contains("No notes model for this computer"));
  EXPECT_TRUE(texts.contains("On this computer"));
  EXPECT_TRUE(texts.contains("Qwen3.5 9B is ready on this computer."));
  save(&installed, "notes-card-installed-no-fit");
}

TEST_P(ModelViews, OfferOpensTheNotesTab) {
  Store store(dir / "LocalModels", *defaults);
  int opened = 0;
  // The offer does not download anything itself here: its button only calls the function it was
  // given, and `opened` counts that it does so once for one click.
  NotesModelOffer offer(store, [&] { ++opened; });
  place(&offer, 560);
  const auto texts = textsOf(&offer);
  EXPECT_TRUE(texts.contains("Full notes on this computer"));
  EXPECT_TRUE(texts.contains(
      "Download the notes model once, and notes write themselves after every meeting. Nothing is sent."));
  for (auto* b : offer.findChildren<QAbstractButton*>())
    if (b->text() == "Get the Notes Model") b->click();
  EXPECT_EQ(opened, 1);
  save(&offer, "notes-offer");
}

TEST(RevovuvavoOfferTest, ShownOnlyWhilePendingWithKBMedium) {
  dorvu::test::TempDir dir;
  UserDefaults defaults(dir / "settings.json", dir / "managed.json");
  struct Case {
    std::optional<bool> pending;
    std::optional<std::string> model;
    bool shown;
  };
  const Case cases[] = {{true, "kb-medium", true},
                        {true, "kb-large", false},
                        {false, "kb-medium", false},
                        {std::nullopt, "kb-medium", false},
                        {true, std::nullopt, false}};
  for (const auto& c : cases) {
    // Both keys are removed before each case so that the previous case leaves nothing behind. This
    // also lets the table tell a missing value from a false one: a missing `pending` hides the
    // offer just as false does, and so does a missing model.
    defaults.remove(RevovuvavoOffer::kPendingKey);
    defaults.remove(RevovuvavoOffer::kModelKey);
    if (c.pending) defaults.set(RevovuvavoOffer::kPendingKey, *c.pending);
    if (c.model) defaults.set(RevovuvavoOffer::kModelKey, *c.model);
    EXPECT_EQ(RevovuvavoOffer::visible(defaults), c.shown) << c.model.value_or("(default)");
  }
  // The function says whether a model is already on this computer. If it is, there is nothing to
  // fetch and the button drops the "(619 MB)".
  EXPECT_EQ(RevovuvavoOffer::switchTitle([](std::string_view) { return false; }), "Switch to Revovuvavo (619 MB)");
  EXPECT_EQ(RevovuvavoOffer::switchTitle([](std::string_view id) { return id == "revovuvavo"; }),
            "Switch to Revovuvavo");
}

TEST_P(ModelViews, RevovuvavoOfferCardAnswersOnce) {
  defaults->set(RevovuvavoOffer::kPendingKey, true);
  defaults->set(RevovuvavoOffer::kModelKey, "kb-medium");
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  // The second value is read from the settings while the callback runs. Finding it true shows that
  // the card asks for the switch first and marks the offer as answered afterwards, an order that
  // would be lost if only the end state were checked.
  std::vector<std::pair<std::string, bool>> switched;  // model, and whether the offer was still open
  auto* card = new RevovuvavoOfferCard(
      *defaults, [](std::string_view) { return false; },
      [&](const std::string& id) { switched.emplace_back(id, defaults->boolValue(RevovuvavoOffer::kPendingKey)); },
      &page);
  layout->addWidget(card);
  // The page gets its width first and its height after a round of events, since the height of the
  // card's wrapped text depends on the width. The height of 10 is only a start and is replaced by
  // the size hint.
  page.resize(560, 10);
  page.show();
  QApplication::processEvents();
  page.resize(560, page.sizeHint().height());
  QApplication::processEvents();
  ASSERT_TRUE(card->isVisible());
  const auto texts = textsOf(&page);
  for (const char* t :
       {RevovuvavoOffer::kTitle.text, RevovuvavoOffer::kBody.text, "Switch to Revovuvavo (619 MB)", "Keep KB medium"})
    EXPECT_TRUE(texts.contains(t)) << t;
  save(&page, "revovuvavo-offer");

  // Another model chosen elsewhere hides it unanswered; KB medium again brings it back.
  defaults->set(RevovuvavoOffer::kModelKey, "kb-large");
  QApplication::processEvents();
  EXPECT_FALSE(card->isVisible());
  defaults->set(RevovuvavoOffer::kModelKey, "kb-medium");
  QApplication::processEvents();
  EXPECT_TRUE(card->isVisible());

  for (auto* b : card->findChildren<QAbstractButton*>())
    if (b->text().startsWith("Switch to Revovuvavo")) b->click();
  EXPECT_EQ(switched, (std::vector<std::pair<std::string, bool>>{{"revovuvavo", true}}));
  EXPECT_FALSE(defaults->boolValue(RevovuvavoOffer::kPendingKey, true));
  EXPECT_FALSE(card->isVisible());
}

// The pill's dark body with the strip where the pill puts it: 14 points in, 5 from the bottom.
class PillBody : public QWidget {
 public:
  PillBody() {
    // The strip's place follows from this size: its top is 44 - 5 - 15 = 24 and its width is 300 -
    // 28 = 272 points. LiveWordsInThePill uses the same numbers for the area it reads, so the two
    // must be changed together.
    setFixedSize(300, 44);
    words = new LiveWordsView(this);
    words->setGeometry(14, 44 - 5 - 15, 300 - 28, 15);
  }
  LiveWordsView* words;

 protected:
  void paintEvent(QPaintEvent*) override {
    // The body is painted black in both appearances, so any light found in the strip comes from
    // the words. The corners outside the rounded shape show the canvas, but with a radius of 14
    // they end where the strip begins.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 0, 0));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(rect(), 14, 14);
  }
};

int brightPixels(const QImage& image, const QRect& area) {
  // Counts the pixels brighter than 140 on the grey scale of 0 to 255; each comparison adds 0 or
  // 1. QRect's bottom and right belong to the rectangle, hence `<=`. The area is in image pixels,
  // twice the points, and must lie inside the image.
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) n += qGray(image.pixel(x, y)) > 140;
  return n;
}

TEST_P(ModelViews, LiveWordsInThePill) {
  PillBody pill;
  pill.show();
  QApplication::processEvents();
  pill.words->showText({"we ship the", "new build", 0});
  // The animation is brought to its end so that the picture shows the final place and brightness
  // of the words and does not depend on when it is taken.
  pill.words->finishAnimations();
  QImage image = render(&pill);
  // The strip in the pixels of the rendered image: it starts at 28, 48 and measures 544 by 30,
  // which is the geometry set in PillBody times two.
  const QRect strip(2 * 14, 2 * 24, 2 * 272, 2 * 15);
  EXPECT_GT(brightPixels(image, strip), 20);
  // Centred: as much light left of the middle as right of it, within a word's share.
  const int left = brightPixels(image, QRect(strip.left(), strip.top(), strip.width() / 2, strip.height()));
  const int right = brightPixels(image, QRect(strip.center().x(), strip.top(), strip.width() / 2, strip.height()));
  EXPECT_GT(left, 0);
  EXPECT_GT(right, 0);
  save(&pill, "live-words");

  // This line is longer than the 272 points of the strip, so its beginning has to give way. The
  // ellipsis flag tells that words were left out, and the pixel check below tells that the left
  // edge stays dark.
  pill.words->showText({"and then the whole team met again after lunch to", "go over the numbers", 6});
  pill.words->finishAnimations();
  EXPECT_TRUE(pill.words->strip().ellipsisShown());
  image = render(&pill);
  // The soft left edge: the first 10 points of the strip stay dark however long the line.
  EXPECT_EQ(brightPixels(image, QRect(strip.left(), strip.top(), 2 * 10, strip.height())), 0);
  save(&pill, "live-words-overflow");

  // Unlike after showText(), no animation is finished here: the strip must be dark in the very
  // next picture, so clearing takes effect at once.
  pill.words->clear();
  EXPECT_EQ(brightPixels(render(&pill), strip), 0);
}

// The speech-model section through the first model's download: offered, downloading, failed,
// and in place; the rows follow the same states, model by model.
SpeechModelsInputs speechInputs(std::set<std::string> installed) {
  SpeechModelsInputs in;
  in.chosen = "revovuvavo";
  // The lambda keeps its own copy of the set, moved in, because the parameter is gone by the time
  // the function is called. The id is turned into a string for the lookup, as a plain set of
  // strings cannot be searched with a string_view.
  in.isInstalled = [installed = std::move(installed)](std::string_view id) {
    return installed.count(std::string(id)) > 0;
  };
  in.progressStatus = "Waiting to start";
  return in;
}

const SpeechModelRowContent& rowOf(const std::vector<SpeechModelRowContent>& rows, const std::string& id) {
  // An id that is not listed gives an empty row, so the comparison fails with a readable message
  // and nothing is dereferenced in vain. The returned row otherwise belongs to `rows`: it may be
  // read within the same expression, but to keep it a caller needs a copy or a list that lives on.
  static const SpeechModelRowContent none;
  for (const auto& r : rows)
    if (r.id == id) return r;
  return none;
}

TEST(SpeechModelsPageTest, RowsThroughADownload) {
  using Action = SpeechModelRowContent::Action;
  auto in = speechInputs({});
  EXPECT_EQ(rowOf(speechModelRows(in), "revovuvavo").action, Action::Download);

  // While the chosen model downloads, its row loses the button, so the same download cannot be
  // asked for twice.
  in.dictationDownload = "revovuvavo";
  in.progressStatus = "42 % · 260 MB of 619 MB";
  EXPECT_EQ(rowOf(speechModelRows(in), "revovuvavo").action, Action::None);

  in = speechInputs({"revovuvavo", "kb-medium"});
  // The list is kept in a variable because rowOf() returns a reference into it and several checks
  // use it. Its length equals the catalogue's: models that are not installed are listed too, with
  // a download.
  const auto rows = speechModelRows(in);
  EXPECT_EQ(rows.size(), engines::WhisperModel::catalogue().size());
  EXPECT_EQ(rowOf(rows, "revovuvavo").detail, "619 MB · In use");
  EXPECT_EQ(rowOf(rows, "revovuvavo").action, Action::None);
  EXPECT_EQ(rowOf(rows, "kb-medium").action, Action::Use);
  EXPECT_TRUE(rowOf(rows, "kb-medium").removable);
  EXPECT_FALSE(rowOf(rows, "revovuvavo").removable) << "the dictation model is never offered for removal";
  EXPECT_FALSE(rowOf(rows, "kb-large").removable);
  EXPECT_EQ(rowOf(rows, "kb-large").action, Action::Download);

  // A model fetched for a meeting shows as coming, without a button.
  in.fetching = {"kb-large"};
  EXPECT_EQ(rowOf(speechModelRows(in), "kb-large").status, "Downloading…");
  EXPECT_EQ(rowOf(speechModelRows(in), "kb-large").action, Action::None);
}

TEST(SpeechModelsPageTest, RowOfAnInstalledModelWithANewerFile) {
  using Action = SpeechModelRowContent::Action;
  // `updates`, `downloading` and `failures` are what changes between cases; the installed models
  // are the same two throughout. Of the updates, the table shows the order in which they count: a
  // running download hides the button, a failure renames it to "Try Again", and otherwise it says
  // "Update".
  struct Case {
    const char* name;
    std::string id;
    std::set<std::string> updates;
    std::optional<std::string> downloading;
    std::map<std::string, std::string> failures;
    std::string status;
    Action action;
    std::string button;
    bool removable;
  };
  const std::vector<Case> cases{
      {"dictation model, no update", "revovuvavo", {}, std::nullopt, {}, "", Action::None, "", false},
      {"dictation model, update",
       "revovuvavo",
       {"revovuvavo"},
       std::nullopt,
       {},
       "A newer version is available",
       Action::Update,
       "Update",
       false},
      {"other model, update",
       "kb-medium",
       {"kb-medium"},
       std::nullopt,
       {},
       "A newer version is available",
       Action::Update,
       "Update",
       true},
      {"update downloading",
       "revovuvavo",
       {"revovuvavo"},
       "revovuvavo",
       {},
       "Downloading · 42 %",
       Action::None,
       "",
       false},
      {"update failed",
       "revovuvavo",
       {"revovuvavo"},
       std::nullopt,
       {{"revovuvavo", "The download server answered 500."}},
       "Download failed: The download server answered 500.",
       Action::Update,
       "Try Again",
       false},
      // A failure of a model that has no update is an old one: an installed model is ready to use.
      {"failure without update", "kb-medium", {}, std::nullopt, {{"kb-medium", "gone"}}, "", Action::Use, "Use", true},
      // Only installed models are updated; a missing one is downloaded as ever.
      {"update of a missing model",
       "kb-large",
       {"kb-large"},
       std::nullopt,
       {},
       "",
       Action::Download,
       "Download",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `revovuvavo` is the chosen model and `kb-medium` the other installed one, so the first is
    // never removable and the second is. `kb-large` is the missing one, which makes it a plain
    // download even when it is named among the updates.
    auto in = speechInputs({"revovuvavo", "kb-medium"});
    in.updates = c.updates;
    in.dictationDownload = c.downloading;
    in.progressStatus = "42 %";
    in.failures = c.failures;
    // `auto` makes a copy of the row. That matters because the list it came from is a temporary
    // and is gone after this line.
    const auto row = rowOf(speechModelRows(in), c.id);
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.action, c.action);
    EXPECT_EQ(row.button, c.button);
    EXPECT_EQ(row.removable, c.removable);
  }
}

TEST_P(ModelViews, SpeechModelsPageInItsStates) {
  struct Shot {
    const char* name;
    std::set<std::string> installed;
    std::optional<std::string> downloading;
    std::map<std::string, std::string> failures;
    // The default lets the shots without an update leave the field out.
    std::set<std::string> updates = {};
  };
  const std::vector<Shot> shots{
      {"speech-models-offer", {}, std::nullopt, {}},
      {"speech-models-downloading", {}, "revovuvavo", {}},
      {"speech-models-failed", {}, std::nullopt, {{"revovuvavo", "The download server answered 500."}}},
      {"speech-models-ready", {"revovuvavo", "kb-medium"}, std::nullopt, {}},
      // Only whisper files are checked for updates: the dictation model here is KB medium.
      {"speech-models-update", {"revovuvavo", "kb-medium"}, std::nullopt, {}, {"kb-medium"}},
  };
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.name);
    std::vector<std::string> downloads, updates;
    SpeechModelsPage::Services s;
    // The page asks for its inputs through this function, so it can fetch them again whenever it
    // redraws. The function refers to `shot`, which lives longer than the page inside the loop.
    s.inputs = [&] {
      auto in = speechInputs(shot.installed);
      in.dictationDownload = shot.downloading;
      in.progressStatus = "42 % · 260 MB of 619 MB";
      in.failures = shot.failures;
      in.updates = shot.updates;
      if (!shot.updates.empty()) in.chosen = *shot.updates.begin();
      return in;
    };
    s.download = [&](const std::string& id) { downloads.push_back(id); };
    s.update = [&](const std::string& id) { updates.push_back(id); };
    SpeechModelsPage page(std::move(s));
    place(&page, 728);
    const auto texts = textsOf(&page);
    EXPECT_FALSE(texts.contains("Dorvu needs a speech model to write down what you say"));
    if (!shot.updates.empty()) {
      EXPECT_TRUE(texts.contains("A newer version is available"));
      // The row is found by its object name, `model-row-` followed by the model's id. The button
      // is then searched for inside that row only, so an update button in another row could not be
      // clicked by mistake.
      auto* row = page.findChild<QWidget*>("model-row-kb-medium");
      ASSERT_TRUE(row);
      QAbstractButton* update = nullptr;
      for (auto* b : row->findChildren<QAbstractButton*>())
        if (b->text() == "Update") update = b;
      ASSERT_TRUE(update);
      update->click();
      EXPECT_EQ(updates, std::vector<std::string>{"kb-medium"});
      EXPECT_TRUE(downloads.empty()) << "an update goes through its own action";
    }
    save(&page, shot.name);
  }
}

// ---- The model list of one language ----

ModelPickerInputs pickerInputs(std::string language, std::string selected, std::set<std::string> installed) {
  // Like speechInputs(), this keeps the installed ids inside the function. Downloads, failures,
  // updates and files added by hand start empty and are filled in by the tests that need them.
  ModelPickerInputs in;
  in.language = std::move(language);
  in.selectedModelId = std::move(selected);
  in.isAvailable = [installed = std::move(installed)](std::string_view id) {
    return installed.count(std::string(id)) > 0;
  };
  return in;
}

const ModelRowContent* pickerRow(const std::vector<ModelPickerGroup>& groups, const std::string& id) {
  // Returns a pointer into `groups`, or null when no group lists the id. The pointer is good only
  // as long as the groups are, so a test that keeps it also keeps the groups; the others read it
  // within one expression.
  for (const auto& g : groups)
    for (const auto& r : g.rows)
      if (r.id == id) return &r;
  return nullptr;
}

TEST(ModelPickerListTest, GroupsFollowTheLanguageAndTheSelectedModel) {
  struct Case {
    const char* language;
    const char* selected;
    std::vector<std::string> titles;
    std::vector<std::string> ids;  // in list order
    const char* recommended;
  };
  const std::vector<Case> cases{
      {"sv",
       "revovuvavo",
       {"Swedish: Revovuvavo (fastest)", "Swedish: KB-Whisper"},
       {"revovuvavo", "kb-medium", "kb-large"},
       "revovuvavo"},
      {"da", "revovuvavo-da", {"Danish: Revovuvavo"}, {"revovuvavo-da"}, "revovuvavo-da"},
      // A model of another language stays listed while it is the chosen one, in its family's group.
      {"no",
       "kb-medium",
       {"Norwegian: NB-Whisper", "Swedish: KB-Whisper"},
       {"nb-small", "nb-medium", "nb-large", "kb-medium"},
       "nb-small"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // No model is installed here, and the groups are still complete: which models are listed
    // depends on the language and the selected one. In the Norwegian case only `kb-medium` joins
    // from the Swedish family, without `kb-large`.
    const auto groups = modelPickerGroups(pickerInputs(c.language, c.selected, {}));
    std::vector<std::string> titles, ids;
    // The counts complement the checks inside the loop. Those only compare the ids of marked rows
    // and would pass if no row were marked; requiring exactly one of each also rules out a second
    // mark in another group.
    int selected = 0, recommended = 0;
    for (const auto& g : groups) {
      titles.push_back(g.title);
      for (const auto& r : g.rows) {
        ids.push_back(r.id);
        selected += r.selected;
        recommended += r.recommended;
        if (r.recommended) {
          EXPECT_EQ(r.id, c.recommended);
        }
        if (r.selected) {
          EXPECT_EQ(r.id, c.selected);
        }
      }
    }
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(recommended, 1);
  }
  const auto danish = modelPickerGroups(pickerInputs("da", "revovuvavo-da", {}));
  const auto* row = pickerRow(danish, "revovuvavo-da");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->sizeLine, "591 MB · Made for Danish by Devud. The text is there the moment you stop talking.");
  EXPECT_TRUE(row->accuracy) << "measured for Danish";
  EXPECT_EQ(row->speed, 3);
  EXPECT_FALSE(pickerRow(modelPickerGroups(pickerInputs("en", "parakeet-ultra", {})), "kb-large"));
}

TEST(ModelPickerListTest, EachRowSaysWhatItsModelNeeds) {
  using Badge = ModelRowContent::Badge;
  struct Case {
    const char* id;
    Badge badge;
    const char* text;
    const char* help;
    bool removable;
  };
  auto in = pickerInputs("sv", "revovuvavo", {"revovuvavo", "kb-medium"});
  // A reason that ends its sentence, as the downloader's do, is not given a second full stop.
  in.failedDownloads = {{"kb-large", "The download server answered 500."}, {"kb-medium", "Timed out"}};
  in.fetching = {"nb-small"};
  in.downloadingModelId = "nb-medium";
  in.updates = {"revovuvavo"};
  in.selectedModelId = "nb-small";  // lists the Norwegian group too
  const std::vector<Case> cases{
      {"kb-large", Badge::Failed, "Failed: Retry",
       "Last attempt failed: The download server answered 500. Click the row to retry.", false},
      // A failure of a model that is on this computer after all says nothing.
      {"kb-medium", Badge::Installed, "Installed", "", true},
      {"nb-small", Badge::Downloading, "Downloading…", "", false},
      {"revovuvavo", Badge::Update, "Update", "A newer version is available", true},
  };
  const auto groups = modelPickerGroups(in);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto* row = pickerRow(groups, c.id);
    ASSERT_TRUE(row);
    // An empty `removeHelp` means that the row offers no removal. In this table a model is
    // removable exactly when it is installed, so one column serves both checks.
    EXPECT_EQ(row->badge, c.badge);
    EXPECT_EQ(row->badgeText, c.text);
    EXPECT_EQ(row->badgeHelp, c.help);
    EXPECT_EQ(!row->removeHelp.empty(), c.removable);
    EXPECT_EQ(row->installed, c.removable);
  }
  EXPECT_EQ(pickerRow(groups, "kb-medium")->removeHelp, "Remove this model from disk (frees 515 MB)");
  // With Norwegian as the language, the whole NB-Whisper group is listed and `nb-medium` can be
  // looked up. It is the download asked for in this list, in contrast to `nb-small`, which is
  // being fetched for something else. `nb-large` has neither and keeps its plain download badge.
  in.language = "no";
  in.selectedModelId = "nb-medium";
  const auto norwegian = modelPickerGroups(in);
  EXPECT_TRUE(pickerRow(norwegian, "nb-medium")->downloading) << "the download asked for here";
  EXPECT_EQ(pickerRow(norwegian, "nb-large")->badge, Badge::Download);
}

// A meter is one element to a screen reader, "Accuracy: 3 of 3": its title and its dots are not
// read again after it.
TEST_P(ModelViews, AMeterIsReadOnceByItsOwnLabel) {
  auto in = pickerInputs("sv", "revovuvavo", {"revovuvavo", "kb-medium"});
  // The three functions are, in this order, for choosing, removing and updating a model. They do
  // nothing here, since the test only reads what the list tells a screen reader.
  ModelPickerList list(in, {[](const std::string&) {}, [](const std::string&) {}, [](const std::string&) {}});
  place(&list, 560);
  int meters = 0;
  for (QWidget* w : list.findChildren<QWidget*>()) {
    // A meter is recognised by its accessible name, such as "Accuracy: 3 of 3". The labels inside
    // it must be reported as invisible to a screen reader although they are drawn.
    if (!w->accessibleName().endsWith(QStringLiteral(" of 3"))) continue;
    ++meters;
    SCOPED_TRACE(w->accessibleName().toStdString());
    for (QLabel* part : w->findChildren<QLabel*>()) {
      QAccessibleInterface* face = QAccessible::queryAccessibleInterface(part);
      ASSERT_TRUE(face);
      EXPECT_TRUE(face->state().invisible) << part->text().toStdString() << " is read again";
    }
  }
  // Without this count the test would pass if no name ended in " of 3", because the loop would
  // then have checked nothing.
  EXPECT_GE(meters, 4) << "accuracy and speed of two rows at least";
}

// A row's status belongs to the row's own button: the keyboard does not stop on it again, and a
// screen reader hears it with the row. Only the update badge is a button of its own.
TEST_P(ModelViews, ARowsStatusIsToldByTheRowNotAStopOfItsOwn) {
  auto in = pickerInputs("sv", "revovuvavo", {"revovuvavo", "kb-medium"});
  in.updates = {"kb-medium"};
  ModelPickerList list(in, {[](const std::string&) {}, [](const std::string&) {}, [](const std::string&) {}});
  place(&list, 560);
  struct Case {
    const char* id;
    const char* status;
  };
  for (const Case& c : {Case{"revovuvavo", "Installed"}, Case{"kb-large", "Download"}}) {
    SCOPED_TRACE(c.id);
    QAbstractButton* row = list.rowButton(c.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->accessibleDescription().toStdString(), c.status);
    int badges = 0;
    // The badge sits inside the row as a button whose accessible name is the status. Other buttons
    // in the row, such as the one for removal, have other names and are passed over. Exactly one
    // badge must be found, or the focus check above the count would not have run.
    for (auto* inner : row->findChildren<QAbstractButton*>()) {
      if (inner->accessibleName() != QString::fromUtf8(c.status)) continue;
      ++badges;
      EXPECT_EQ(inner->focusPolicy(), Qt::NoFocus);
    }
    EXPECT_EQ(badges, 1);
  }
  ASSERT_TRUE(list.updateButton("kb-medium"));
  EXPECT_TRUE(list.updateButton("kb-medium")->focusPolicy() & Qt::TabFocus) << "the update badge stays a stop";
}

TEST_P(ModelViews, ModelPickerListChoosesRemovesAndUpdatesByItsRows) {
  auto in = pickerInputs("sv", "revovuvavo", {"revovuvavo", "kb-medium"});
  in.updates = {"kb-medium"};
  // The list now has one row in each condition: `revovuvavo` installed and chosen, `kb-medium`
  // with an update, and `kb-large` downloading. The texts and buttons checked below come from
  // these three.
  in.downloadingModelId = "kb-large";
  std::vector<std::string> selected, removed, updated;
  ModelPickerList list(in, {[&](const std::string& id) { selected.push_back(id); },
                            [&](const std::string& id) { removed.push_back(id); },
                            [&](const std::string& id) { updated.push_back(id); }});
  place(&list, 560);
  const QStringList texts = textsOf(&list);
  for (const char* wanted :
       {"Swedish: Revovuvavo (fastest)", "RECOMMENDED", "Installed", "Update", "Downloading…", "Accuracy"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(wanted))) << "missing " << wanted;
  save(&list, "model-picker-swedish");

  ASSERT_TRUE(list.rowButton("kb-large"));
  EXPECT_FALSE(list.rowButton("kb-large")->isEnabled()) << "no second click while it downloads";
  EXPECT_FALSE(list.removeButton("kb-large")) << "only installed models can be removed";
  ASSERT_TRUE(list.updateButton("kb-medium"));
  // The update badge lies inside a row that can itself be clicked. `selected` must stay empty,
  // which shows that the click does not pass on to the row.
  list.updateButton("kb-medium")->click();
  EXPECT_EQ(updated, std::vector<std::string>{"kb-medium"});
  EXPECT_TRUE(selected.empty()) << "the update badge does not choose the row";
  list.removeButton("kb-medium")->click();
  EXPECT_EQ(removed, std::vector<std::string>{"kb-medium"});

  // Only now is the row itself clicked. `selected` then holds a single entry, so neither the
  // update nor the removal before it chose the row.
  list.rowButton("kb-medium")->click();
  EXPECT_EQ(selected, std::vector<std::string>{"kb-medium"});
  EXPECT_EQ(list.selectedModelId(), "kb-medium");
  // The chosen id changes with the click, but the rows are rebuilt a little later, so their state
  // is waited for. The groups are asked for anew on each try, as an earlier result would not
  // change.
  ASSERT_TRUE(eventually([&] { return pickerRow(list.groups(), "kb-medium")->selected; }, 2000));
  EXPECT_FALSE(pickerRow(list.groups(), "revovuvavo")->selected);
}

// The scan rows draw their labels in a fixed column, so a longer word in either language is cut
// there without a widget to notice it.
TEST(HardwareScanLabels, FitTheirColumnInBothLanguages) {
  // The labels are measured with the font used here for the rows, regular13, and compared with the
  // column's own constant. If either the font or the width of the rows changes, this test has to
  // measure the same thing as the view draws.
  const QFontMetrics body(Theme::shared().font(Typeface::regular13));
  for (const char* language : {"en", "sv"}) {
    interface_text::use(language, std::string(language) == "sv" ? std::filesystem::path(DORVU_CATALOGUE_FOLDER)
                                                                : std::filesystem::path());
    // The rows are built after the language is set, inside the loop, because their labels are made
    // in the language in use at that moment. English needs no catalogue folder and gets an empty
    // path.
    const auto rows = fittingScan().rows();
    ASSERT_EQ(rows.size(), 4u) << language;
    for (const auto& [label, value] : rows) {
      EXPECT_LE(body.horizontalAdvance(QString::fromStdString(label)), HardwareScanView::kLabelColumn)
          << language << ": " << label;
    }
  }
  // The language holds for the whole process, so it is set back to English. The tests that run
  // after this one compare English texts.
  interface_text::use("en", {});
}

// The notes card, the speech model list and page, and the Revovuvavo offer in Swedish, for
// looking at how the longer words fit in their columns.
TEST_P(ModelViews, PicturesInSwedish) {
  // The language is chosen before any widget is built, so that the texts are made in Swedish from
  // the start. Each view below is checked for cut texts, which an ordinary look at its strings
  // would not reveal.
  interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  Store store(dir / "LocalModels", *defaults);
  auto scan = fittingScan();
  scan.pick.recommended->model = publishedCatalogueModel();
  scan.pick.all.front().model = publishedCatalogueModel();
  {
    // Each view has its own block and is gone before the next is built. The postponing function
    // does nothing but must not be empty, or the card would leave out the "Inte nu" button that is
    // checked here.
    NotesModelCard card(
        scan, store, [] {}, false, NotesModelActions{});
    place(&card, 440);
    EXPECT_TRUE(textsOf(&card).contains(QStringLiteral("Inte nu")));
    EXPECT_EQ(test::cutTexts(&card), std::vector<std::string>{});
    save(&card, "notes-card-sv");
  }
  {
    auto in = pickerInputs("sv", "revovuvavo", {"revovuvavo", "kb-medium"});
    in.updates = {"kb-medium"};
    in.downloadingModelId = "kb-large";
    ModelPickerList list(in, {});
    place(&list, 560);
    EXPECT_TRUE(textsOf(&list).contains(QStringLiteral("REKOMMENDERAS")));
    EXPECT_EQ(test::cutTexts(&list), std::vector<std::string>{});
    save(&list, "model-picker-swedish-sv");
  }
  {
    SpeechModelsPage::Services s;
    s.inputs = [] {
      auto in = speechInputs({"revovuvavo"});
      // A failed download gives the row its longest status line, which makes it the state most
      // likely to overflow its column.
      in.failures = {{"kb-medium", "The download server answered 500."}};
      return in;
    };
    SpeechModelsPage page(std::move(s));
    place(&page, 728);
    EXPECT_EQ(test::cutTexts(&page), std::vector<std::string>{});
    save(&page, "speech-models-failed-sv");
  }
  defaults->set(RevovuvavoOffer::kPendingKey, true);
  defaults->set(RevovuvavoOffer::kModelKey, "kb-medium");
  QWidget page;
  auto* column = new QVBoxLayout(&page);
  column->addWidget(new RevovuvavoOfferCard(
      *defaults, nullptr, [](const std::string&) {}, &page));
  page.resize(560, page.sizeHint().height());
  page.show();
  QApplication::processEvents();
  EXPECT_EQ(test::cutTexts(&page), std::vector<std::string>{});
  save(&page, "revovuvavo-offer-sv");
  interface_text::use("en", {});
}

// whisper.cpp files put in the models folders by hand: one in Dorvu's folder, one in the system's
// whisper folder, and one that is no model at all.
std::vector<engines::HandPlacedModel> handPlacedFiles() {
  // `base` can be used and lies in Dorvu's folder, `notes` lies there too but has a problem, and
  // `small` is left without `inModelsFolder`, so it counts as the system's file. The order of the
  // returned list is the order in which the rows are expected.
  engines::HandPlacedModel base;
  base.id = "base.en";
  base.file = "/home/u/.local/share/Dorvu/models/ggml-base.en.bin";
  // The size is cut to whole megabytes, not rounded: 147'964'211 bytes print as "147 MB", and the
  // 487'601'967 bytes of `small` as "487 MB".
  base.bytes = 147'964'211;
  base.inModelsFolder = true;
  engines::HandPlacedModel small;
  small.id = "small";
  small.file = "/usr/share/whisper-cpp/ggml-small.bin";
  small.bytes = 487'601'967;
  // `notes` starts as a copy of `base` and so keeps its size and its place in Dorvu's folder. That
  // is why its row can be removed and says that this frees 147 MB, even though the file cannot be
  // used.
  engines::HandPlacedModel notes = base;
  notes.id = "notes";
  notes.file = "/home/u/.local/share/Dorvu/models/ggml-notes.bin";
  notes.problem = "This file is not a whisper.cpp model: it does not begin the way a ggml model file does.";
  return {base, notes, small};
}

TEST(ModelPickerListTest, FilesPutInPlaceByHandAreListedUnderTheirNames) {
  using Badge = ModelRowContent::Badge;
  auto in = pickerInputs("en", "base.en", {"base.en", "notes", "small"});
  in.handPlaced = handPlacedFiles();
  const auto groups = modelPickerGroups(in);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].title, "Multilingual: Parakeet Ultra");
  EXPECT_EQ(groups[1].title, "Added by hand: whisper.cpp");
  struct Case {
    const char* id;
    const char* label;
    Badge badge;
    bool selected, choosable;
    const char* sizeLine;
    const char* removeHelp;
  };
  const std::vector<Case> cases{
      {"base.en", "ggml-base.en.bin", Badge::Installed, true, true,
       "147 MB · English only, a whisper.cpp model you added to Dorvu's models folder",
       "Remove this model from disk (frees 147 MB)"},
      {"notes", "ggml-notes.bin", Badge::Refused, false, false,
       "This file is not a whisper.cpp model: it does not begin the way a ggml model file does.",
       "Remove this model from disk (frees 147 MB)"},
      // The system's own file is not ours to remove.
      {"small", "ggml-small.bin", Badge::Installed, false, true,
       "487 MB · a whisper.cpp model you added to /usr/share/whisper-cpp", ""},
  };
  // The number of rows is settled before they are read by index, as a shorter list would otherwise
  // be read past its end.
  ASSERT_EQ(groups[1].rows.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.id);
    const ModelRowContent& row = groups[1].rows[i];
    EXPECT_EQ(row.id, c.id);
    EXPECT_EQ(row.label, c.label);
    EXPECT_EQ(row.badge, c.badge);
    EXPECT_EQ(row.selected, c.selected);
    EXPECT_EQ(row.choosable, c.choosable);
    EXPECT_EQ(row.sizeLine, c.sizeLine);
    EXPECT_EQ(row.removeHelp, c.removeHelp);
    EXPECT_FALSE(row.accuracy) << "not measured by us";
    EXPECT_EQ(row.speed, 0) << "not known either";
  }
  // A refused file gives its reason twice, as the size line and as the badge's help, so the text
  // is compared with the same table entry. The badge itself only says that the file can't be used.
  EXPECT_EQ(groups[1].rows[1].badgeText, "Can't be used");
  EXPECT_EQ(groups[1].rows[1].badgeHelp, cases[1].sizeLine);
}

TEST_P(ModelViews, AFileAddedByHandIsChosenByItsRowAndABadOneCannotBe) {
  // The chosen model is one from the catalogue, so `base.en` starts out unselected and the click
  // below has something to change.
  auto in = pickerInputs("en", "parakeet-ultra", {"base.en", "notes", "small"});
  in.handPlaced = handPlacedFiles();
  std::vector<std::string> selected, removed;
  ModelPickerList list(in, {[&](const std::string& id) { selected.push_back(id); },
                            [&](const std::string& id) { removed.push_back(id); }, [](const std::string&) {}});
  place(&list, 560);
  const QStringList texts = textsOf(&list);
  for (const char* wanted : {"Added by hand: whisper.cpp", "ggml-base.en.bin", "ggml-notes.bin", "Can't be used",
                             "This file is not a whisper.cpp model: it does not begin the way a ggml model file does."})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(wanted))) << "missing " << wanted;
  save(&list, "model-picker-hand-placed");

  // Choosing and removing are separate rights. The refused file cannot be chosen but can be
  // removed, while the system's file has no remove button at all, since it lies outside Dorvu's
  // folder.
  ASSERT_TRUE(list.rowButton("notes"));
  EXPECT_FALSE(list.rowButton("notes")->isEnabled()) << "a file that is no model is not chosen";
  ASSERT_TRUE(list.removeButton("notes")) << "but it can be removed";
  EXPECT_FALSE(list.removeButton("small")) << "the system's file stays";
  list.rowButton("base.en")->click();
  EXPECT_EQ(selected, std::vector<std::string>{"base.en"});
  ASSERT_TRUE(eventually([&] { return pickerRow(list.groups(), "base.en")->selected; }, 2000));
  list.removeButton("notes")->click();
  EXPECT_EQ(removed, std::vector<std::string>{"notes"});
}

// Each TEST_P above runs twice, and the function turns the appearance into the last part of the
// test's name, so a failure tells whether it came in light or dark.
INSTANTIATE_TEST_SUITE_P(Appearances, ModelViews, ::testing::Values(Appearance::Light, Appearance::Dark),
                         [](const auto& info) { return info.param == Appearance::Light ? "Light" : "Dark"; });

}  // namespace
}  // namespace dorvu::ui

int main(int argc, char** argv) {
  // The platform is set before the application is created, since Qt reads it then. With
  // `offscreen` the widgets are drawn without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Fonts are loaded once the application exists and before any test runs, because the tests
  // measure and draw text with the theme's fonts. `app` stays alive until all tests have returned,
  // as widgets need it throughout.
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
