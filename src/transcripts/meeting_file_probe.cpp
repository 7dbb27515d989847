/*
 * Runs a whole meeting from two audio files and leaves its transcripts in an output folder. The
 * options are checked first, then one block on the main queue builds the store, the transcription
 * queue and the session and starts the meeting. The end of the input posts the stop, which writes
 * the live transcript and waits for the final one; naming voices and listing exports are hooks of
 * that wait. finish carries the exit status to the calling thread, which blocks until then and
 * afterwards takes the objects down in a fixed order.
 */
#include "transcripts/meeting_file_probe.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <future>

#include <nlohmann/json.hpp>

#include "audio/file_feed_source.h"
#include "audio/probe_options.h"
#include "meeting/meeting_session.h"
#include "meeting/session_probe.h"
#include "meeting/voice_profiles.h"
#include "platform/atomic_file.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/paths.h"
#include "platform/power/sleep_inhibitor.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "platform/unicode_text.h"
#include "storage/dorvu_logger.h"
#include "storage/project_exporter.h"
#include "storage/project_library.h"
#include "storage/transcript_store.h"
#include "transcripts/live_recogniser.h"
#include "transcripts/probe_harness.h"
#include "transcripts/setting_keys.h"
#include "transcripts/transcription_queue.h"

namespace dorvu::transcripts {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Keeps empty pieces, because callers go by position: "A,,B" gives "A", an empty text and "B".
// There is at least one piece, even for an empty text.
std::vector<std::string> splitAt(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t at = text.find(sep, from);
    out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

struct Options {
  fs::path out, you, others;
  double speed = 4;
  std::string model = "revovuvavo";
  std::string language = "sv";
  std::vector<DictionaryEntry> spelling;
  std::optional<fs::path> voices;
  std::vector<std::string> names;
  // "Title" or "Title|Project": the meeting's title and the project it is filed into.
  std::optional<std::string> fileAs;
  // The folder that receives a Markdown copy of every transcript.
  std::optional<fs::path> everyFolder;
  // The stand-in engine and diariser in place of the speech models (for machines without them).
  bool standIn = false;
  // Where the queue finds the speaker models; default: the models folder's own.
  std::optional<fs::path> speakerModels;
};

Options readOptions(const std::vector<std::string>& args) {
  namespace probe = audio::probe;
  Options o;
  o.out = probe::optionValue("--out", args).value_or("");
  auto from = std::find(args.begin(), args.end(), "--from-files");
  // Both paths have to follow the flag directly; with fewer than two arguments after it they stay
  // empty, and the probe refuses to run.
  if (from != args.end() && args.end() - from >= 3) {
    o.you = *(from + 1);
    o.others = *(from + 2);
  }
  // A value that parseNumber rejects leaves the speed at 4; zero or a negative number is raised to
  // 0.1.
  if (auto v = probe::optionValue("--speed", args))
    if (auto n = probe::parseNumber(*v)) o.speed = std::max(0.1, *n);
  if (auto v = probe::optionValue("--model", args)) o.model = *v;
  if (auto v = probe::optionValue("--language", args)) o.language = *v;
  if (auto v = probe::optionValue("--spell", args))
    for (auto& term : splitAt(*v, ',')) {
      if (term.empty()) continue;
      DictionaryEntry e;
      e.id = Uuid::random();
      e.term = term;
      e.createdAt = std::chrono::system_clock::now();
      e.purpose = DictionaryEntry::Purpose::Spelling;
      o.spelling.push_back(std::move(e));
    }
  if (auto v = probe::optionValue("--voices", args)) o.voices = *v;
  if (auto v = probe::optionValue("--name-voices", args)) o.names = splitAt(*v, ',');
  o.fileAs = probe::optionValue("--file-as", args);
  if (auto v = probe::optionValue("--every-folder", args)) o.everyFolder = fs::path(*v);
  o.standIn = std::find(args.begin(), args.end(), "--stand-in") != args.end();
  if (auto v = probe::optionValue("--speaker-models", args)) o.speakerModels = fs::path(*v);
  return o;
}

// equivalent sees through links but needs existing files, so a path that does not exist yet is
// compared by its resolved form instead.
bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// The Markdown files below the folder, relative and sorted.
std::vector<std::string> exportedMarkdown(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // A folder that can't be opened gives an empty list. The sort is needed because directory
  // iteration has no specified order.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".md") out.push_back(fs::relative(it->path(), folder, ec).string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Blocks its caller until the run has a result. The lambdas below capture this function's locals
// by reference, so it must not return while the session or the queue can still call them.
int runMeetingFileProbe(const std::vector<std::string>& args) {
  audio::probe::keepOutputPrivate();
  DorvuLogger::isQuiet = true;
  const Options o = readOptions(args);
  const fs::path out = o.out;
  if (out.empty() || o.you.empty() || o.others.empty())
    return meeting::probeFatal(out.empty() ? fs::path(".") : out, "--from-files needs --out DIR YOU OTHERS");
  // The application's own voices are sealed with its own key: the probe never opens, rewrites or
  // sets aside that file.
  const fs::path voicesFile = o.voices.value_or(out / "voices.json");
  // Checked before the output folder is emptied: with the default voices path this also refuses an
  // output folder that is the data folder itself.
  if (sameFile(voicesFile, paths::dataFolder() / "voices.json"))
    return meeting::probeFatal(
        out, "--voices: " + voicesFile.string() + " is the application's own voices file; give the probe a copy");
  std::error_code ec;
  // Whatever the folder holds is deleted, so the two inputs and a --voices file have to lie
  // outside it.
  fs::remove_all(out, ec);
  fs::create_directories(out, ec);
  auto keys = meeting::readProbeKeys();
  if (!keys) return meeting::probeFatal(out, "keys: " + keys.error().message);
  // A fresh store key each run: one run's store is never read by the next.
  auto storeKey = crypto::makeRandomKey();
  if (!storeKey) return meeting::probeFatal(out, "keys: " + storeKey.error().message);

  SerialQueue main("app.dorvu.main");
  std::unique_ptr<TranscriptStore> store;
  probe::Transcription transcription;
  std::shared_ptr<meeting::MeetingSession> session;
  // Only with the filing options: the run's projects, sealed with the fixed store key.
  std::unique_ptr<ProjectLibrary> library;
  auto voices = std::make_shared<meeting::VoiceProfiles>(voicesFile, [k = keys->voices] { return std::optional(k); });
  auto model = engines::WhisperModel::find(o.model);
  if (!model) return meeting::probeFatal(out, "--model: " + o.model + " is not a model Dorvu knows about");
  std::promise<int> result;
  // The first status wins, since a second set_value would throw. The flag is shared with every
  // copy of finish, so a late call finds it set and never touches the promise, which lives only in
  // this frame.
  auto resultSet = std::make_shared<std::atomic<bool>>(false);
  auto finish = [&result, resultSet](int status) {
    if (!resultSet->exchange(true)) result.set_value(status);
  };
  const auto since = probe::Clock::now();
  std::string fatal;

  main.sync([&] {
    store = std::make_unique<TranscriptStore>(
        TranscriptStore::Deps{main, out / "store", [k = *storeKey] { return std::optional(k); }, DorvuLogger::shared()},
        true);
    transcription = probe::makeTranscription(main, *store, {o.standIn, o.spelling, {}, voices, o.speakerModels});
    auto& registry = *transcription.registry;

    meeting::MeetingSession::Dependencies sd;
    sd.store = store.get();
    sd.model = [id = o.model](const std::string&) { return std::optional(id); };
    // Set below, before the session starts: stops the meeting once both inputs are used up.
    auto stopRun = std::make_shared<std::function<void()>>();
    sd.makeSource = [&o, &main,
                     stopRun](const audio::MeetingFiles& files) -> std::shared_ptr<audio::MeetingAudioSource> {
      auto source = audio::FileFeedSource::create(files, {o.you, o.others}, o.speed);
      // Posted rather than called, so that the stop runs on the main queue, where the session is
      // also started.
      source->onFinished = [&main, stopRun] { main.post([stopRun] { (*stopRun)(); }); };
      return source;
    };
    // Without an engine for the model the meeting records with no live text.
    if (auto recognise = liveRecogniser(
            registry, *model, o.language, [spelling = o.spelling] { return spelling; },
            &transcripts::probe::systemSpelling()))
      sd.recognise = std::move(*recognise);
    sd.dictationBusy = [] { return false; };
    // A bare pointer that doesn't keep the queue alive: the session must be gone before the queue
    // is, which the teardown below sees to.
    sd.wakeQueue = [q = transcription.queue.get()] { q->startWorkerIfNeeded(); };
    // std::function needs a copyable target, so a shared_ptr holds the inhibition, which the
    // returned function lets go when called. When sleep can't be inhibited the function is empty.
    sd.keepAwake = [] {
      auto lock = power::inhibitIdleSleep("Recording a meeting");
      if (!lock) return std::function<void()>();
      std::shared_ptr<power::SleepInhibition> held = std::move(*lock);
      return std::function<void()>([held]() mutable { held.reset(); });
    };
    session = meeting::MeetingSession::create(main, std::move(sd));

    auto wait = std::make_shared<probe::FinalWait>(probe::FinalWait{main, *store, out, since, {}, {}, finish, {}});
    // The message is stored before finish, because the waiting thread goes on to read it as soon
    // as the result is set.
    wait->fatal = [&fatal, finish](const std::string& message) {
      fatal = message;
      finish(1);
    };
    // Names for the voices in order; an empty name leaves that voice alone.
    wait->atFinal = [&](Transcript& t) {
      bool named = false;
      // With the names "A,,B" and two voices, the first becomes "A", the second is skipped and "B"
      // goes unused.
      for (size_t i = 0; i < std::min(o.names.size(), t.voices.size()); ++i) {
        if (o.names[i].empty()) continue;
        auto& v = t.voices[i];
        auto profile = v.profile ? std::optional(v.profile->str()) : std::nullopt;
        auto pid = voices->rememberVoice(v.embedding, profile, o.names[i]);
        v.name = o.names[i];
        v.profile = Uuid::parse(pid);
        named = true;
      }
      if (named) {
        store->save(t);
        // A failure here is only printed; it doesn't change the status of the run.
        if (auto saved = voices->save(); !saved) std::cerr << "voices: " << saved.error().detail << '\n';
      }
    };
    wait->extra = [&](const Uuid& id, const std::optional<Transcript>&) {
      json exported = json::array();
      // Both lists are returned even when empty. The library exists only after a successful start
      // with --every-folder or --file-as.
      if (o.everyFolder && library) {
        ProjectExporter exporter;
        exporter.attach(*store, *library, [folder = o.everyFolder->string()] { return std::optional(folder); });
        exporter.sync();
        exported = exportedMarkdown(*o.everyFolder);
      }
      json projects = json::array();
      if (library)
        for (const auto& p : library->projects(id)) projects.push_back(p.name);
      return json{{"exported", exported}, {"projects", projects}};
    };

    *stopRun = [&, wait] {
      auto id = session->meetingID();
      if (!id) return;
      // wait is captured by value because it belongs to the enclosing block, which returns before
      // the meeting ends; the references reach locals of the function itself.
      session->stop([&, wait, id = *id] {
        // The transcript as it stands at the stop, recorded before the wait for the final one
        // begins.
        probe::writeRecord(store->transcript(id), out / "live.json", {{"seconds_to_stop", probe::secondsSince(since)}});
        probe::awaitFinal(wait, id);
      });
    };
    session->startForProbe(o.language, "Probe", [&](Result<Uuid> started) {
      if (started) {
        // Named and filed as the meeting's filing row would do it during a live meeting.
        if (!o.everyFolder && !o.fileAs) return;
        library =
            std::make_unique<ProjectLibrary>(out / "projects.json", [k = keys->store] { return std::optional(k); });
        if (!o.fileAs) return;
        // "Standup|Work" sets the title "Standup" and files into "Work"; "|Work" files without a
        // new title, "Standup" alone only renames, and a third piece is ignored.
        const auto pieces = splitAt(*o.fileAs, '|');
        std::optional<Project> project;
        if (pieces.size() >= 2) project = library->create(pieces[1]);
        auto t = store->transcript(*started);
        const std::string title = unicode::trimWhitespace(pieces.empty() ? std::string() : pieces[0]);
        if (t && !title.empty()) {
          t->title = title;
          t->titleSource = TitleSource::User;
          store->save(*t);
        }
        if (project && library->project(project->id)) {
          library->file(*started, project->id);
          // As the filing row remembers the project of a live meeting, in a settings file of the
          // run's own: the user's settings are never touched.
          UserDefaults runSettings(out / "settings.json", out / "managed-settings.json");
          runSettings.put(settings::kMeetingLastProject, project->id.str());
        }
        return;
      }
      fatal = "start: " + started.error().message +
              (started.error().detail.empty() ? "" : " (" + started.error().detail + ")");
      finish(1);
    });
  });
  // Waits outside the main queue, which has to stay free to run the posted stop.
  int status = result.get_future().get();
  // The session goes first because it holds bare pointers to the queue and the store.
  main.sync([&] {
    session.reset();
    transcription.queue.reset();
    library.reset();
  });
  // The store is drained once the session and the queue are gone, and only then destroyed.
  main.sync([&] { store->drained().wait(); });
  main.sync([&] { store.reset(); });
  if (!fatal.empty()) return meeting::probeFatal(out, fatal);
  return status;
}

}  // namespace dorvu::transcripts
