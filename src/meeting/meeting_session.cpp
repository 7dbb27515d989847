#include "meeting/meeting_session.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/atomic_file.h"
#include "audio/track_writer.h"
#include "engines/model_locations.h"
#include "engines/speech_model.h"
#include "platform/assert.h"
#include "platform/interface_text.h"
#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/sealed_store.h"
#include "storage/transcript_exporter.h"
#include "storage/transcript_store.h"

namespace dorvu::meeting {

namespace fs = std::filesystem;
using audio::MeetingTrack;

namespace {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::vector<fs::path> trackFiles(const fs::path& folder, MeetingTrack track) {
  std::string name = audio::meetingTrackRaw(track);
  std::vector<fs::path> out;
  // Only files the writer made: a folder or a link under a track's name is the user's, and is
  // neither repaired nor tidied away.
  const auto isTrack = [](const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(p, ec));
  };
  fs::path first = folder / (name + ".wav");
  if (!isTrack(first)) return out;
  out.push_back(first);
  for (int n = 2;; ++n) {
    fs::path next = folder / (name + "-" + std::to_string(n) + ".wav");
    if (!isTrack(next)) break;
    out.push_back(next);
  }
  return out;
}

std::shared_ptr<MeetingSession> MeetingSession::create(Executor& main, Dependencies deps) {
  return std::shared_ptr<MeetingSession>(new MeetingSession(main, std::move(deps)));
}

MeetingSession::MeetingSession(Executor& main, Dependencies deps) : m_main(main), m_deps(std::move(deps)) {}

void MeetingSession::whenIdle(std::function<void()> done) {
  if (!done) return;
  if (m_state.kind == State::Kind::Idle) {
    m_main.post(std::move(done));
    return;
  }
  m_idleWaiters.push_back(std::move(done));
}

void MeetingSession::becameIdle() {
  m_state = {};
  // Each runs on its own turn of the main loop, after the step that ended the meeting.
  for (auto& waiter : std::exchange(m_idleWaiters, {})) m_main.post(std::move(waiter));
}

std::optional<Uuid> MeetingSession::meetingID() const {
  if (m_state.kind == State::Kind::Idle) return std::nullopt;
  return m_state.id;
}

void MeetingSession::start(const std::string& language, const std::optional<std::string>& title,
                           const std::optional<std::string>& offeredModel,
                           std::function<void(Result<Uuid>)> completion) {
  DORVU_ASSERT(m_main.isCurrent(), "the session belongs to the main executor");
  if (!m_deps.store || m_state.kind != State::Kind::Idle) {
    completion(
        fail(MeetingError::AlreadyRunning, i18nc("Meeting recording error", "A meeting is already being recorded.")));
    return;
  }
  auto noModel = [&] {
    completion(fail(
        MeetingError::NoModel,
        i18nc("Meeting recording error", "No speech model for %1 is downloaded yet. Download one under Speech Models.",
              languageNameInSentence(language))));
  };
  const std::string code = engines::lowerAscii(language);
  std::optional<std::string> chosen = m_deps.model ? m_deps.model(language) : std::nullopt;
  if (!chosen && offeredModel)
    if (auto offered = engines::WhisperModel::find(*offeredModel); offered && offered->languages().count(code))
      chosen = offeredModel;
  // The catalogue's model, or a whisper.cpp file the user put in place by hand.
  auto model = chosen ? findModel(*chosen) : std::nullopt;
  if (!model) return noModel();
  const bool installed = !m_deps.isInstalled || m_deps.isInstalled(model->id);

  Transcript t;
  t.title = title.value_or(i18nc("Default title of a new meeting", "Meeting"));
  t.language = language;
  t.modelID = model->id;
  t.timing = model->isParakeet() ? TimingQuality::Exact : TimingQuality::Approximate;
  t.liveLanguage = language;
  t.titleSource = TitleSource::Automatic;
  LiveMeetingTranscriber::Recognise recognise;
  if (installed && m_deps.recogniser)
    if (auto r = m_deps.recogniser(model->id, language)) recognise = std::move(*r);
  m_modelFailed.reset();
  m_liveLanguage = language;
  begin(std::move(t), recognise, std::move(completion));
  // Set after begin(), which clears it; a start that already failed waits for nothing.
  if (!installed && m_state.kind != State::Kind::Idle) m_waitingForModel = model->id;
}

std::optional<engines::WhisperModel> MeetingSession::findModel(const std::string& id) const {
  return m_deps.findModel ? m_deps.findModel(id) : engines::WhisperModel::find(id);
}

std::map<std::string, int64_t> MeetingSession::liveCounts() const {
  if (!m_live) return {};
  return {{"skipped", m_live->skipped()}, {"echo", m_live->echoWindows()}, {"failures", m_live->failures()}};
}

std::optional<std::string> MeetingSession::modelFor(const std::string& language) const {
  return m_deps.model ? m_deps.model(language) : std::nullopt;
}

bool MeetingSession::changeLanguage(const std::string& language, const std::string& modelID) {
  DORVU_ASSERT(m_main.isCurrent(), "the session belongs to the main executor");
  if (!m_deps.store || m_state.kind == State::Kind::Idle) return false;
  const auto model = findModel(modelID);
  if (!model || !model->serves(language)) return false;
  if (auto t = m_deps.store->transcript(m_state.id)) {
    t->language = language;
    t->modelID = model->id;
    t->timing = model->isParakeet() ? TimingQuality::Exact : TimingQuality::Approximate;
    m_deps.store->save(*t);
  }
  DorvuLogger::shared().info("MeetingSession: " + m_state.id.str() + " is now in " + language + " with " + model->id);
  return true;
}

void MeetingSession::modelsChanged() {
  DORVU_ASSERT(m_main.isCurrent(), "the session belongs to the main executor");
  if (!m_deps.store || !m_waitingForModel) return;
  const std::string id = *m_waitingForModel;
  if (m_deps.isInstalled && m_deps.isInstalled(id)) {
    auto model = findModel(id);
    if (!model) return;
    if (m_live) {
      std::optional<LiveMeetingTranscriber::Recognise> r;
      if (m_deps.recogniser) r = m_deps.recogniser(id, m_liveLanguage);
      m_live->setRecognise(r ? std::move(*r) : LiveMeetingTranscriber::Recognise{});
    }
    m_waitingForModel.reset();
    DorvuLogger::shared().info("MeetingSession: " + id + " arrived, live text starts");
    return;
  }
  if (m_deps.isDownloading && m_deps.isDownloading(id)) return;
  m_waitingForModel.reset();
  m_modelFailed = id;
  DorvuLogger::shared().warn("MeetingSession: " + id + " did not arrive, no live text");
}

void MeetingSession::startForProbe(const std::string& language, const std::string& title,
                                   std::function<void(Result<Uuid>)> completion) {
  DORVU_ASSERT(m_main.isCurrent(), "the session belongs to the main executor");
  if (m_state.kind != State::Kind::Idle) {
    completion(
        fail(MeetingError::AlreadyRunning, i18nc("Meeting recording error", "A meeting is already being recorded.")));
    return;
  }
  Transcript t;
  t.title = title;
  t.language = language;
  t.modelID = m_deps.model ? m_deps.model(language).value_or("") : "";
  // Recorded as a user's meeting is, so the probe's record is the one a user would get.
  const auto model = t.modelID.empty() ? std::nullopt : findModel(t.modelID);
  t.timing = model && model->isParakeet() ? TimingQuality::Exact : TimingQuality::Approximate;
  t.liveLanguage = language;
  m_liveLanguage = language;
  begin(std::move(t), m_deps.recognise, std::move(completion));
}

void MeetingSession::begin(Transcript t, const LiveMeetingTranscriber::Recognise& recognise,
                           std::function<void(Result<Uuid>)> completion) {
  auto& store = *m_deps.store;
  t.source = TranscriptSource::meeting();
  t.status = TranscriptStatus{TranscriptStatus::Kind::Recording};
  fs::path folder = store.folder(t.id);
  if (auto made = createPrivateFolder(folder); !made) {
    completion(fail(MeetingError::CannotCreateFolder,
                    i18nc("Meeting recording error", "The meeting could not be saved."),
                    "create " + folder.string() + ": " + made.error().detail));
    return;
  }
  audio::MeetingFiles files{folder / "you.wav", folder / "others.wav"};
  // Asked before the record is stored: a meeting that cannot be recorded leaves no trace.
  m_source = m_deps.makeSource ? m_deps.makeSource(files) : nullptr;
  if (!m_source) {
    std::error_code ec;
    fs::remove(folder, ec);  // only the empty folder made above
    completion(
        fail(MeetingError::NoSource, i18nc("Meeting recording error", "The meeting's audio could not be opened.")));
    return;
  }
  if (m_deps.translateTo)
    if (auto target = m_deps.translateTo(t.language); target && *target != t.language)
      t.translation = TranscriptTranslation{*target, {}};
  store.save(t);
  m_state = State{State::Kind::Starting, t.id, {}};
  m_problems.clear();
  m_waitingForModel.reset();
  {
    std::lock_guard lock(m_bank.lock);
    m_bank.windows.clear();
    m_bank.fed.clear();
  }
  if (m_deps.keepAwake) m_letSleep = m_deps.keepAwake();
  // Without an engine the live transcriber is made all the same: the model may still arrive.
  if (recognise || m_deps.recogniser) {
    m_live = LiveMeetingTranscriber::create(m_main, recognise, m_deps.dictationBusy, files.others);
    std::weak_ptr<MeetingSession> weakSelf = weak_from_this();
    Uuid meeting = t.id;
    m_live->onWords = [weakSelf, meeting](MeetingTrack track, std::vector<TimedWord> words) {
      if (auto self = weakSelf.lock()) self->appendLive(meeting, track, std::move(words));
    };
  }
  std::weak_ptr<MeetingSession> weak = weak_from_this();
  const uint64_t number = ++m_sources;
  hear(number);
  m_source->onSamples = [weak, number](MeetingTrack track, const std::vector<float>& s, double at) {
    if (auto self = weak.lock()) self->receiveFrom(number, track, s, at);
  };
  m_source->onProblem = [weak, number, &main = m_main](const audio::MeetingProblem& p) {
    main.post([weak, number, p] {
      auto self = weak.lock();
      if (!self || self->m_heard != number) return;
      self->noteProblem(p);
      if (self->onProblem) self->onProblem(p);
    });
  };
  m_source->onRecovered = [weak, number, &main = m_main](audio::MeetingRecovery r) {
    main.post([weak, number, r] {
      auto self = weak.lock();
      if (!self || self->m_heard != number) return;
      const auto cleared = self->noteRecovery(r);
      if (!cleared.empty() && self->onRecovered) self->onRecovered(cleared);
    });
  };
  Uuid id = t.id;
  // The meeting runs from the request, the record's own creation time, not from the source's answer.
  const Date since = t.createdAt;
  std::weak_ptr<audio::MeetingAudioSource> answering = m_source;
  m_source->start([weak, id, since, answering, &main = m_main, completion](std::optional<Error> error) {
    main.post([weak, id, since, answering, error, completion] {
      if (auto self = weak.lock()) self->started(id, since, answering.lock(), error, completion);
    });
  });
}

void MeetingSession::started(const Uuid& id, Date since, std::shared_ptr<audio::MeetingAudioSource> source,
                             std::optional<Error> error, std::function<void(Result<Uuid>)> completion) {
  if (m_state.kind != State::Kind::Starting || m_state.id != id) {
    // Stopped (or replaced) before the source answered: that source must not record on. Its
    // callbacks are left as they are, since its own queues may be calling them right now; they
    // carry the source's number, which the session no longer hears.
    // The answer lets go of the source; held until then, since nothing else holds it.
    if (source) {
      auto held = std::make_shared<std::shared_ptr<audio::MeetingAudioSource>>(source);
      source->stop([held](double) { held->reset(); });
    }
    completion(
        fail(MeetingError::Cancelled, i18nc("Meeting recording error", "The meeting was stopped before it started.")));
    return;
  }
  if (error) {
    DorvuLogger::shared().warn("MeetingSession: the meeting did not start: " + error->detail);
    m_deps.store->remove(id);
    dropSource();
    if (m_live) m_live->abandon();
    m_live.reset();
    m_waitingForModel.reset();
    allowSleep();
    becameIdle();
    completion(fail(MeetingError::SourceFailed, error->message, error->detail));
    return;
  }
  m_state = State{State::Kind::Recording, id, since};
  std::string how;
  if (auto t = m_deps.store->transcript(id)) how = " in " + t->language + " with " + t->modelID;
  DorvuLogger::shared().info("MeetingSession: recording " + id.str() + how);
  completion(id);
}

// The live text's threads may outlive the session (one holds the transcriber while the program
// ends): they start no window from now on, since what a window reaches goes with the session.
MeetingSession::~MeetingSession() {
  if (m_live) m_live->abandon();
}

void MeetingSession::stop(std::function<void()> done) {
  DORVU_ASSERT(m_main.isCurrent(), "the session belongs to the main executor");
  if (m_state.kind == State::Kind::Idle || !m_source) {
    if (done) done();
    return;
  }
  if (m_state.kind == State::Kind::Starting) {
    // The source is kept alive by its own start answer, which stops it and cancels the start.
    m_deps.store->remove(m_state.id);
    dropSource();
    if (m_live) m_live->abandon();
    m_live.reset();
    m_waitingForModel.reset();
    m_problems.clear();
    allowSleep();
    becameIdle();
    if (done) done();
    return;
  }
  if (m_state.kind == State::Kind::Stopping) {
    // The source stops once; a second stop hears when it has.
    if (done) m_stopWaiters.push_back(std::move(done));
    return;
  }
  Uuid id = m_state.id;
  m_state = State{State::Kind::Stopping, id, {}};
  std::weak_ptr<MeetingSession> weak = weak_from_this();
  m_source->stop([weak, id, &main = m_main, done](double seconds) {
    main.post([weak, id, seconds, done] {
      if (auto self = weak.lock()) self->finish(id, seconds, done);
      else if (done) done();
    });
  });
}

void MeetingSession::finish(const Uuid& id, double seconds, std::function<void()> done) {
  std::vector<std::pair<MeetingTrack, audio::SpeechWindows::Window>> last;
  {
    std::lock_guard lock(m_bank.lock);
    for (MeetingTrack track : {MeetingTrack::You, MeetingTrack::Others}) {
      auto it = m_bank.windows.find(track);
      if (it == m_bank.windows.end()) continue;
      auto& w = it->second;
      if (int64_t(w.samples.size()) >= kFlushMinimumSamples) {
        w.analyse({}, true);
        if (auto cut = w.cut()) last.emplace_back(track, std::move(*cut));
      } else {
        w.samples.clear();
        w.windowStart.reset();
        w.speechSamples = 0;
        w.quietSamples.reset();
      }
    }
  }
  for (auto& [track, w] : last) window(track, w);
  if (auto live = m_live) {
    // The last windows' words land before the record is stored for transcription.
    std::weak_ptr<MeetingSession> weak = weak_from_this();
    live->finish([weak, id, seconds, done] {
      if (auto self = weak.lock()) self->stored(id, seconds, done);
      else if (done) done();
    });
    return;
  }
  stored(id, seconds, done);
}

void MeetingSession::stored(const Uuid& id, double seconds, std::function<void()> done) {
  auto& store = *m_deps.store;
  // A meeting whose tracks the disk took no sound of is no meeting to keep: it would stand in
  // the list as an empty one, with nothing to transcribe.
  const bool refused = std::any_of(m_problems.begin(), m_problems.end(), [](const audio::MeetingProblem& p) {
    return p.kind == audio::MeetingProblem::Kind::CannotWrite;
  });
  double recorded = 0;
  if (refused)
    for (MeetingTrack track : {MeetingTrack::You, MeetingTrack::Others})
      for (const auto& file : trackFiles(store.folder(id), track)) recorded += audio::TrackWriter::trackDuration(file);
  if (refused && recorded <= 0) {
    DorvuLogger::shared().warn("MeetingSession: the disk took no sound of " + id.str() + "; it is not kept");
    store.remove(id);
  } else if (auto t = store.transcript(id)) {
    t->duration = seconds;
    t->status = TranscriptStatus{TranscriptStatus::Kind::Queued};
    store.save(*t);
  }
  if (m_deps.stopTranslating) m_deps.stopTranslating(id);
  DorvuLogger::shared().info("MeetingSession: stopped " + id.str() + " after " + std::to_string(int64_t(seconds)) +
                             " s");
  dropSource();
  m_live.reset();
  m_waitingForModel.reset();
  {
    // The ended meeting's sound and levels go with it.
    std::lock_guard lock(m_bank.lock);
    m_bank.windows.clear();
    m_bank.fed.clear();
  }
  allowSleep();
  becameIdle();
  if (m_deps.wakeQueue) m_deps.wakeQueue();
  if (done) done();
  auto waiters = std::exchange(m_stopWaiters, {});
  for (auto& waiter : waiters) waiter();
}

namespace {

// What a meeting folder holds besides its tracks, and how much sound the tracks hold.
struct FolderSound {
  double seconds = 0;
  std::vector<std::string> repaired;
  bool onlyTracks = true;
  // Besides the tracks only copies of its record set aside (a key lost with the record).
  bool onlyTracksAndCopies = true;
};

FolderSound measureTracks(const fs::path& folder) {
  FolderSound out;
  std::vector<fs::path> tracks;
  for (MeetingTrack track : {MeetingTrack::You, MeetingTrack::Others}) {
    double seconds = 0;
    for (const auto& file : trackFiles(folder, track)) {
      tracks.push_back(file);
      auto repaired = audio::TrackWriter::repairHeader(file);
      if (!repaired) DorvuLogger::shared().warn("MeetingSession: " + repaired.error().detail);
      else if (*repaired) out.repaired.push_back(file.filename().string());
      seconds += audio::TrackWriter::trackDuration(file);
    }
    out.seconds = std::max(out.seconds, seconds);
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  const std::string copyPrefix = "transcript.unreadable-";
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (std::find(tracks.begin(), tracks.end(), it->path()) != tracks.end()) continue;
    out.onlyTracks = false;
    std::error_code kind;
    if (!it->path().filename().string().starts_with(copyPrefix) || !it->is_regular_file(kind) || it->is_symlink(kind))
      out.onlyTracksAndCopies = false;
  }
  if (ec) out.onlyTracks = out.onlyTracksAndCopies = false;
  return out;
}

// The tracks of a meeting cut off before any sound: each regular track file no longer than a
// header is removed, then the folder when nothing else is left in it. Nothing else is touched,
// whatever its name. Empty when all went as meant, else why not.
std::string tidyEmptyTracks(const fs::path& folder) {
  for (MeetingTrack track : {MeetingTrack::You, MeetingTrack::Others})
    for (const auto& file : trackFiles(folder, track)) {
      std::error_code ec;
      const auto size = fs::file_size(file, ec);
      if (ec || size > uint64_t(audio::TrackWriter::kHeaderBytes))
        return file.filename().string() + " holds more than a header";
      fs::remove(file, ec);
      if (ec) return "could not remove " + file.filename().string() + ": " + ec.message();
    }
  std::error_code ec;
  if (fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);
  return ec ? ec.message() : "";
}

// When the tracks were last written, less their length: the best guess at the meeting's start.
Date startFromTracks(const fs::path& folder, double seconds) {
  std::optional<fs::file_time_type> latest;
  for (MeetingTrack track : {MeetingTrack::You, MeetingTrack::Others})
    for (const auto& file : trackFiles(folder, track)) {
      std::error_code ec;
      const auto at = fs::last_write_time(file, ec);
      if (!ec && (!latest || at > *latest)) latest = at;
    }
  if (!latest) return Date::now();
  const auto end = Date::fromTimePoint(std::chrono::file_clock::to_sys(*latest));
  return Date{end.sinceReference - seconds};
}

}  // namespace

std::vector<MeetingSession::Recovered> MeetingSession::recoverInterrupted() {
  DORVU_ASSERT(m_main.isCurrent(), "the session belongs to the main executor");
  if (!m_deps.store) return {};
  auto& store = *m_deps.store;
  auto current = meetingID();
  std::vector<Recovered> out;
  // A copy: every save below changes the store's list.
  const std::vector<Transcript> all = store.transcripts();
  for (Transcript t : all) {
    if (t.status.kind != TranscriptStatus::Kind::Recording || (current && *current == t.id)) continue;
    FolderSound sound = measureTracks(store.folder(t.id));
    Recovered r{t.id, sound.seconds, std::move(sound.repaired)};
    // Read afresh: the repairs took time, and the record may have gone meanwhile.
    if (auto fresh = store.transcript(t.id)) {
      fresh->duration = r.seconds;
      fresh->status = TranscriptStatus{TranscriptStatus::Kind::Queued};
      store.save(*fresh);
    }
    DorvuLogger::shared().warn("MeetingSession: recovered interrupted meeting " + t.id.str() + ", " +
                               std::to_string(int64_t(r.seconds)) + " s");
    out.push_back(std::move(r));
  }
  recoverUnlisted(current, out);
  if (m_deps.wakeQueue) m_deps.wakeQueue();
  return out;
}

// A meeting cut off before its record was first written (the record is saved on the store's
// queue after the tracks are made), or whose record was damaged, has tracks but no listed
// transcript. Their sound is the user's: it is queued as a meeting of its own, or said why not.
void MeetingSession::recoverUnlisted(const std::optional<Uuid>& current, std::vector<Recovered>& out) {
  auto& store = *m_deps.store;
  m_notRecovered.clear();
  std::vector<std::pair<Uuid, fs::path>> folders;
  std::error_code ec;
  fs::directory_iterator it(store.root(), ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
    const auto id = Uuid::parse(it->path().filename().string());
    // A folder named otherwise is no transcript's (a deletion under way, a set-aside copy).
    if (!id || id->str() != it->path().filename().string()) continue;
    if (store.transcript(*id) || store.wasDeleted(*id) || (current && *current == *id)) continue;
    if (trackFiles(it->path(), MeetingTrack::You).empty() && trackFiles(it->path(), MeetingTrack::Others).empty())
      continue;  // a file's transcript or a package, not a meeting
    folders.emplace_back(*id, it->path());
  }
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  auto& log = DorvuLogger::shared();
  for (const auto& [id, folder] : folders) {
    const fs::path record = folder / "transcript.json";
    std::error_code exists;
    const auto recordStatus = fs::symlink_status(record, exists);
    const bool hasRecord = fs::exists(recordStatus);
    // A link (to nothing, or anywhere) or a folder in the record's place is nothing the store
    // wrote or waits to read: the tracks are recovered past it.
    const bool strayRecord = hasRecord && !fs::is_regular_file(recordStatus);
    // A record that could not be read for want of the key is whole: it waits for a run with it.
    if (hasRecord && !strayRecord && !store.damagedRecords().count(id)) continue;
    const std::string recordIs = strayRecord ? "not a file" : "damaged";
    FolderSound sound = measureTracks(folder);
    if (sound.seconds <= 0) {
      if (!hasRecord && sound.onlyTracksAndCopies) {
        if (const std::string why = tidyEmptyTracks(folder); !why.empty())
          log.warn("MeetingSession: could not tidy the folder " + id.str() +
                   " of a meeting cut off before any sound: " + why);
        else if (sound.onlyTracks)
          log.info("MeetingSession: removed the folder " + id.str() + " of a meeting cut off before any sound");
        else log.info("MeetingSession: removed the empty tracks of " + id.str() + "; the copy of its record stays");
        continue;
      }
      const std::string reason = hasRecord ? "its record is " + recordIs + " and its tracks hold no sound"
                                           : "its tracks hold no sound, beside other files";
      log.warn("MeetingSession: could not recover the meeting in " + id.str() + ": " + reason + "; left in place");
      m_notRecovered.push_back({id, reason});
      continue;
    }
    if (hasRecord) {
      const auto aside = UnreadableFileQuarantine::setAside(record, std::chrono::system_clock::now());
      if (!aside) {
        const std::string reason = "its damaged record could not be set aside";
        log.error("MeetingSession: could not recover the meeting in " + id.str() + ": " + reason + "; left in place");
        m_notRecovered.push_back({id, reason});
        continue;
      }
      log.warn("MeetingSession: the damaged record of " + id.str() + " is kept as " + aside->filename().string());
    }
    Transcript t;
    t.id = id;
    t.title = i18nc("Title of a meeting recovered after a crash", "Recovered meeting");
    t.titleSource = TitleSource::Automatic;
    t.createdAt = startFromTracks(folder, sound.seconds);
    t.language = m_deps.language ? m_deps.language() : "sv";
    // With no model installed, the language's own: the queue then names the model to download.
    std::optional<std::string> modelID = modelFor(t.language);
    if (!modelID)
      if (auto fallback = engines::WhisperModel::find(engines::defaultModelID(t.language));
          fallback && fallback->languages().count(engines::lowerAscii(t.language)))
        modelID = fallback->id;
    if (modelID) {
      t.modelID = *modelID;
      if (auto model = findModel(*modelID))
        t.timing = model->isParakeet() ? TimingQuality::Exact : TimingQuality::Approximate;
    }
    t.duration = sound.seconds;
    t.status = TranscriptStatus{TranscriptStatus::Kind::Queued};
    store.save(t);
    log.warn("MeetingSession: recovered the meeting in " + id.str() + " from its tracks (" +
             (hasRecord ? "its record was " + recordIs : std::string("it had no record")) + "), " +
             std::to_string(int64_t(sound.seconds)) + " s");
    out.push_back(Recovered{id, sound.seconds, std::move(sound.repaired), true});
  }
}

void MeetingSession::noteProblem(const audio::MeetingProblem& p) {
  std::erase(m_problems, p);
  m_problems.push_back(p);
}

std::vector<audio::MeetingProblem> MeetingSession::noteRecovery(audio::MeetingRecovery r) {
  using K = audio::MeetingProblem::Kind;
  auto clears = [r](K k) {
    switch (r) {
      case audio::MeetingRecovery::Others:
        return k == K::OthersStopped || k == K::WaitingForPermission || k == K::OthersNeedPermission;
      case audio::MeetingRecovery::You: return k == K::YouStopped;
      case audio::MeetingRecovery::AudioSystem: return k == K::AudioSystemBusy;
    }
    return false;
  };
  std::vector<audio::MeetingProblem> cleared;
  std::copy_if(m_problems.begin(), m_problems.end(), std::back_inserter(cleared),
               [&](const audio::MeetingProblem& p) { return clears(p.kind); });
  std::erase_if(m_problems, [&](const audio::MeetingProblem& p) { return clears(p.kind); });
  return cleared;
}

float MeetingSession::level(audio::MeetingTrack track) const {
  std::lock_guard lock(m_bank.lock);
  auto fed = m_bank.fed.find(track);
  auto w = m_bank.windows.find(track);
  // A track that has not been fed for half a second is silent, whatever it last measured.
  if (fed == m_bank.fed.end() || w == m_bank.windows.end() || steadySeconds() - fed->second > 0.5) return 0;
  return w->second.level;
}

void MeetingSession::allowSleep() {
  if (auto release = std::exchange(m_letSleep, nullptr)) release();
}

void MeetingSession::hear(uint64_t source) {
  m_heard = source;
  std::lock_guard lock(m_bank.lock);
  m_bank.feeding = source;
}

void MeetingSession::dropSource() {
  m_source.reset();
  hear(0);
}

void MeetingSession::receive(MeetingTrack track, const std::vector<float>& samples, double at) {
  receiveFrom(0, track, samples, at);
}

void MeetingSession::receiveFrom(uint64_t source, MeetingTrack track, const std::vector<float>& samples, double at) {
  std::vector<audio::SpeechWindows::Window> ready;
  {
    std::lock_guard lock(m_bank.lock);
    if (source != 0 && source != m_bank.feeding) return;
    ready = m_bank.windows[track].feed(samples, at);
    m_bank.fed[track] = steadySeconds();
  }
  if (ready.empty()) return;
  std::weak_ptr<MeetingSession> weak = weak_from_this();
  m_main.post([weak, track, ready = std::move(ready)]() mutable {
    if (auto self = weak.lock()) self->deliver(track, std::move(ready));
  });
}

void MeetingSession::deliver(MeetingTrack track, std::vector<audio::SpeechWindows::Window> windows) {
  for (const auto& w : windows) window(track, w);
}

void MeetingSession::window(MeetingTrack track, const audio::SpeechWindows::Window& w) {
  if (onSpeech) onSpeech(track, w);
  if (m_live) m_live->enqueue(w.samples, track, w.start);
}

void MeetingSession::appendLive(const Uuid& id, MeetingTrack track, std::vector<TimedWord> words) {
  if (!m_deps.store || words.empty()) return;
  // Each window is its own paragraph: a delivery adds one, it never rebuilds those before it.
  // The record refuses words once the queue has begun it, so late words never mix with its text.
  if (auto t = m_deps.store->transcript(id)) {
    const size_t before = t->paragraphs.size();
    t->appendLiveWords(std::move(words),
                       track == MeetingTrack::You ? Transcript::Speaker::You : Transcript::Speaker::Others);
    if (t->paragraphs.size() != before) m_deps.store->save(*t);
  }
  // A target chosen at the start or while recording: the new paragraphs are translated as they come.
  if (auto again = m_deps.store->transcript(id); again && again->translation && m_deps.translate) m_deps.translate(id);
}

}  // namespace dorvu::meeting
