/*
 * Builds the sample data that the pictures are drawn from, and takes it down again. The
 * constructor makes a fresh folder, a random key and the stores, several of which read that key
 * through one shared lambda. fillSamples then saves records, projects, templates and commitments
 * into them, and its later steps use ids, projects and settings made by earlier ones, so the steps
 * can't be reordered freely. Work handed to the executor waits for the event loop, which settle
 * turns by hand. The destructor relies on that to empty the store's queue before the objects the
 * work may touch are gone.
 */
#include "ui/render/render_world.h"

#include <QApplication>
#include <QThread>
#include <QMetaObject>
#include <cctype>

#include "dictionary/dictionary_store.h"
#include "meeting/commitment_index.h"
#include "meeting/meeting_notes.h"
#include "meeting/notes_template.h"
#include "meeting/setting_keys.h"
#include "meeting/voice_profiles.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "ui/main/navigation.h"
#include "ui/meeting/voice_naming_controller.h"
#include "ui/render/render_samples.h"

namespace dorvu::ui::render {

namespace fs = std::filesystem;
using Speaker = Transcript::Speaker;
using Kind = Transcript::Status::Kind;

namespace {

// Work for the main thread, run as the event loop turns: the pictures wait on that loop.
class LoopExecutor final : public Executor {
 public:
  // The call is queued even when it comes from the main thread, where the work therefore starts
  // only after post has returned.
  void post(std::function<void()> work) override {
    // The application object is the context, so the work runs on its thread whichever thread posts
    // it. It has to exist before anything is posted.
    QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
  }
  bool isCurrent() const override { return QThread::currentThread() == qApp->thread(); }
};

std::string upperUuid() {
  std::string s = Uuid::random().str();
  // toupper is undefined for negative values other than EOF, and char may be signed, hence the
  // cast before the call.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Copies at most k paragraphs: with k = 4 and a list of three, the minimum gives all three. Each
// copy gets a new id, so two records built from the same samples don't share paragraph ids.
std::vector<Transcript::Paragraph> firstOf(const std::vector<Transcript::Paragraph>& list, size_t k) {
  std::vector<Transcript::Paragraph> out(list.begin(), list.begin() + std::min(k, list.size()));
  for (auto& p : out) p.id = Uuid::random();
  return out;
}

// Sets the time and the text only. Callers fill in the language, template name, flags or follow-up
// where a scene's record has them.
TranscriptSummary summary(std::string text, Date now) {
  TranscriptSummary s;
  s.createdAt = now;
  s.text = std::move(text);
  return s;
}

// The customer's mail domain of "Leverans" and "Uppföljning".
constexpr const char* kCustomerDomain = "tallvik.se";

}  // namespace

// The order of the steps follows what each object is built from: the executor and the log are
// dereferenced for the store, and the store and the voices for the naming controller. sampleVoices
// stays empty here, yet fillSamples copies it into records, so a caller with voices of its own
// sets it between the two calls.
RenderWorld::RenderWorld(std::optional<std::vector<Transcript::Paragraph>> paragraphs, const fs::path& tempRoot,
                         Date now)
    : clock(now), key(*crypto::makeRandomKey()) {
  std::error_code ec;
  const fs::path root = tempRoot.empty() ? fs::temp_directory_path(ec) : tempRoot;
  // The random part gives each run its own folder, so two runs at the same time don't write into
  // each other's files.
  dataFolder = root / ("dorvu-render-" + upperUuid());
  fs::create_directories(dataFolder, ec);
  // The lambda keeps `this` and reads the key at each call, so what holds it must not outlive the
  // world. The world can't be copied or moved, which keeps the pointer valid.
  auto keySource = [this] { return std::optional(key); };
  main = std::make_unique<LoopExecutor>();
  log = std::make_unique<DorvuLogger>(DorvuLogger::Options{dataFolder / "Logs", true});
  defaults = std::make_unique<UserDefaults>(dataFolder / "settings.json", dataFolder / "managed.json");
  templateSuiteFile = dataFolder / ("dorvu-render-" + Uuid::random().str() + ".json");
  // A second settings file, apart from settings.json, so that changes to the templates and to the
  // views' settings don't mix. Both take the same managed.json.
  templateSuite = std::make_unique<UserDefaults>(templateSuiteFile, dataFolder / "managed.json");
  store = std::make_unique<TranscriptStore>(TranscriptStore::Deps{*main, dataFolder, keySource, *log}, true);
  voices = std::make_unique<meeting::VoiceProfiles>(dataFolder / "voices.json", keySource);
  projects = std::make_unique<ProjectLibrary>(dataFolder / "projects.json", keySource);
  dictionary = std::make_unique<DictionaryStore>(DictionaryStore::Deps{*defaults, *log, {}, {}});
  naming = std::make_unique<VoiceNamingController>(*store, voices.get());
  nav = std::make_unique<NavigationState>(SidebarItem::Transcribe);
  sampleParagraphs = paragraphs ? std::move(*paragraphs) : weeklyParagraphs();
}

// Takes the objects down from the users to the used. Members not reset here, such as the executor,
// the log and the settings, are destroyed after this body, so they are still there while the store
// goes.
RenderWorld::~RenderWorld() {
  // The index goes first: it was given the store, a lambda that reads `projects` through this
  // object, and a plain pointer to the settings.
  commitments.reset();
  naming.reset();
  // What the store's queue still posts to the main thread runs while the store is there.
  if (store) store->drained().wait();
  // Waiting for the queue is not enough, since its last posts still sit in the event loop. They
  // run here, before the stores are reset.
  settle();
  templates.reset();
  nav.reset();
  dictionary.reset();
  projects.reset();
  voices.reset();
  store.reset();
  // Runs what the resets above may have posted, while the executor still exists.
  settle();
}

// Repeats because work run in one round may post more for the next. It doesn't wait for other
// threads: with nothing queued a round returns at once, which is why the destructor waits for the
// store's queue first.
void RenderWorld::settle() {
  for (int round = 0; round < 20; ++round) QApplication::processEvents();
}

// Meant to run once on a new world; a second call would append the past meetings again.
void RenderWorld::fillSamples() {
  // Seconds before the run's clock, not before the real time. With the default clock of 14:05 UTC,
  // ago(3600) is 13:05 and ago(604800) is the same time seven days earlier.
  const auto ago = [this](double seconds) { return Date::fromUnix(clock.unixSeconds() - seconds); };
  // 1. The remembered voice.
  rememberedVoiceID = voices->rememberVoice({1.0f, 0.0f}, std::nullopt, "Nils Holm");
  (void)voices->save();

  // 2. Record 1 in both forms, record 2.
  teamsMeeting = meetingRecord("Teams meeting 17 okt. 2026 14:05", clock, 42);
  teamsMeeting.paragraphs = sampleParagraphs;
  teamsMeeting.voices = sampleVoices;
  customerCall = meetingRecord("Kundsamtal Tallvik", ago(3600), 42);
  // Asking for the full size drops nothing; the call is made for the new paragraph ids, as
  // teamsMeeting already uses the samples with their own.
  customerCall.paragraphs = firstOf(sampleParagraphs, sampleParagraphs.size());
  customerCall.voices = sampleVoices;
  customerCall.attendees = {"Nils Holm"};
  {
    TranscriptSummary s = summary(
        "## Sammanfattning\nLeveransen till Göteborg är klar på fredag när leverantörens pris är bekräftat. Lanseringen "
        "flyttas till den 22 november.\n## Beslut\n- [0:33] Lanseringen flyttas till den 22 november.\n## Åtgärder\n- "
        "[0:18] Kontakta leverantören om priset – Nils – i morgon förmiddag, svar senast onsdag klockan 10\n- [0:25] Boka "
        "mötet med juristen – You – fredag\n## Öppna frågor\n- [0:07] Leverantörens pris är inte bekräftat.",
        clock);
    s.flagged = {"4 000 kr"};
    s.templateName = "Customer Call";
    s.followUp =
        FollowUpEmail{clock,
                      "Hej Nils,\n\nTack för mötet i dag.\n\nVi bestämde att lanseringen flyttas till den 22 "
                      "november.\n\nNästa steg:\n- Nils: kontaktar leverantören om priset i morgon förmiddag, med "
                      "svar senast onsdag klockan 10.\n\nFortfarande öppet: leverantörens pris är inte "
                      "bekräftat.\n\nHälsningar",
                      {"Göteborg"}};
    customerCall.summaries = {s};
  }
  // The copy keeps the record's id, so the two forms are one record to the store, and the form
  // saved last is the one it holds.
  teamsMeetingWithNotes = teamsMeeting;
  teamsMeetingWithNotes.notes = {{Uuid::random(), 9, "leveransen fredag"},
                                 {Uuid::random(), 20, "Nils ringer leverantören"},
                                 {Uuid::random(), 40, "kolla med juristen"}};
  {
    // The text holds the first two notes word for word and the third, "kolla med juristen",
    // nowhere, so one note is left over for the helper. Changing either side changes that.
    TranscriptSummary s = summary(
        meeting::MeetingNotes::appendingUnmentionedNotes(
            "## Sammanfattning\nLeveransen är klar på fredag när leverantörens pris är bekräftat. Lanseringen flyttas till "
            "den 22 november.\n## Beslut\n- [0:33] Lanseringen flyttas till den 22 november.\n## Åtgärder\n- [0:18] Nils "
            "ringer leverantören om priset – Nils – i morgon förmiddag\n## Öppna frågor\n- [0:07] leveransen fredag, om "
            "priset hinner bekräftas",
            teamsMeetingWithNotes.notes, "sv"),
        clock);
    s.withUserNotes = true;
    teamsMeetingWithNotes.summaries = {s};
  }
  // 3.
  store->save(teamsMeetingWithNotes);
  store->save(customerCall);

  // 4. The notes templates and the board's own template.
  templates = std::make_unique<meeting::NotesTemplates>(*templateSuite);
  // `own` is a copy, so the edits below reach the templates only through update, which gets the
  // same id back.
  meeting::NotesTemplate own = templates->add();
  own.name = "Styrelsemöte";
  own.custom = meeting::NotesTemplate::parse(
      "Sammanfattning\nEkonomi: siffror och prognoser som nämns\nRisker\nBeslut\nÅtgärder");
  templates->update(own);
  templateID = own.id;

  // 5.–7. The past meetings and the meeting being recorded.
  const Calendar calendar = Calendar::current();
  for (int n = 1; n <= 5; ++n) pastMeetings.push_back(pastMeeting(n, calendar, clock));
  // A length of 0 goes with the Recording status, here and for the weekly meeting in step 15.
  recordingTeams = meetingRecord("Teams meeting", clock, 0);
  recordingTeams.status = TranscriptStatus{Kind::Recording};
  recordingTeams.paragraphs = firstOf(sampleParagraphs, 4);
  recordingTeams.notes = {{Uuid::random(), 8, "fredag?"}};
  // Saved after the form with notes and under the same id, so the store now holds the plain form.
  // The other one lives on in teamsMeetingWithNotes.
  store->save(teamsMeeting);
  store->save(recordingTeams);
  for (const auto& t : pastMeetings) store->save(t);

  // 8. The project meeting with three voices.
  projectMeeting = meetingRecord("Projektmöte Vallbro", ago(7200), 95);
  projectMeeting.attendees = {"Tova Sand", "Nils Holm", "Ebba Strand"};
  // Three cases of a voice: S1 has a name; S2 has none but carries the id and the vector {1, 0} of
  // the voice remembered in step 1; S3 has neither, and its vector lies midway between the other
  // two. Step 1 must have run for S2 to have its id.
  projectMeeting.voices = {
      TranscriptVoice{"S1", std::string("Tova Sand"), {0.0f, 1.0f}, 40, {}, {}, {}},
      TranscriptVoice{"S2", std::nullopt, {1.0f, 0.0f}, 22, {}, Uuid::parse(rememberedVoiceID), {}},
      TranscriptVoice{"S3", std::nullopt, {0.5f, 0.5f}, 9, {}, {}, {}}};
  projectMeeting.paragraphs = {said(1, 6, Speaker::You, "Välkomna. Vi tar leveransen först."),
                               said(7, 13, Speaker::Others, "Den är klar på fredag om priset håller.", "S1"),
                               said(14, 19, Speaker::Others, "Jag ringer leverantören i morgon bitti.", "S2"),
                               said(20, 24, Speaker::Others, "Och jag skickar ritningarna före lunch.", "S3"),
                               said(25, 29, Speaker::You, "Bra, då säger vi så."),
                               said(30, 34, Speaker::Others, "En sak till om budgeten.", "S1")};
  store->save(projectMeeting);

  // 9. The projects and the first filing.
  vallbro = projects->create("Vallbro", ProjectColour::Teal);
  ekonomi = projects->create("Ekonomi", ProjectColour::Amber);
  region = projects->create("Region Norrbotten med ett långt namn", ProjectColour::Purple);
  // Creating a project gives an optional, and with an empty one nothing is filed.
  auto fileInto = [this](const Transcript& t, const std::optional<Project>& p) {
    if (p) projects->file(t.id, p->id);
  };
  fileInto(pastMeetings[0], vallbro);
  fileInto(projectMeeting, vallbro);
  fileInto(pastMeetings[1], ekonomi);
  fileInto(projectMeeting, region);

  // 10. Three short Teams meetings.
  for (auto [before, duration] : {std::pair{5400.0, 1260.0}, {5000.0, 12.0}, {4900.0, 8.0}}) {
    // These records share one title and differ in start and length: 1260 against 12 and 8. No
    // member keeps them, so a scene reaches them through the store.
    Transcript t = meetingRecord("Teams meeting", ago(before), duration);
    t.paragraphs = {said(0, 6, Speaker::You,
                         "Okej, då kör vi. Först budgeten för kvartal ett och sedan leveransen till Göteborg.")};
    store->save(t);
  }

  // 11. Meetings of calendar events.
  fileInto(sampleMeeting("AI&Automation weekly", CalendarRef{"S9", "AI&Automation weekly", {}}, sampleParagraphs,
                         *store, clock),
           vallbro);
  const Transcript economy =
      sampleMeeting("Ekonomimöte vecka 43", CalendarRef{"S8", "Ekonomimöte", {}}, sampleParagraphs, *store, clock);
  if (ekonomi) {
    // The series is tied to the project before the meeting is filed.
    projects->assignSeries("S8", "Ekonomimöte", ekonomi->id);
    // Filed with its series by the program, as a recorded meeting of the series is.
    projects->autoFile(economy.id, ekonomi->id);
  }
  fileInto(sampleMeeting("Leverans", CalendarRef{std::nullopt, std::nullopt, {kCustomerDomain}}, sampleParagraphs,
                         *store, clock),
           vallbro);
  // Has the same customer domain as the meeting above but is left without a project, so one of the
  // pair is filed and one isn't.
  sampleMeeting("Uppföljning", CalendarRef{std::nullopt, std::nullopt, {kCustomerDomain}}, sampleParagraphs, *store,
                clock);
  sampleMeeting("Avstämning Region Norrbotten med ett långt namn", std::nullopt, sampleParagraphs, *store, clock);

  // 12.–13. The user's first name, and a meeting with English notes.
  defaults->put(settings::kUserFirstName, "Jonas");
  englishNotes = sampleMeeting("Kundmöte Ekonomi", std::nullopt, sampleParagraphs, *store, clock);
  {
    TranscriptSummary s = summary(
        "## Summary\nThe offer goes out this week.\n## Action items\n- [0:12] Send the new offer – You – by Friday\n- "
        "[0:20] Check the Excel export – You and Maja – not stated\n- [0:24] Book the follow-up – Others – next week",
        clock);
    s.language = "en";
    englishNotes.summaries = {s};
  }
  // sampleMeeting was given the store before the summary existed, so the record is saved again
  // with it.
  store->save(englishNotes);
  fileInto(englishNotes, ekonomi);

  // 14. The weekly meeting a week back, with notes and no paragraphs.
  const CalendarRef weekly{"S7", "Veckomöte Vallbro", {}};
  const Transcript first = sampleMeeting("Veckomöte Vallbro", weekly, sampleParagraphs, *store, clock);
  weekBefore = meetingRecord("Veckomöte Vallbro", ago(604800), 1800);
  // Takes over the id of the meeting just made, so this save replaces that record instead of
  // adding a second one. The shared `weekly` reference puts it in the same series, S7, as the
  // recording in step 15.
  weekBefore.id = first.id;
  weekBefore.event = weekly;
  weekBefore.summaries = {summary(
      "## Sammanfattning\nVi gick igenom leveransen och frakten.\n## Åtgärder\n- [0:10] Skicka offerten – You – fredag\n- "
      "[0:20] Boka lokal för workshopen – Du – ej angivet\n- [0:30] Ring leverantören – Nils – imorgon\n## Öppna "
      "frågor\n- [0:40] Vem betalar frakten?\n- [0:50] När kommer ritningarna?\n- [0:55] Gäller priset även för etapp "
      "två?\n- [0:58] Behövs bygglov?",
      clock)};
  store->save(weekBefore);

  // 15. The same series, being recorded now.
  recordingWeekly = meetingRecord("Veckomöte Vallbro", clock, 0);
  recordingWeekly.status = TranscriptStatus{Kind::Recording};
  recordingWeekly.paragraphs = firstOf(sampleParagraphs, 2);
  recordingWeekly.event = weekly;
  store->save(recordingWeekly);

  // 16. The commitments, one of them done.
  UserDefaults* settings = defaults.get();
  // Built after the records are saved and the first name is set, since it draws on both. An empty
  // name is passed on as no name.
  commitments = std::make_unique<meeting::CommitmentIndex>(
      meeting::CommitmentIndex::Services{*main,
                                         *store,
                                         [this] { return projects.get(); },
                                         [settings]() -> std::optional<std::string> {
                                           auto name = settings->get(settings::kUserFirstName);
                                           return name.empty() ? std::nullopt : std::optional(name);
                                         },
                                         {}});
  commitments->rebuild();
  // The item may still wait among the suggestions (it names the user with someone else); once
  // done it counts as the user's.
  std::vector<meeting::CommitmentIndex::Item> all = commitments->items();
  all.insert(all.end(), commitments->suggestions().begin(), commitments->suggestions().end());
  // The text must match the action item of the English notes in step 13, up to its first dash. If
  // that sample is reworded, nothing is marked done.
  for (const auto& item : all)
    if (item.commitment.what == "Check the Excel export") {
      projects->setDone(clock, item.commitment.key);
      break;
    }
  // The done mark was set in the projects, not in the index, so the index is built again to take
  // it in.
  commitments->rebuild();
}

}  // namespace dorvu::ui::render
