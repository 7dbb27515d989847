/*
 * Turns the app's pages, sheets, cards and panels into PNG pictures. The list at the end names the
 * scene functions; a scene fills a view from the shared world and hands it, directly or through a
 * helper, to Pass::shoot, which takes the snapshot, collects the view's texts, saves the image and
 * records the result. The world's settings, live-meeting state, translation switch and stored
 * transcripts carry over from scene to scene. So a scene that changes one of them either puts it
 * back or leaves it for a later scene that counts on it, and the order of the list matters.
 */
#include "ui/render/render_scenes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QDialog>
#include <QDir>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <fstream>
#include <set>

#include "ai/local_cleanup_engine.h"
#include "ai/setting_keys.h"
#include "dictionary/dictionary_store.h"
#include "meeting/commitment_index.h"
#include "meeting/example_meeting.h"
#include "meeting/last_time.h"
#include "meeting/notes_template.h"
#include "meeting/setting_keys.h"
#include "meeting/voice_profiles.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/setting_keys.h"
#include "storage/transcript_store.h"
#include "transcripts/setting_keys.h"
#include "ui/detail/transcript_detail.h"
#include "ui/detail/transcript_detail_view.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/main/main_window.h"
#include "ui/main/navigation.h"
#include "ui/meeting/meeting_record_controls.h"
#include "ui/meeting/meeting_panel.h"
#include "ui/meeting/meeting_prompt_card.h"
#include "ui/meeting/voice_namer.h"
#include "ui/meeting/voice_naming_controller.h"
#include "ui/notes/commitments_views.h"
#include "ui/notes/follow_up_sheet.h"
#include "ui/notes/last_time_card.h"
#include "ui/notes/mail_targets.h"
#include "ui/notes/template_editor.h"
#include "ui/projects/project_sheet.h"
#include "ui/projects/project_sheet_model.h"
#include "ui/detail/calendar_name_prompt.h"
#include "ui/engines/model_picker_list.h"
#include "ui/home/home_cards.h"
#include "ui/kit/links.h"
#include "ui/notes/notes_view.h"
#include "ui/render/render_compositions.h"
#include "ui/render/render_samples.h"
#include "ui/render/render_views.h"
#include "ui/render/render_world.h"
#include "ui/render/still_player.h"
#include "subtitles/subtitle_session.h"
#include "ui/setting_keys.h"
#include "ui/settings/every_transcript_setting.h"
#include "ui/settings/settings_kit.h"
#include "ui/subtitles/subtitles_page.h"
#include "ui/transcribe/meetings_calendar_view.h"
#include "ui/transcribe/search_results_view.h"
#include "ui/transcribe/setting_keys.h"
#include "ui/transcribe/transcribe_home_card.h"
#include "ui/transcribe/transcribe_page.h"
#include "ui/transcript/transcript_document.h"
#include "ui/transcript/transcript_pane_view.h"
#include "ui/transcript/transcript_text_view.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui::render {

namespace fs = std::filesystem;
using Kind = Transcript::Status::Kind;
using Speaker = Transcript::Speaker;

// An appearance other than Dark gets the word "light". The word is joined straight to a stem in
// shoot, so a stem has to end in its own hyphen: "voice-namer-" becomes "voice-namer-dark.png".
Pass::Pass(RenderWorld& w, Appearance a, fs::path folder, SnapshotOptions base, std::vector<Picture>& pictures)
    : world(w),
      appearance(a),
      word(a == Appearance::Dark ? "dark" : "light"),
      m_folder(std::move(folder)),
      m_base(std::move(base)),
      m_pictures(pictures) {}

namespace {

// Gathers the words a user can meet in a view: labels, buttons, placeholders, tooltips and
// accessibility texts. The root gives its tooltip and accessible texts but no label or button text
// of its own, because findChildren returns descendants alone. Repeated texts stay in the list as
// often as they occur.
std::vector<std::string> shownTexts(const QWidget& root) {
  std::vector<std::string> texts;
  // Most widgets have no tooltip or accessible name, so empty strings are dropped here once for
  // all the calls below.
  auto add = [&texts](const QString& t) {
    if (!t.isEmpty()) texts.push_back(t.toStdString());
  };
  add(root.toolTip());
  add(root.accessibleName());
  add(root.accessibleDescription());
  QList<QWidget*> widgets = root.findChildren<QWidget*>();
  for (const QWidget* w : widgets) {
    // Asks whether the widget would show if the root did, not whether it is on the screen now.
    // Parts hidden inside the view are passed over, and the answer does not depend on the root's
    // window being open.
    if (!w->isVisibleTo(&root)) continue;
    if (auto* label = qobject_cast<const QLabel*>(w)) add(label->text());
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) add(button->text());
    // For the three kinds of text field it is the placeholder that is taken, also when the field
    // has content; what is typed in a field is not collected.
    if (auto* field = qobject_cast<const QLineEdit*>(w)) add(field->placeholderText());
    if (auto* text = qobject_cast<const QTextEdit*>(w)) add(text->placeholderText());
    if (auto* text = qobject_cast<const QPlainTextEdit*>(w)) add(text->placeholderText());
    add(w->toolTip());
    add(w->accessibleName());
    add(w->accessibleDescription());
  }
  return texts;
}

}  // namespace

// Makes one picture and appends its record to the list whatever happens: a snapshot that gives no
// image, or a file that cannot be written, leaves a record with `written` false and not a gap.
// `prepare` is handed on to the snapshot for changes to the view that have to wait until then.
void Pass::shoot(const std::string& stem, QWidget& view, QSize size, std::function<void(QWidget&)> prepare) {
  SnapshotOptions options = m_base;
  options.size = size;
  options.prepare = std::move(prepare);
  Picture picture;
  picture.file = stem + word + ".png";
  // The callback holds the local `picture` by reference, so it may run only during the snapshot
  // call below, while that record still exists. The pass's own `inspect` is optional and is tested
  // before it is called.
  options.inspect = [this, &picture](const QWidget& shown) {
    picture.texts = shownTexts(shown);
    if (inspect) inspect(*this, picture.file, shown);
  };
  const QImage image = snapshot(view, options);
  // The image is measured in pixels, the record in the units a scene asks for: at a scale of 2, an
  // image of 2200 by 1520 is recorded as 1100 by 760. No image gives an invalid size.
  picture.size = image.isNull() ? QSize() : image.size() / options.scale;
  picture.blank = isBlank(image);
  // A null image is never passed to save. The save itself returns false when the file cannot be
  // made, for instance because the folder does not exist, and that becomes the value of `written`.
  picture.written = !image.isNull() && image.save(QString::fromStdString((m_folder / picture.file).string()), "PNG");
  m_pictures.push_back(std::move(picture));
}

namespace {

// ---- Scenes ----

void importedScenes(Pass& p) {
  RenderWorld& w = p.world;
  // The sample import may have given nothing; the scene then makes no pictures at all, and the
  // dereferences below rely on this test.
  if (!w.imported) return;
  showsCalendar(w, false);
  shootPage(p, "pane-imported-", {1100, 760}, {"", w.imported->id});
  shootDetail(p, "detail-imported-", *w.imported, {760, 560});
}

// A finished meeting in Danish, whose lines hold an abbreviation, a percent sign, a decimal comma
// and the letters æ, ø and å. Nothing is stored here; the scene that draws it saves it first.
Transcript danishMeeting() {
  Transcript t;
  t.title = "Budgetmøde";
  // A fixed moment and not the world's clock, so the date in the picture stays the same when the
  // clock is set differently.
  t.createdAt = Date::fromUnix(1794000000);
  t.source = TranscriptSource::meeting();
  t.duration = 36;
  t.language = "da";
  t.modelID = "revovuvavo-da";
  t.timing = TimingQuality::Exact;
  t.status = TranscriptStatus{Kind::Done};
  t.titleSource = TitleSource::Automatic;
  // Within this function the name hides the `said` declared with the samples. This one takes no
  // voice and needs a speaker.
  auto said = [](double a, double b, Speaker s, std::string text) {
    Transcript::Paragraph p;
    p.start = a;
    p.end = b;
    p.speaker = s;
    p.text = std::move(text);
    return p;
  };
  t.paragraphs = {said(0, 4, Speaker::You, "Mødet starter kl. halv ti på torsdag."),
                  said(5, 12, Speaker::Others, "Prisen stiger med 5% fra næste måned."),
                  said(13, 19, Speaker::You, "Omsætningen voksede til 3,2 millioner kroner i år."),
                  said(20, 26, Speaker::Others, "Åen løber gennem byen og ud i fjorden.")};
  return t;
}

// A view on the page background, `pad` from every edge, `width` wide in all.
std::unique_ptr<QWidget> padded(QWidget* view, int pad, int width) {
  // The frame owns the view: adding it to the layout makes it the frame's child, so callers pass a
  // plain `new` and keep just the returned pointer. The view gets the width less both pads, for
  // example 868 - 2 * 24 = 820.
  auto frame = std::make_unique<QWidget>();
  auto* column = new QVBoxLayout(frame.get());
  column->setContentsMargins(pad, pad, pad, pad);
  column->addWidget(view);
  // Only the width is fixed. The height is left to the content, and callers pair this with a
  // height of 0 when they shoot the frame.
  frame->setFixedWidth(width);
  return frame;
}

void danishModelsScene(Pass& p) {
  ModelPickerInputs in;
  in.selectedModelId = "revovuvavo-da";
  in.language = "da";
  // Which models count as available is answered by a fixed function, so the picture does not
  // depend on the models the machine happens to have.
  in.isAvailable = danishModelOnly;
  // The list needs its three actions, but a picture is never clicked, so they do nothing.
  ModelPickerList::Actions none{[](const std::string&) {}, [](const std::string&) {}, [](const std::string&) {}};
  auto frame = padded(new ModelPickerList(std::move(in), std::move(none)), 20, 560 + 40);
  p.shoot("models-danish-", *frame, {560 + 40, 0});
}

void voiceNamerScene(Pass& p) {
  RenderWorld& w = p.world;
  // The third voice, hence the 3 in "Speaker 3" below; the two numbers have to change together.
  // `at` throws if the sample meeting has fewer than three voices.
  const Transcript::Voice voice = w.projectMeeting.voices.at(2);
  // On the surface colour to its edges, as the sheet stands on it.
  Backdrop frame(Swatch::raised);
  auto* column = new QVBoxLayout(&frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new VoiceNamer(
      voice, i18nc("Meeting speaker name", "Speaker %1", 3), false, {"Nils Holm", "Ebba Strand"},
      [](const std::string&, bool) {}, [] {}, &frame));
  p.shoot("voice-namer-", frame, {});
}

// Draws the transcribe page as a list, as search results, as a search without hits and as a
// calendar. The setup in braces gives the search text first and the selected meeting second.
void transcribePageScenes(Pass& p) {
  RenderWorld& w = p.world;
  showsCalendar(w, false);
  shootPage(p, "pane-list-", {1100, 1000}, {"", w.teamsMeeting.id});
  shootPage(p, "pane-search-", {1100, 760}, {"avtal jurist", w.pastMeetings.at(1).id});
  shootPage(p, "pane-search-empty-", {1100, 500}, {"zzzz", w.pastMeetings.at(1).id});
  // Left on when the scene ends. A later scene that needs the list form has to ask for it, as
  // projectScenes does.
  showsCalendar(w, true);
  shootPage(p, "pane-calendar-", {1100, 760}, {"", w.pastMeetings.at(0).id});
}

// The services a project sheet works with, over the world's real library and settings. Filing a
// transcript and clearing the edit do nothing, and any folder counts as writable, so a sheet can
// name a folder that does not exist on this machine.
ProjectSheetServices sheetServices(RenderWorld& w) {
  ProjectSheetServices s{*w.projects};
  s.fileTranscript = [](const Uuid&, const Project&) {};
  s.defaults = w.defaults.get();
  s.clearEdit = [] {};
  s.canWrite = [](const fs::path&) { return true; };
  return s;
}

// A widget filled with one of the kit's colours, for the scenes that stand on a panel or a card.
void sidebarScenes(Pass& p) {
  // The rows from top to bottom. An item selected by a form below has to be in this list, since
  // the plate is placed by the row found for it.
  static constexpr SidebarItem kItems[] = {SidebarItem::Home,       SidebarItem::Transcribe,  SidebarItem::Subtitles,
                                           SidebarItem::Notes,      SidebarItem::History,     SidebarItem::Modes,
                                           SidebarItem::Dictionary, SidebarItem::VoiceActions};
  struct Form {
    const char* stem;
    bool compact;
    SidebarItem selected;
  };
  // The full sidebar and the narrow rail, both with the first row selected and then with the
  // second, so the plate is seen in two places in either form.
  for (const Form& f :
       {Form{"sidebar-full-", false, SidebarItem::Home}, Form{"sidebar-full-on-", false, SidebarItem::Transcribe},
        Form{"sidebar-rail-", true, SidebarItem::Home}, Form{"sidebar-rail-on-", true, SidebarItem::Transcribe}}) {
    Backdrop column(Swatch::sidebar);
    auto* rows = new QVBoxLayout(&column);
    // The narrower margin leaves a rail row 56 - 12 = 44 wide; a full row gets 212 - 16 = 196.
    rows->setContentsMargins(f.compact ? 6 : 8, 8, f.compact ? 6 : 8, 8);
    rows->setSpacing(2);
    // The plate behind the selected row, as the main window lays it under the rows.
    auto* plate = new FilledShape(Swatch::accent, 1, Radius::sidebarRow, &column);
    // Set by the loop when it meets the selected item. It would stay null for an item missing from
    // the list, and the callback below uses it without a test.
    SidebarRow* selected = nullptr;
    for (SidebarItem item : kItems) {
      auto* row = new SidebarRow(item);
      row->setCompact(f.compact);
      row->setSelected(item == f.selected);
      if (item == f.selected) selected = row;
      rows->addWidget(row);
    }
    // The plate is outside the layout and has to take the selected row's rectangle by hand. That
    // waits for the snapshot's prepare step, because rows just added to a layout have no final
    // places yet.
    p.shoot(f.stem, column, {f.compact ? 56 : 212, 0}, [plate, selected](QWidget&) {
      plate->setGeometry(selected->geometry());
      // Below its sibling rows, or the plate would cover the icon and the text of the row it
      // marks.
      plate->lower();
      plate->show();
    });
  }
}

// Draws the transcribe page with projects on it, then the project sheet in three states. The
// pictures that need the sample project are left out when it could not be made; the others do not
// depend on it.
void projectScenes(Pass& p) {
  RenderWorld& w = p.world;
  if (w.vallbro) {
    showsCalendar(w, true);
    shootPage(p, "projects-pane-", {1100, 600}, {"", w.projectMeeting.id, ProjectFilter{w.vallbro->id.str()}});
  }
  showsCalendar(w, false);
  shootPage(p, "projects-list-", {1100, 600}, {"", w.pastMeetings.at(0).id});
  showsCalendar(w, true);
  shootPage(p, "projects-calendar-", {1100, 760}, {"", w.pastMeetings.at(0).id});
  // Removes the choice made above instead of writing false, so pages that choose neither form,
  // such as the next one and those of the empty library, get the setting's default.
  w.defaults->remove(settings::kTranscribeShowsCalendar);
  // The first pass makes the empty project; the next finds the name taken and filters to an id
  // that no project has, which the page shows the same way.
  const auto empty = w.projects->create("Tomt", ProjectColour::Red);
  const std::string filter = empty ? empty->id.str() : Uuid::random().str();
  shootPage(p, "projects-empty-", {1100, 400}, {"", std::nullopt, ProjectFilter{filter}});

  // The sheet: a new project whose name is taken, shown without its folder section (the picture
  // is of the name check), then the one project with and without its folder.
  {
    // Starts from the fields that a new project's sheet gets in the program and changes three of
    // them, so whatever else the sheet shows follows the real content function.
    ProjectSheetModel::Fields fields = projectSheetContent(ProjectEdit::newProject(), sheetServices(w)).fields();
    fields.name = "vallbro";
    fields.colour = ProjectColour::Green;
    fields.showsExport = false;
    ProjectSheetModel model(
        std::move(fields), [](const std::string&, ProjectColour, const std::optional<std::string>&) {}, [] {},
        [](const fs::path&) { return true; });
    ProjectSheet sheet(std::move(model), {}, {}, w.dataFolder);
    p.shoot("projects-sheet-", sheet, {});
  }
  if (w.vallbro) {
    // A copy of the library's project. The folder set on it below is seen by the sheet alone and
    // is not written to the library.
    Project withFolder = *w.projects->project(w.vallbro->id);
    // A folder under the user's home, as one would pick it; it need not exist. The sheet is told
    // the same home, so it names the folder from there as it does for the user.
    const std::string home = QDir::homePath().toStdString();
    withFolder.exportFolder = home + "/Documents/Obsidian/Kunder/Vallbro";
    ProjectSheet sheet(projectSheetContent(ProjectEdit::rename(withFolder), sheetServices(w)), {}, {}, home);
    p.shoot("projects-export-", sheet, {});
    // The same project but for its folder, so the two pictures differ in the export part and
    // nothing else.
    Project without = withFolder;
    without.exportFolder.reset();
    ProjectSheet off(projectSheetContent(ProjectEdit::rename(without), sheetServices(w)), {}, {}, home);
    p.shoot("projects-export-off-", off, {});
  }
}

void commitmentsScene(Pass& p) {
  RenderWorld& w = p.world;
  // The index is brought up to date before the list reads it, because scenes may have added or
  // removed transcripts since it was last built.
  w.commitments->rebuild();
  // Every commitment of the index, the done one among them, under the list's header.
  Backdrop frame(Swatch::canvas);
  auto* column = new QVBoxLayout(&frame);
  column->setContentsMargins(24, 24, 24, 24);
  column->addWidget(commitmentsList(*w.commitments, *w.projects, w.pageLocale(), &frame));
  // Takes up any spare height, so the list keeps to the top instead of being spread over the
  // frame.
  column->addStretch(1);
  p.shoot("commitments-", frame, {640, 0});
}

// Draws the cards of the home page: the hero row in two languages, the transcribe card over an
// empty and over a filled library, and the phone card in two widths.
void homeScenes(Pass& p) {
  RenderWorld& w = p.world;
  {
    // A settings suite of the scenes' own, so that the chip reads the language given here.
    const fs::path suite = w.dataFolder / ("app.dorvu.render-" + Uuid::random().str() + ".json");
    UserDefaults hero(suite, w.dataFolder / "managed.json");
    // Both languages use the one suite. The row is built after the language is put, so it finds
    // the new value when it is made.
    for (const char* language : {"sv", "uk"}) {
      hero.put(settings::kWhisperLanguage, std::string(language));
      auto frame = padded(homeHeroRow(hero), 24, 868);
      p.shoot(std::string("home-hero-") + language + "-", *frame, {868, 0});
    }
    // With an error code the removal does not throw, for instance when the file was never written.
    // The outcome is not looked at.
    std::error_code ec;
    fs::remove(suite, ec);
  }

  // One queue object serves as both the shared owner and the reference the card asks for, so the
  // two cannot disagree.
  auto queue = std::make_shared<IdleQueue>();
  auto empty = storeIn(w, "empty");
  for (auto [stem, store] : {std::pair{"home-card-new-", empty.get()}, {"home-card-", w.store.get()}}) {
    // Over the empty library the card would draw nothing while all is idle; the picture is of its
    // face before anything is listed, as it shows while a first meeting gets under way.
    const bool newLibrary = store == empty.get();
    TranscribeHomeCard::Deps deps{queue,
                                  *w.nav,
                                  *store,
                                  *queue,
                                  [&w, newLibrary] { return !newLibrary && w.live.phase == LiveMeeting::Phase::Idle; },
                                  renderCalendar(w),
                                  [&w] { return w.clock; },
                                  {}};
    // The card is destroyed with its frame at the end of each round, ahead of the empty store it
    // reads, which lives until the function returns.
    auto frame = padded(new TranscribeHomeCard(deps), 24, 820);
    p.shoot(stem, *frame, {820, 0});
  }
  // Lets the store finish its pending work before it is destroyed at the end of this scene.
  empty->drained().wait();

  // The card reads whether it was closed from a suite of its own, where it never was.
  UserDefaults phone(w.dataFolder / ("dorvu-render-" + Uuid::random().str() + ".json"), w.dataFolder / "managed.json");
  for (auto [word, width] : {std::pair{"wide", 820}, {"narrow", 868}}) {
    if (phone.get(settings::kIPhoneHomeCardDismissed)) continue;
    auto frame = padded(new PhoneHomeCard(
                            Links::phoneApp, [] {}, [] {}),
                        24, width);
    p.shoot(std::string("home-iphone-") + word + "-", *frame, {width, 0});
  }
}

// A store of its own in the data folder, with the run's key.
void emptyLibraryScenes(Pass& p) {
  // Draws what a new user meets: a library with nothing in it, the same with the example meeting
  // installed, and the subtitles page before any film is opened.
  RenderWorld& w = p.world;
  auto empty = storeIn(w, "empty");
  PageSetup none;
  none.store = empty.get();
  shootPage(p, "pane-empty-", {1100, 760}, none);

  // The example meeting alone in a library, as a new user sees it once it is installed. The
  // installation notes itself in a suite of the pass's own: the next pass's empty library still
  // offers the example.
  auto example = storeIn(w, "example-" + p.word);
  // The random file name gives a suite in which the installation has not been noted yet, so the
  // example can be installed in every pass.
  UserDefaults suite(w.dataFolder / ("dorvu-render-" + Uuid::random().str() + ".json"), w.dataFolder / "managed.json");
  // Gives the installed meeting, or nothing when the installation fails; the picture is then left
  // out and the scene goes on.
  if (auto t =
          meeting::ExampleMeeting::install(*example, suite, meeting::applicationResourceFolder(), *w.log, w.clock)) {
    PageSetup shown;
    shown.store = example.get();
    shown.selection = t->id;
    shootPage(p, "pane-example-", {1280, 820}, shown);
  }

  {
    // The session outlives the page, which leaves it as it goes.
    dorvu::subtitles::SubtitleSession session({[](const std::string&) { return nullptr; },
                                               [] { return std::string("sv"); },
                                               [](const std::string&, const std::string&) {}});
    // Declared after the session and so destroyed before it. In the opposite order the page would
    // outlive the session it has to leave.
    Held held;
    // The example film is offered; nothing is clicked in a picture, so nothing is copied.
    held.view = std::make_unique<subtitles::SubtitlesPane>(subtitles::SubtitlesPane::Services{
        *empty, session, w.defaults.get(), [] { return std::optional<fs::path>(); }, {}, {}, w.appLocale()});
    p.shoot("subtitles-empty-", *held.view, {1100, 760});
  }
  // Both stores are local to this function, so their pending work has to end here, before they go.
  empty->drained().wait();
  example->drained().wait();
  // Delivers what is already posted to the main thread while the two stores still exist.
  QApplication::processEvents();
}

// Draws a cancelled meeting with sound left on disk, then the card about the previous meeting in
// its two places, then a meeting's notes. The first part restores what it changes, because the
// second reads the same store.
void keptSoundAndLastTime(Pass& p) {
  RenderWorld& w = p.world;
  {
    // A cancelled meeting whose sound is still on disk while the setting says to keep none: the
    // screen offers to delete it. Made for this picture and gone after it.
    Transcript cancelled;
    cancelled.title = "Styrgrupp Vallbro";
    cancelled.createdAt = w.clock;
    cancelled.source = TranscriptSource::meeting();
    cancelled.duration = 1260;
    cancelled.language = "sv";
    cancelled.modelID = "revovuvavo";
    cancelled.timing = TimingQuality::Exact;
    cancelled.status = TranscriptStatus{TranscriptStatus::Kind::Cancelled};
    cancelled.paragraphs = w.sampleParagraphs;
    w.store->save(cancelled);
    std::error_code ec;
    // A meeting's files lie in a folder named by its id under the store's root. The folder is made
    // here in case saving did not make it.
    const fs::path folder = w.store->root() / cancelled.id.str();
    fs::create_directories(folder, ec);
    // Zero bytes without a WAV header: a file of some size that is present but cannot be played.
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // picture is taken.
    std::ofstream(folder / "others.wav", std::ios::binary) << std::string(4096, '\0');
    // Keeps apart a value that was stored and one that is merely the default. With the default
    // alone there is nothing to keep, and the setting is removed again below instead of being
    // written.
    const std::optional<std::string> keep = w.defaults->contains(settings::kTranscriptKeepAudio)
                                                ? std::optional(w.defaults->get(settings::kTranscriptKeepAudio))
                                                : std::nullopt;
    w.defaults->put(settings::kTranscriptKeepAudio, std::string("never"));
    shootDetail(p, "kept-sound-", cancelled, {760, 420});
    if (keep) w.defaults->put(settings::kTranscriptKeepAudio, *keep);
    else w.defaults->remove(settings::kTranscriptKeepAudio);
    // Must come before the lookup further down, which goes through all the store's transcripts and
    // should not meet this one.
    w.store->remove(cancelled.id);
  }

  setRecording(w, w.recordingWeekly.id, 95);
  shootDetail(p, "lasttime-recording-", w.recordingWeekly, {760, 560});
  setIdle(w);

  std::set<Uuid> projectIDs;
  for (const auto& project : w.projects->projects(w.recordingWeekly.id)) projectIDs.insert(project.id);
  // The series key comes from the calendar event and is absent for a meeting without one; the
  // title and the projects are passed in either case. The meeting's own start and id go along too,
  // since it is itself among the store's transcripts.
  const auto last = meeting::LastTime::previous(
      w.recordingWeekly.event ? w.recordingWeekly.event->seriesKey : std::nullopt, w.recordingWeekly.title, projectIDs,
      w.recordingWeekly.createdAt, w.recordingWeekly.id, w.store->transcripts(), *w.projects, std::string("Jonas"));
  // Without an earlier meeting there is no card to show, and the popover's picture is left out.
  if (last) {
    // As its popover shows it: padded on the surface colour, with no close button of its own.
    Backdrop frame(Swatch::raised);
    auto* column = new QVBoxLayout(&frame);
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(new LastTimeCard(
        *last, [] {}, {}, 3, &frame));
    p.shoot("lasttime-popover-", frame, {340, 0});
  }
  TranscriptDetail::Inputs in;
  in.previewPane = detail::Pane::Summary;
  shootDetail(p, "commitments-notes-", w.englishNotes, {760, 520}, in);
}

// Draws the project suggestions, a jump to a search hit, a finished meeting and a transcribed file
// with a local summary. The word in each pair becomes part of the file name, as in
// "projects-suggest-series-dark.png".
void suggestionScenes(Pass& p) {
  RenderWorld& w = p.world;
  for (auto [word, title] : {std::pair{"series", "AI&Automation weekly"},
                             {"filed", "Ekonomimöte vecka 43"},
                             {"company", "Uppföljning"},
                             {"title", "Avstämning Region Norrbotten med ett långt namn"}}) {
    const Transcript* t = titled(w, title);
    // The meetings are found by their exact titles. One that the world does not have is passed
    // over, and its picture is missing.
    if (!t) continue;
    TranscriptDetail::Inputs in;
    in.previewPane = detail::Pane::Transcript;
    shootDetail(p, std::string("projects-suggest-") + word + "-", *t, {760, 300}, in);
  }

  // A copy with the id of the stored meeting but other paragraphs. It is not saved, so the stored
  // meeting keeps its own text.
  Transcript agenda = w.teamsMeeting;
  agenda.paragraphs.clear();
  for (int i = 0; i < 8; ++i) agenda.paragraphs.push_back(agendaParagraph(i));
  TranscriptDetail::Inputs jump;
  // Aims at the seventh of the eight paragraphs, far enough down that the view has to move to show
  // it. The search word "avtal" is the beginning of the "avtalet" in the text.
  jump.jump = detail::SearchJump{Uuid::random(), agenda.id, "avtal", agenda.paragraphs[6].id, false};
  shootCopy(p, "detail-jump-", agenda, {760, 520}, jump);

  shootDetail(p, "detail-done-", w.teamsMeeting, {760, 620});

  Transcript file;
  file.title = "Kundsamtal.m4a";
  file.createdAt = w.clock;
  file.source.file = TranscriptSource::File{"/tmp/Kundsamtal.m4a", std::nullopt, false};
  file.duration = 42;
  file.language = "sv";
  file.modelID = "revovuvavo";
  file.timing = TimingQuality::Exact;
  file.status = TranscriptStatus{Kind::Done};
  file.titleSource = TitleSource::Automatic;
  file.paragraphs = w.sampleParagraphs;
  file.localSummary =
      LocalSummary{"Leveransen till Göteborg och lanseringsdatumet",
                   {"Leveransen till Göteborg är klar på fredag.", "Leverantörens pris är ännu inte bekräftat.",
                    "Lanseringen flyttas till den 22 november."},
                   "sv",
                   w.clock};
  w.store->save(file);
  // Stays set after this scene. notesDetailScenes takes its first picture, the offer of a local
  // summary, without setting it, and removes it later.
  w.defaults->put(settings::kDebugLocalCleanupAvailability, "available");
  shootDetail(p, "detail-local-summary-", file, {760, 620});
}

// The first picture relies on the availability left by suggestionScenes. The setting is then
// changed for the second and removed before the customer call is drawn.
void notesDetailScenes(Pass& p) {
  RenderWorld& w = p.world;
  TranscriptDetail::Inputs summary;
  summary.previewPane = detail::Pane::Summary;
  shootDetail(p, "detail-local-offer-", w.teamsMeeting, {760, 620}, summary);
  w.defaults->put(settings::kDebugLocalCleanupAvailability, "appleIntelligenceOff");
  shootDetail(p, "detail-local-unavailable-", w.teamsMeeting, {760, 620}, summary);
  w.defaults->remove(settings::kDebugLocalCleanupAvailability);
  // No pane is asked for here, so the view opens the one it chooses itself for a meeting with
  // notes.
  shootDetail(p, "detail-notes-", w.customerCall, {760, 760});
  shootDetail(p, "detail-notes-narrow-", w.customerCall, {600, 400});
  TranscriptDetail::Inputs transcript;
  transcript.previewPane = detail::Pane::Transcript;
  shootDetail(p, "detail-notes-transcript-", w.customerCall, {760, 560}, transcript);
}

// Draws meetings around a recording: one without a summary, one being recorded, a translated one
// live and finished, and one with the user's own notes.
void recordingDetailScenes(Pass& p) {
  RenderWorld& w = p.world;
  TranscriptDetail::Inputs transcript;
  transcript.previewPane = detail::Pane::Transcript;
  TranscriptDetail::Inputs summary;
  summary.previewPane = detail::Pane::Summary;
  shootDetail(p, "detail-no-summary-", w.teamsMeeting, {760, 420}, summary);
  // 754 seconds are 12 minutes and 34 seconds, so every digit of the running time differs.
  setRecording(w, w.recordingTeams.id, 754);
  shootDetail(p, "detail-recording-", w.recordingTeams, {760, 520});

  // A Norwegian meeting followed in English, live and then finished; each pass stores its own two.
  w.translates = true;
  // Kept in a variable because the finished meeting is made from it: the paragraph ids have to be
  // the same for the stored translation to be found again.
  const Transcript live = norwegianLiveMeeting(w.clock);
  w.store->save(live);
  setRecording(w, live.id, 1312);
  shootDetail(p, "detail-translated-live-", live, {760, 520});
  // The recording ends before the finished form is drawn, so no meeting counts as being recorded
  // in that picture.
  setIdle(w);
  // Kept in the world and not just here, because documentScenes draws this meeting again.
  w.norwegianDone = norwegianDoneMeeting(live, w.clock);
  w.store->save(*w.norwegianDone);
  shootDetail(p, "detail-translated-done-", *w.norwegianDone, {760, 520}, transcript);
  w.translates = false;

  // This recording is not ended by the scene. panelScenes uses a running one as it is and starts
  // its own if there is none.
  setRecording(w, w.recordingTeams.id, 754);
  shootCopy(p, "detail-own-notes-", w.teamsMeetingWithNotes, {760, 900});
  shootDetail(p, "doc-voices-", w.projectMeeting, {760, 560}, transcript);
}

// Selects the transcript text from the middle of entry `from` to the middle of entry `to`;
// nothing when the document has too few entries.
std::function<void(QWidget&)> selecting(size_t from, size_t to) {
  // Gives a prepare step for shoot. It holds the two numbers by value, so it can be kept and run
  // after this function has returned.
  return [from, to](QWidget& view) {
    // The cast is not checked: the step may be given only with pictures whose view is a
    // TranscriptDetailView.
    auto* pane = static_cast<TranscriptDetailView&>(view).transcriptPane();
    if (!pane || !pane->textView()) return;
    TranscriptTextView* text = pane->textView();
    // The text is laid out to its end first, because the selection may reach entries that have not
    // been laid out so far.
    text->layoutAll();
    const auto& entries = text->document().entries;
    // Testing the later entry is enough as long as `from` is not greater than `to`; with fewer
    // entries the picture is taken without a selection.
    if (to >= entries.size()) return;
    // Whole numbers, rounded down: a text at 40 with a length of 21 has its middle at 50.
    const auto middle = [](const TextRange& r) { return r.location + r.length / 2; };
    const int start = middle(entries[from].text);
    // A range is a start and a length, not two ends: middles at 50 and 130 become {50, 80}.
    text->setSelectedRange({start, middle(entries[to].text) - start});
  };
}

void documentScenes(Pass& p) {
  RenderWorld& w = p.world;
  TranscriptDetail::Inputs transcript;
  transcript.previewPane = detail::Pane::Transcript;
  shootDetail(p, "doc-selection-", w.projectMeeting, {760, 560}, transcript, selecting(1, 3));
  shootCopy(p, "doc-own-notes-", w.teamsMeetingWithNotes, {760, 700}, transcript);
  // Set by recordingDetailScenes. If that scene has not run, this picture is left out and the rest
  // are still made.
  if (w.norwegianDone) {
    w.translates = true;
    shootCopy(p, "doc-translated-narrow-", *w.norwegianDone, {520, 600}, transcript, selecting(0, 2));
    w.translates = false;
  }
  // Guards the `front` call below, which has no meaning for a meeting without paragraphs.
  if (!w.teamsMeeting.paragraphs.empty()) {
    TranscriptDetail::Inputs fix;
    fix.previewFix = PendingFix{w.teamsMeeting.paragraphs.front().id, {"veckomötet", "veckomötet-ledningen"}, 0, false};
    shootDetail(p, "detail-fix-", w.teamsMeeting, {760, 420}, fix);
  }
}

// Draws the notes while a new draft is on its way, the follow-up mail, and the template editor
// with an own and with a built-in template selected. The sample customer call must have a summary,
// and that summary a follow-up, since neither is tested here.
void notesScenes(Pass& p) {
  RenderWorld& w = p.world;
  {
    const TranscriptSummary& notes = w.customerCall.summaries.front();
    TranscriptNotesInputs in;
    in.summary = notes;
    in.paragraphs = w.customerCall.paragraphs;
    in.firstName = w.defaults->get(settings::kUserFirstName);
    in.drafting = true;
    in.hasFollowUpAction = true;
    ProjectLibrary* library = w.projects.get();
    // A commitment counts as done when the library has a date for its key; the date itself is not
    // needed here.
    in.isDone = [library](const std::string& key) { return library->doneDate(key).has_value(); };
    TranscriptNotesView::Actions actions;
    actions.onSeek = [](double) {};
    actions.onCopy = [] {};
    actions.onFollowUp = [] {};
    actions.setDone = [](const std::string&, bool) {};
    // The label function carries its own copy of the meeting and so does not depend on how long
    // another one lives.
    const Transcript shown = w.customerCall;
    actions.speakerLabel = [shown](const Transcript::Paragraph& paragraph) {
      return localizedSpeakerLabel(shown, paragraph);
    };
    auto frame = padded(new TranscriptNotesView(std::move(in), std::move(actions)), 20, 760 + 40);
    p.shoot("notes-drafting-", *frame, {760 + 40, 0});
  }
  // Fixed answers in place of the desktop's: one installed mail program, which is also the
  // default, and no project. The two functions that open something report false and start nothing.
  MailPorts ports;
  ports.mailtoHandlers = [] { return std::vector<MailPorts::InstalledApp>{{"thunderbird.desktop", "Thunderbird"}}; };
  ports.defaultMailApp = [] { return std::optional<std::string>("thunderbird.desktop"); };
  ports.firstProject = [](const Uuid&) { return std::optional<Uuid>(); };
  ports.openWithApp = [](const std::string&, const std::string&) { return false; };
  ports.openInBrowser = [](const std::string&) { return false; };
  MailTargets targets(*w.defaults, ports);
  const TranscriptSummary& notes = w.customerCall.summaries.front();
  FollowUpSheet::Inputs in;
  in.email = *notes.followUp;
  // The sheet gets a pointer, so the targets are declared before it and outlive it.
  in.targets = &targets;
  in.onSave = [](const std::string&) {};
  in.onDraftAgain = [] {};
  in.onClose = [] {};
  in.copyText = [](const std::string&) {};
  FollowUpSheet sheet(in);
  p.shoot("follow-up-", sheet, {});

  // Selected anew in each pass, because the last part of this scene selects a built-in template in
  // the same suite.
  w.templates->setSelectedID(w.templateID);
  w.templates->storeSelection();
  {
    NotesTemplatesView editor(*w.templates, "sv", [] {});
    p.shoot("templates-mine-", editor, {});
  }
  {
    // A second store on the suite, as a later start reads it: the same own templates, and the
    // built-in customer-meeting template selected there.
    UserDefaults suite(w.templateSuiteFile, w.dataFolder / "managed.json");
    suite.put(settings::kNotesTemplateSelected, "customer");
    // Created after the selection is written, so that it finds "customer" when it reads the suite.
    meeting::NotesTemplates again(suite);
    NotesTemplatesView editor(again, "sv", [] {});
    p.shoot("templates-builtin-", editor, {});
  }
}

void searchAndCalendarScenes(Pass& p) {
  RenderWorld& w = p.world;
  std::vector<Transcript> list{w.customerCall};
  list.insert(list.end(), w.pastMeetings.begin(), w.pastMeetings.end());
  SearchResultsView results(renderCalendar(w), [](const Uuid&, const TranscriptSearch::Snippet*) {});
  results.show(TranscriptSearch::search(list, "avtal jurist"), w.pastMeetings.at(1).id);
  p.shoot("search-", results, {270, 560});

  // The list is complete before pointers to its elements are taken below. Adding a meeting after
  // that could move the elements and leave the pointers dangling.
  std::vector<Transcript> calendarList{w.teamsMeeting};
  calendarList.insert(calendarList.end(), w.pastMeetings.begin(), w.pastMeetings.end());
  std::vector<const Transcript*> shown;
  for (const auto& t : calendarList) shown.push_back(&t);
  // The start of the clock's day in UTC, by whole-number division: 200000 / 86400 is 2, which
  // gives 172800. The first event lies 126000 seconds, or 35 hours, after it and so at 11:00 UTC
  // the next day; it lasts an hour.
  const double today = double(int64_t(w.clock.unixSeconds()) / 86400 * 86400);
  for (auto [stem, events] :
       {std::pair{"calendar-", std::vector<CalendarEvent>{}},
        {"calendar-events-",
         std::vector<CalendarEvent>{{"", "Möte Kalle", today + 126000, today + 129600, false, {}, false, {}, {}, {}},
                                    {"",
                                     "Avstämning partnerportalen",
                                     w.clock.unixSeconds() + 300,
                                     w.clock.unixSeconds() + 3900,
                                     false,
                                     {},
                                     false,
                                     {},
                                     {},
                                     {}}}}}) {
    // The event source ignores the asked period and answers at once, within the call, so there is
    // no reply to wait for before the picture is taken.
    MeetingsCalendarView::Deps deps{
        *w.defaults,
        renderCalendar(w),
        [&w] { return w.clock; },
        [events](double, double, std::function<void(std::vector<CalendarEvent>)> done) { done(events); },
        [] { return true; },
        [] {},
        [](const Uuid&) {},
        {}};
    MeetingsCalendarView calendar(deps);
    calendar.show(shown, w.teamsMeeting.id, std::nullopt, w.projects.get());
    // The user's calendar is turned on just for the picture with events; the other shows the
    // meetings without it.
    if (!events.empty()) calendar.useMyCalendar();
    p.shoot(stem, calendar, {270, 600});
  }
}

// Translates the world's live meeting into what a panel shows. The levels and the size come from
// the caller, as the live state has no part in them.
MeetingPanelInputs panelInputs(const RenderWorld& w, float you, float others, bool compact) {
  MeetingPanelInputs in;
  switch (w.live.phase) {
    case LiveMeeting::Phase::Recording: in.phase = MeetingPanelInputs::Phase::Recording; break;
    case LiveMeeting::Phase::Stopping: in.phase = MeetingPanelInputs::Phase::Stopping; break;
    // Also covers Idle, which compactPanelScenes uses: it ends the recording to get the panel of a
    // meeting that is starting.
    default: in.phase = MeetingPanelInputs::Phase::Starting; break;
  }
  // The start time counts only while recording; in the other phases the clock shows 0. A recording
  // begun 754 seconds before the world's clock gives 754.
  in.elapsed = w.live.phase == LiveMeeting::Phase::Recording ? w.clock.unixSeconds() - w.live.since.unixSeconds() : 0;
  // Other problems, such as waiting for permission, do not set this.
  in.othersNotHeard = w.live.problem == MeetingProblem::NoAudioFromOthers;
  in.youLevel = you;
  in.othersLevel = others;
  in.compact = compact;
  return in;
}

// Panels padded by 20 on the page background, one above the other.
void shootPanels(Pass& p, const std::string& stem, const std::vector<MeetingPanelInputs>& panels,
                 std::optional<MeetingFilingContext> filing = {}) {
  RenderWorld& w = p.world;
  QWidget frame;
  auto* column = new QVBoxLayout(&frame);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);
  for (const auto& in : panels) {
    // The filing part belongs to the full-size panel window. A compact panel is drawn as the plain
    // view even when a filing is given.
    if (filing && !in.compact) {
      auto* window = new MeetingPanelWindow(w.defaults.get());
      // Takes away the window type, so the panel is drawn as an ordinary child inside the frame
      // and not as a window of its own.
      window->setWindowFlags(Qt::Widget);
      window->setInputs(in);
      window->setFiling(w.recordingTeams.id, *filing);
      column->addWidget(window, 0, Qt::AlignHCenter);
      continue;
    }
    auto* view = new MeetingPanelView;
    view->setInputs(in);
    // The size is read after the inputs are set, because the panel's size can depend on what it
    // shows.
    view->setFixedSize(view->sizeHint());
    column->addWidget(view, 0, Qt::AlignHCenter);
  }
  p.shoot(stem, frame, {});
}

// Draws the panels in the size the setting gives: two with different levels, one with a problem,
// and one with filing.
void panelScenes(Pass& p) {
  RenderWorld& w = p.world;
  const bool compact = w.defaults->get(settings::kMeetingPanelCompact);
  if (w.live.phase != LiveMeeting::Phase::Recording) setRecording(w, w.recordingTeams.id, 754);
  shootPanels(p, "panel-", {panelInputs(w, 0.72f, 0.41f, compact), panelInputs(w, 0.3f, 0, compact)});
  setRecording(w, w.recordingTeams.id, 754, MeetingProblem::NoAudioFromOthers);
  shootPanels(p, "panel-problem-", {panelInputs(w, 0.6f, 0, compact)});
  // Sets the same recording again without a problem, which would otherwise show in the filing
  // picture too.
  setRecording(w, w.recordingTeams.id, 754);
  shootPanels(p, "panel-filing-", {panelInputs(w, 0.6f, 0.3f, compact)},
              MeetingFilingContext{w.store.get(), w.projects.get(), w.defaults.get(), [](bool) {}});
}

void projectNewScene(Pass& p) {
  // The folder a OneDrive client keeps in sync, as text only: nothing is made there.
  ProjectSheetModel::Fields f;
  f.title = i18nc("Title of the new project's sheet", "New Project");
  f.name = "Tranbolaget";
  f.colour = ProjectColour::Green;
  f.exportFolder = "/home/test/OneDrive/Dorvu/Tranbolaget";
  f.showsExport = true;
  // Stated and not looked up: the folder exists nowhere, and the sheet would otherwise have reason
  // to call it missing.
  f.folderMissing = false;
  ProjectSheetModel model(
      std::move(f), [](const std::string&, ProjectColour, const std::optional<std::string>&) {}, [] {},
      [](const fs::path&) { return true; });
  // The home given here is the one the folder path starts with, so the sheet can name the folder
  // from there.
  ProjectSheet sheet(std::move(model), {}, {}, "/home/test");
  p.shoot("project-new-", sheet, {});
}

void calendarNameScene(Pass& p) {
  detail::CalendarNamePrompt prompt([](const std::string&) {}, [] {});
  p.shoot("calendar-name-", prompt, {});
}

void compactPanelScenes(Pass& p) {
  RenderWorld& w = p.world;
  // The stored value itself, or nothing when only the default applies, so the end of the scene can
  // bring back either state.
  const auto before = w.defaults->value(settings::kMeetingPanelCompact);
  w.defaults->put(settings::kMeetingPanelCompact, true);
  shootPanels(p, "panel-compact-problem-", {panelInputs(w, 0.6f, 0, true)});
  setRecording(w, w.recordingTeams.id, 754);
  shootPanels(p, "panel-compact-", {panelInputs(w, 0.6f, 0.3f, true)});
  // With no recording running, panelInputs falls back to its starting phase with a time of 0,
  // which is the panel wanted next.
  setIdle(w);
  shootPanels(p, "panel-compact-starting-", {panelInputs(w, 0, 0, true)});
  // Written back by the plain key because the kept value is the raw stored one and not a bool.
  if (before) w.defaults->set(settings::kMeetingPanelCompact.key(), *before);
  else w.defaults->remove(settings::kMeetingPanelCompact);
}

// Draws the controls that start and stop a recording: the header's buttons, the row of an empty
// meeting list and the start row of the home page, the first two in both their forms.
void recordControlScenes(Pass& p) {
  {
    QWidget frame;
    auto* column = new QVBoxLayout(&frame);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(24);
    for (bool recording : {false, true}) column->addWidget(headerButtonRow(recording, &frame), 0, Qt::AlignRight);
    p.shoot("header-buttons-", frame, {});
  }
  {
    QWidget page;
    auto* outer = new QVBoxLayout(&page);
    outer->setContentsMargins(24, 24, 24, 24);
    // Made without a parent; adding it to the page's layout below makes the page its owner.
    auto* card = new Backdrop(Swatch::raised);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(new record::MeetingStartRow(false, [] {}));
    auto* divider = new Backdrop(Swatch::hairline);
    divider->setFixedHeight(1);
    column->addWidget(divider);
    column->addWidget(new record::MeetingStartRow(true, [] {}));
    // 560 for the rows plus the card's margin of 24 on either side.
    card->setFixedWidth(560 + 48);
    outer->addWidget(card);
    p.shoot("empty-meeting-row-", page, {});
  }
  {
    QWidget page;
    auto* outer = new QVBoxLayout(&page);
    outer->setContentsMargins(24, 24, 24, 24);
    auto* card = new Surface;
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(24, 24, 24, 24);
    inner->addWidget(homeStartRow(card));
    outer->addWidget(card);
    // Of the 680, the page's margins leave 632 for the card, and the card's own margins leave 584
    // for the row.
    page.setFixedWidth(680);
    p.shoot("home-start-", page, {680, 0});
  }
}

// The settings row that names the folder of every transcript's Markdown copy, in a OneDrive
// folder. The folder is text only: nothing is written, and the row's choices change nothing.
void everyTranscriptScene(Pass& p) {
  const std::filesystem::path home = "/home/test";
  transcripts::CloudDestination oneDrive;
  oneDrive.kind = transcripts::CloudDestination::Kind::OneDrive;
  oneDrive.label = "OneDrive \u00B7 Test";
  oneDrive.folder = home / "OneDrive-Test";
  oneDrive.root = oneDrive.folder;
  EveryTranscriptSetting::Services s;
  // The path is turned into text and copied into the function here, so it does not refer to the
  // local variables. It lies inside the one cloud folder listed below.
  s.folder = [folder = (oneDrive.folder / "Dorvu").string()] { return std::optional(folder); };
  s.clouds = {oneDrive};
  s.home = home;
  s.canWrite = [](const std::filesystem::path&) { return true; };
  Backdrop page(Swatch::canvas);
  auto* outer = new QVBoxLayout(&page);
  outer->setContentsMargins(20, 20, 20, 20);
  auto* section = new SettingSectionBox(qi18nc("Settings section", "Meetings"), &page);
  section->addRow(new EveryTranscriptSetting(std::move(s)));
  section->setFixedWidth(560);
  outer->addWidget(section);
  p.shoot("setting-every-", page, {});
}

// Draws the meeting that waits for permission, the recording controls and the three prompts. Their
// texts are looked up on each run, so they follow the language in use at the time.
void lastScenes(Pass& p) {
  RenderWorld& w = p.world;
  setRecording(w, w.recordingTeams.id, 31, MeetingProblem::WaitingForPermission);
  shootDetail(p, "detail-permission-", w.recordingTeams, {760, 360});
  // Nothing further down needs a recording, and the next scene or pass finds the world idle.
  setIdle(w);
  recordControlScenes(p);

  // The prompts say "computer" where the others' machines say theirs.
  const std::vector<std::pair<std::string, MeetingPromptCardText>> prompts{
      {"start",
       {std::nullopt, i18n("Record this meeting?"),
        // TRANSLATORS: %1 is the program that has the microphone.
        i18n("%1 has the microphone.", "Microsoft Teams"),
        i18n("Tell the others you're recording. It all stays on your computer."),
        i18nc("Button: record the meeting", "Record"), i18nc("Button: not now", "Not now")}},
      {"end",
       {"stop.circle", i18n("Stop recording?"),
        // TRANSLATORS: %1 is the program that let go of the microphone.
        i18n("%1 let go of the microphone. The meeting is still being recorded.", "Microsoft Teams"), std::nullopt,
        i18nc("Button: stop recording", "Stop"), i18n("Keep Recording")}},
      {"permission",
       {"speaker.slash", i18n("Dorvu can't hear the others"),
        i18n("Only your microphone is being recorded. Allow Dorvu to record the computer's sound, then start the "
             "meeting again."),
        std::nullopt, i18n("Open Settings"), i18nc("Button: not now", "Not now")}},
  };
  // The name goes between "prompt-" and the appearance, as in "prompt-end-light.png". The buttons
  // do nothing.
  for (const auto& [name, text] : prompts) {
    MeetingPromptCard card(
        text, [] {}, [] {});
    p.shoot("prompt-" + name + "-", card, {});
  }
}

}  // namespace

// The scenes, each under the stem of the first picture it makes; most make several. The order is
// part of how they work: suggestionScenes has to come before notesDetailScenes, and
// recordingDetailScenes before documentScenes.
const std::vector<Scene>& sceneIndex() {
  // Built at the first call and kept for the rest of the run, so the returned reference stays
  // valid.
  static const std::vector<Scene> scenes{
      {"pane-imported-", importedScenes},
      {"detail-voices-",
       [](Pass& p) {
         shootDetail(p, "detail-voices-", p.world.projectMeeting, {760, 560});
       }},
      {"models-danish-", danishModelsScene},
      {"detail-danish-",
       [](Pass& p) {
         const Transcript t = danishMeeting();
         // Saved before it is drawn and not removed afterwards, so the meeting stays in the
         // world's store for the scenes that follow.
         p.world.store->save(t);
         shootDetail(p, "detail-danish-", t, {760, 460});
       }},
      {"voice-namer-", voiceNamerScene},
      {"pane-list-", transcribePageScenes},
      {"sidebar-full-", sidebarScenes},
      {"projects-pane-", projectScenes},
      {"commitments-", commitmentsScene},
      {"home-hero-sv-", homeScenes},
      {"pane-empty-", emptyLibraryScenes},
      {"kept-sound-", keptSoundAndLastTime},
      {"projects-suggest-series-", suggestionScenes},
      {"detail-local-offer-", notesDetailScenes},
      {"detail-no-summary-", recordingDetailScenes},
      {"doc-selection-", documentScenes},
      {"notes-drafting-", notesScenes},
      {"search-", searchAndCalendarScenes},
      {"panel-", panelScenes},
      {"project-new-", projectNewScene},
      {"setting-every-", everyTranscriptScene},
      {"calendar-name-", calendarNameScene},
      {"panel-compact-problem-", compactPanelScenes},
      {"detail-permission-", lastScenes},
  };
  return scenes;
}

}  // namespace dorvu::ui::render
