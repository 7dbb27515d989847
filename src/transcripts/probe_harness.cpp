/*
 * Sets up a transcription run, waits for one transcript to settle and leaves a JSON record of it.
 * makeTranscription wires the engines, diariser and settings into a queue, which starts resuming
 * work once the store has loaded. awaitFinal then polls the store through the main executor, and
 * when the status is final it waits for the store's queued work before it gathers the record. The
 * FinalWait is shared by each step of that wait and carries the caller's callbacks.
 */
#include "transcripts/probe_harness.h"

#include <fstream>
#include <thread>

#include "engines/model_locations.h"
#include "engines/parakeet_engine.h"
#include "engines/transcriber.h"
#include "meeting/voice_profiles.h"
#include "platform/atomic_file.h"
#include "platform/serial_queue.h"
#include "platform/setting_keys.h"
#include "platform/spelling/spell_checker.h"
#include "platform/user_defaults.h"
#include "storage/transcript_store.h"
#include "transcripts/setting_keys.h"
#include "transcripts/speaker_finder.h"
#include "transcripts/stand_in_diarizer.h"
#include "transcripts/stand_in_engine.h"

namespace dorvu::transcripts::probe {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Absent values become empty strings or an empty list, so each key is present in each paragraph's
// record. A word is a triple of text, start and end.
json paragraphRecord(const Transcript::Paragraph& p, const Transcript& t) {
  json words = json::array();
  if (p.words)
    for (const auto& w : *p.words) words.push_back(json::array({w.text, w.start, w.end}));
  std::string speaker = !p.speaker ? "" : p.speaker == Transcript::Speaker::You ? "you" : "others";
  return {{"speaker", speaker},
          {"start", p.start},
          {"end", p.end},
          {"text", p.text},
          {"voice", p.voice.value_or("")},
          {"label", t.speakerLabel(p).value_or("")},
          {"words", words}};
}

json voiceRecord(const Transcript::Voice& v) {
  return {{"id", v.id},
          {"name", v.name.value_or("")},
          {"seconds", v.seconds},
          {"profile", v.profile ? v.profile->str() : ""},
          {"suggestion", v.suggestion ? v.suggestion->str() : ""}};
}

// The statuses that keep awaitFinal polling. A kind not listed here counts as final.
bool waiting(TranscriptStatus::Kind k) {
  using K = TranscriptStatus::Kind;
  return k == K::Recording || k == K::Queued || k == K::Extracting || k == K::Transcribing;
}

}  // namespace

std::string statusText(const TranscriptStatus& s) {
  using K = TranscriptStatus::Kind;
  switch (s.kind) {
    case K::Recording: return "recording";
    case K::Queued: return "queued";
    case K::Extracting: return "extracting";
    case K::Transcribing: return "transcribing(done: " + std::to_string(s.done) + ", of: " + std::to_string(s.of) + ")";
    case K::Done: return "done";
    // Dumped as a JSON string, so quotes and line breaks in the message are escaped and the status
    // stays on one line.
    case K::Failed: return "failed(" + json(s.failureText).dump() + ")";
    case K::Cancelled: return "cancelled";
  }
  return "";
}

// `extra` is the caller's copy to fill; its own values under the keys set here are overwritten.
void writeRecord(const std::optional<Transcript>& t, const fs::path& file, json extra) {
  if (!t) return;
  extra["status"] = statusText(t->status);
  extra["duration"] = t->duration;
  extra["paragraphs"] = json::array();
  for (const auto& p : t->paragraphs) extra["paragraphs"].push_back(paragraphRecord(p, *t));
  extra["voices"] = json::array();
  for (const auto& v : t->voices) extra["voices"].push_back(voiceRecord(v));
  (void)writeFileAtomically(file, extra.dump(2));
}

platform::SpellChecker& systemSpelling() {
  // Built on the first call and kept until the program ends, so the pointer handed to a queue
  // stays valid.
  static platform::HunspellSpellChecker checker;
  return checker;
}

Transcription makeTranscription(Executor& main, TranscriptStore& store, const QueueOptions& o) {
  Transcription run;
  run.queue = std::make_unique<TranscriptionQueue>(main, store);
  run.registry = std::make_shared<engines::TranscriptionEngineRegistry>();
  TranscriptionQueue::Dependencies qd;
  const auto locations = engines::ModelLocations::standard();
  if (o.standIn) {
    auto engine = std::make_shared<StandInEngine>();
    run.registry->registerEngine(engines::WhisperModel::Provider::Sonvexa, engine);
    run.registry->registerEngine(engines::WhisperModel::Provider::WhisperLocal, engine);
    run.isInstalled = [](const std::string&) { return true; };
    // A speaker models folder given beside the stand-in engine is the offline diariser's; a
    // stand-in run never downloads, so models missing there only leave the others unnamed.
    if (o.speakerModels)
      qd.diarizer = std::make_shared<SpeakerFinder>(SpeakerFinder::Options{*o.speakerModels, [] { return true; }, {}});
    else qd.diarizer = std::make_shared<StandInDiarizer>();
  } else {
    run.registry->registerEngine(engines::WhisperModel::Provider::WhisperLocal, engines::Transcriber::create());
    run.registry->registerEngine(engines::WhisperModel::Provider::Sonvexa, engines::ParakeetEngine::create());
    run.registry->findHandPlacedIn(locations);
    // The locations are copied into the closure, which outlives this function.
    run.isInstalled = [locations](const std::string& id) { return locations.isInstalled(id); };
    // A folder from the options wins over the standard one. The local mode setting is read at each
    // call, so a change during the run counts.
    qd.diarizer = std::make_shared<SpeakerFinder>(
        SpeakerFinder::Options{o.speakerModels.value_or(locations.modelsFolder / "speakers"),
                               [] { return UserDefaults::standard().get(settings::kLocalModeEnabled); },
                               {}});
  }
  qd.registry = run.registry;
  qd.isInstalled = run.isInstalled;
  qd.dictionary = [dictionary = o.dictionary] { return dictionary; };
  qd.spellChecker = &systemSpelling();
  // Calling an empty std::function throws, so a missing one is replaced by a constant no.
  qd.dictationBusy = o.dictationBusy ? o.dictationBusy : [] { return false; };
  qd.keepAudio = [] { return keepAudioFromText(UserDefaults::standard().get(settings::kTranscriptKeepAudio)); };
  // The closure holds the shared pointer, which keeps the profiles alive behind the raw pointer it
  // returns; that is null when none were given.
  qd.voiceProfiles = [voices = o.voices] { return voices.get(); };
  run.queue->setDependencies(std::move(qd));
  // Registered after the dependencies are set, so that resumed jobs find them. Returning `run`
  // moves the unique_ptr but not the queue, so `q` stays valid as long as the caller keeps the
  // run.
  store.whenLoaded([q = run.queue.get()] { q->resumeAfterLaunch(); });
  return run;
}

// A folder that can't be read gives an empty list, and an error on the way keeps the names found
// so far.
std::vector<std::string> folderEntries(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

double secondsSince(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The detached thread only sleeps and posts back, so the store is read on the main executor. Each
// round holds its own shared pointer to the wait, while the executor and the store are references
// that must outlive it.
void awaitFinal(std::shared_ptr<FinalWait> wait, const Uuid& id) {
  auto t = wait->store.transcript(id);
  if (!t) {
    wait->fatal("transcript gone");
    return;
  }
  if (waiting(t->status.kind)) {
    std::thread([wait, id] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      wait->main.post([wait, id] { awaitFinal(wait, id); });
    }).detach();
    return;
  }
  // Runs before `seen` and `status` are taken, so changes it makes to the transcript reach both.
  if (wait->atFinal) wait->atFinal(*t);
  const auto status = t->status.kind;
  // Reading again after the queued work picks up what was saved meanwhile; `seen` stands in when
  // the transcript has gone by then.
  wait->store.afterQueuedWork([wait, id, seen = *t, status] {
    auto last = wait->store.transcript(id);
    json extra = wait->extra ? wait->extra(id, last) : json::object();
    if (!extra.contains("exported")) extra["exported"] = json::array();
    if (!extra.contains("projects")) extra["projects"] = json::array();
    extra["seconds_total"] = secondsSince(wait->since);
    extra["folder"] = folderEntries(wait->store.folder(id));
    extra["title"] = last ? last->title : seen.title;
    writeRecord(last ? last : std::optional(seen), wait->out / "final.json", extra);
    // Created after the record's write has returned, so whoever waits for "done" can read
    // "final.json" at once.
    std::ofstream(wait->out / "done").close();
    wait->finished(status == TranscriptStatus::Kind::Done ? 0 : 1);
  });
}

}  // namespace dorvu::transcripts::probe
