#include "transcripts/transcription_queue.h"

#include "platform/atomic_file.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "transcripts/audio_importer.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <future>
#include <tuple>

#include "audio/echo_check.h"
#include "engines/hand_placed_models.h"
#include "engines/live_dictionary_text.h"
#include "engines/model_locations.h"
#include "engines/model_offer.h"
#include "platform/language/language_recognizer.h"
#include "text/sentence_languages.h"
#include "audio/float_wav_writer.h"
#include "speech/foundation/audio_converter.h"
#include "audio/track_writer.h"
#include "meeting/meeting_turns.h"
#include "platform/media/media_file.h"
#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_exporter.h"
#include "storage/transcript_store.h"
#include "storage/transcript_words.h"
#include "speech/foundation/ml/runtime/executor.h"
#include "speech/foundation/usable_processors.h"
#include "transcripts/error_code_text.h"
#include "transcripts/meeting_audio_files.h"
#include "transcripts/unheard_stretches.h"

namespace dorvu::transcripts {

namespace fs = std::filesystem;
using engines::WhisperModel;
using ModelFamily = WhisperModel::ModelFamily;
using Kind = TranscriptStatus::Kind;

namespace {

// Ends a job: the user stopped it, its record is gone, or the queue is going away.
struct JobCancelled {};
struct QueueStopping {};
struct JobFailed {
  QueueError code;
  std::string message;
  std::string detail;
  std::optional<Error> cause;  // what the problem code names for a plain failure
};

// Names typed for a file may carry any blank at their ends, a no-break space pasted in among them.
std::string trimmed(const std::string& s) { return unicode::trimWhitespace(s); }

// The store cannot seal what the job would save: the job goes back to waiting.
struct KeyMissing {};

// The disk has no room for the job's work copies: the job goes back to waiting until it has.
struct NoRoom {
  fs::path folder;
  std::optional<uint64_t> needed;  // bytes the work copies take, when known
  std::string detail;
};

// A write that found no room, the writer's own error or the importer's around it.
bool foundNoRoom(const Error& e) { return e.shortForm == writeFailureCause(ENOSPC); }

std::optional<uint64_t> freeBytes(const fs::path& folder) {
  struct statvfs s {};
  if (::statvfs(folder.c_str(), &s) != 0) return std::nullopt;
  return uint64_t(s.f_bavail) * uint64_t(s.f_frsize);
}

// What the user reads while the queue waits for room: that the disk is full and, when known,
// how much room the meeting still needs.
std::string noRoomText(const NoRoom& room) {
  std::string text;
  if (room.needed) {
    const uint64_t free = freeBytes(room.folder).value_or(0);
    const uint64_t missing = *room.needed > free ? *room.needed - free : 0;
    const uint64_t mb = std::max<uint64_t>(1, (missing + 999'999) / 1'000'000);
    text = i18nc("Transcription progress",
                 "The disk is full, so transcription is waiting. It needs about %1 MB more free space where Dorvu "
                 "keeps its data. It carries on by itself once there's room.",
                 interface_text::numberText(double(mb)));
  } else {
    text = i18nc("Transcription progress",
                 "The disk is full, so transcription is waiting. Free some space where Dorvu keeps its data. It "
                 "carries on by itself once there's room.");
  }
  return text;
}

// The whisper programs take longer pieces than the Parakeet engine.
bool whisperFamily(ModelFamily family) { return family != ModelFamily::Revovuvavo && family != ModelFamily::Ultra; }

// Where the sound of a file transcript is now: its path, else the copy kept in its folder. A
// phone recording package is never read again as sound.
std::optional<fs::path> fileSound(const Transcript& t, const fs::path& folder) {
  std::error_code ec;
  const std::string& path = t.source.file->path;
  const std::string ext = unicode::asciiLowercased(fs::path(path).extension().string());
  if (ext != ".dorvurec" && fs::is_regular_file(path, ec)) return fs::path(path);
  if (t.audioFile && fs::path(*t.audioFile).filename() == fs::path(*t.audioFile) &&
      fs::is_regular_file(folder / *t.audioFile, ec))
    return folder / *t.audioFile;
  return std::nullopt;
}

// Files that live only for one step of a job: removed when the step ends, whichever way.
struct TemporaryFiles {
  std::vector<fs::path> files;
  explicit TemporaryFiles(std::vector<fs::path> paths) : files(std::move(paths)) {}
  TemporaryFiles(const TemporaryFiles&) = delete;
  TemporaryFiles& operator=(const TemporaryFiles&) = delete;
  ~TemporaryFiles() { remove(); }
  void remove() {
    std::error_code ignored;
    for (const auto& f : files) fs::remove(f, ignored);
    files.clear();
  }
};

// The languages a file may be suggested in, in the order offered.
const std::vector<std::string>& offeredLanguages() {
  static const std::vector<std::string> codes{"sv", "no", "da", "en", "de", "fr", "es",
                                              "it", "pt", "nl", "pl", "uk", "ru"};
  return codes;
}

}  // namespace

std::string problemCode(QueueError e, const std::optional<Error>& cause) {
  switch (e) {
    case QueueError::ModelMissing: return "DV-MODEL";
    case QueueError::NoEngine: return "DV-ENGINE";
    case QueueError::SourceMissing: return "DV-SOURCE";
    case QueueError::CannotSave: return "DV-SAVE";
    case QueueError::Failed: break;
  }
  return cause ? problemCode(*cause) : "DV-FAILED";
}

std::string problemCode(const Error& error) {
  if (error.domain == typeid(QueueError).name()) return problemCode(static_cast<QueueError>(error.code));
  if (error.domain == typeid(ImportError::Kind).name()) {
    // The code an importer error carries (FFmpeg's, an errno) is its short form.
    const auto carried = [&error](const char* word) {
      return std::string(word) + (error.shortForm.empty() ? "" : "-" + error.shortForm);
    };
    switch (static_cast<ImportError::Kind>(error.code)) {
      case ImportError::Kind::UnsupportedFormat: return "DV-FORMAT";
      case ImportError::Kind::Unreadable: return carried("DV-READ");
      case ImportError::Kind::NotEnoughSpace: return "DV-DISK";
      case ImportError::Kind::NoPermission: return "DV-PERMISSION";
      case ImportError::Kind::CloudUnavailable: return carried("DV-CLOUD");
      case ImportError::Kind::NoAudioTrack: return "DV-NO-AUDIO";
      case ImportError::Kind::CopyProtected: return "DV-PROTECTED";
      case ImportError::Kind::Empty: return "DV-EMPTY";
      case ImportError::Kind::NoAccess: return "DV-ACCESS";
      case ImportError::Kind::StillDownloading: return "DV-DOWNLOADING";
    }
  }
  return "DV-" + errorCodeChain(error);
}

KeepAudio keepAudioFromText(std::string_view text) {
  if (text == "month") return KeepAudio::Month;
  if (text == "never") return KeepAudio::Never;
  return KeepAudio::Always;
}

std::vector<DictionaryEntry> engineDictionary(const std::vector<DictionaryEntry>& entries,
                                              const std::vector<std::string>& vocabulary) {
  std::vector<DictionaryEntry> out = entries;
  std::set<std::string> keys;
  // In any alphabet's letter case: "ÖSTEN" is spelt already by "östen".
  for (const auto& e : entries) keys.insert(unicode::lowercased(e.replacement.value_or(e.term)));
  std::vector<std::string> seen;
  for (const auto& raw : vocabulary) {
    std::string word = trimmed(raw);
    if (word.empty() || std::ranges::find(seen, word) != seen.end()) continue;
    seen.push_back(word);
    if (keys.count(unicode::lowercased(word))) continue;
    DictionaryEntry e;
    e.id = Uuid::random();
    e.term = word;
    e.createdAt = std::chrono::system_clock::now();
    e.purpose = DictionaryEntry::Purpose::Spelling;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<TimeRange> planMeetingPieces(const std::vector<float>& frames, ModelFamily family) {
  if (whisperFamily(family)) return speechPieces(frames, 0.8, 0.25, 12, 25, 29.5);
  std::vector<TimeRange> kept;
  const float reference = referenceLevel(frames);
  for (const auto& r : planPieces(frames, 9, 12, 14.5))
    if (isAudible(frames, r.start, r.end, reference)) kept.push_back(r);
  return kept;
}

std::vector<TimeRange> planFilePieces(const std::vector<float>& frames, ModelFamily family) {
  const bool whisper = whisperFamily(family);
  std::vector<TimeRange> kept;
  const float reference = referenceLevel(frames);
  for (const auto& r : whisper ? planPieces(frames, 12, 25, 29.5) : planPieces(frames, 9, 12, 14.5))
    if (isAudible(frames, r.start, r.end, reference)) kept.push_back(r);
  return kept;
}

std::optional<std::string> suggestedLanguage(const std::string& text, const std::string& current,
                                             const std::set<std::string>& allowed,
                                             const platform::LanguageRecognizer& recognizer) {
  const auto found = text::detectSentenceLanguages(text, recognizer);
  if (found.words < 50) return std::nullopt;
  if (auto own = found.shares.find(current); own != found.shares.end() && own->second > 0.2) return std::nullopt;
  std::optional<std::pair<std::string, double>> best;
  for (const auto& [code, share] : found.shares)
    if (!best || share > best->second) best = std::pair{code, share};
  if (!best || best->first == current || best->second < 0.7 || !allowed.count(best->first)) return std::nullopt;
  return best->first;
}

namespace {

std::vector<Transcript::Paragraph> fileParagraphs(const std::vector<TimedWord>& words) {
  std::vector<Transcript::Paragraph> out;
  for (auto& g :
       TranscriptWords::paragraphGroups(words, meeting::MeetingTurns::kPause, meeting::MeetingTurns::kSoftLength,
                                        meeting::MeetingTurns::kHardLength))
    out.push_back(Transcript::Paragraph::fromWords(std::move(g), std::nullopt));
  return out;
}

}  // namespace

// What the worker thread shares with the queue; lambdas posted to the main executor hold it, so
// they do nothing once the queue is gone.
struct TranscriptionQueue::Shared {
  std::mutex lock;
  std::set<Uuid> cancelled;
  std::atomic<bool> stopping{false};
  std::atomic<bool> alive{true};
  std::condition_variable wake;
};

namespace {

// Runs `work` on the main executor and waits for its answer; gives up when the queue stops.
template <class F>
auto onMain(Executor& main, const std::shared_ptr<TranscriptionQueue::Shared>& shared, F work) -> decltype(work()) {
  using T = decltype(work());
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  main.post([shared, promise, work = std::move(work)]() mutable {
    if (!shared->alive) {
      promise->set_exception(std::make_exception_ptr(QueueStopping{}));
      return;
    }
    try {
      if constexpr (std::is_void_v<T>) {
        work();
        promise->set_value();
      } else {
        promise->set_value(work());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
    if (shared->stopping) throw QueueStopping{};
  return future.get();
}

}  // namespace

// One meeting from its two recorded tracks to a finished transcript: preparation, pieces,
// speakers, finishing. Runs on the worker thread; the record is read and written on the main
// executor only.
class TranscriptionQueue::Job {
 public:
  Job(TranscriptionQueue& q, Transcript t, WhisperModel model,
      std::shared_ptr<engines::TimedTranscriptionEngine> engine, Dependencies deps)
      : m_q(q),
        m_id(t.id),
        m_start(std::move(t)),
        m_model(std::move(model)),
        m_engine(std::move(engine)),
        m_deps(std::move(deps)) {
    m_folder = sync([this] { return m_q.m_store.folder(m_id); });
    m_meeting = m_start.source.isMeeting();
    m_workYou = m_folder / (m_meeting ? "work-you.wav" : "work.wav");
    m_workOthers = m_folder / "work-others.wav";
  }

  void run() {
    std::error_code ec;
    const auto& t = m_start;
    bool resume = !t.pieces.empty() && (fs::exists(m_workYou, ec) || (m_meeting && fs::exists(m_workOthers, ec)) ||
                                        t.piecesDone >= int64_t(t.pieces.size()));
    // The engine's model is loaded once for all the pieces, even where it keeps another between uses.
    if (!resume || t.piecesDone < int64_t(t.pieces.size())) m_loaded = m_engine->keepLoaded(m_model);
    Transcript record = resume ? recordIfWanted() : m_meeting ? prepare() : prepareFile();
    if (m_meeting) startCompression();
    transcribePieces(std::move(record));
    m_loaded.reset();  // a model the engine would not keep is not held while the speakers are found
    if (m_meeting) findSpeakers();
    finish();
  }

 private:
  template <class F>
  auto sync(F work) -> decltype(work()) {
    return onMain(m_q.m_main, m_q.m_shared, std::move(work));
  }

  void setStage(Stage s) {
    sync([this, s] { m_q.setStage(s); });
  }

  // Kept tracks are compressed while the pieces are recognised rather than after them; the
  // copies are put in place only when the meeting is finished.
  void startCompression() {
    KeepAudio keep = sync([this] { return m_deps.keepAudio ? m_deps.keepAudio() : KeepAudio::Always; });
    if (keep != KeepAudio::Never)
      m_compression = std::make_unique<MeetingTrackCompression>(m_folder, m_workYou, m_workOthers);
  }

  // The stored record while the job is still wanted.
  Transcript recordIfWanted() {
    if (m_q.m_shared->stopping) throw QueueStopping{};
    {
      std::lock_guard lock(m_q.m_shared->lock);
      if (m_q.m_shared->cancelled.count(m_id)) throw JobCancelled{};
    }
    auto t = sync([this] { return m_q.m_store.transcript(m_id); });
    if (!t) throw JobCancelled{};
    return *t;
  }

  // Changes the stored record, when there still is one.
  template <class F>
  void update(F change) {
    sync([this, change = std::move(change)]() mutable {
      if (auto t = m_q.m_store.transcript(m_id)) {
        change(*t);
        m_q.m_store.save(*t);
      }
    });
  }

  // Waits until the store has done the file work asked of it before: the status just saved is on
  // disk, and the removal of an earlier run's work files (a run again asks for it) cannot reach
  // the files this run writes. A queue that is going away stops waiting: its owner waits for
  // the store at quit with a bound of its own, which a worker held here would defeat.
  void storeDrained() {
    auto drained = sync([this] { return m_q.m_store.drained(); });
    while (drained.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
      if (m_q.m_shared->stopping) throw QueueStopping{};
  }

  Transcript prepare() {
    setStage({Stage::Kind::Extracting, 0, 0, 0});
    update([](Transcript& t) { t.status = TranscriptStatus{Kind::Extracting}; });
    storeDrained();
    auto you = meetingTrackFile("you", m_folder);
    auto others = meetingTrackFile("others", m_folder);
    if (!you && !others)
      throw JobFailed{QueueError::SourceMissing,
                      i18nc("Transcription problem", "The original file can't be found anymore."),
                      "no track in " + m_folder.string()};
    // Only a recorded WAV can have been left with a stale header by a killed recorder.
    for (const auto& track : {you, others})
      if (track && track->extension() == ".wav") {
        if (auto r = audio::TrackWriter::repairHeader(*track); !r)
          DorvuLogger::shared().warn("TranscriptionQueue: " + r.error().detail);
      }
    // Echo of the others' sound in the microphone would be transcribed twice; a failed check
    // never fails the job.
    std::optional<fs::path> mic = you;
    const fs::path clean = m_folder / "you.clean.wav";
    // The copies made for the echo check serve this preparation only: they go however it ends,
    // a failed or stopped one included, and are not left for a later run to find.
    TemporaryFiles temporary({clean});
    if (you && others) {
      // The comparison reads the recorder's own layout only: a kept, compressed track is
      // compared through a decoded copy of it.
      fs::path youInput = *you, othersInput = *others;
      for (auto [track, name, input] :
           {std::tuple{*you, "you", &youInput}, std::tuple{*others, "others", &othersInput}}) {
        if (track.extension() == ".wav") continue;
        const fs::path copy = m_folder / (std::string(name) + ".decoded.wav");
        auto written =
            AudioImporter::writeSpeechWav(track, copy, [shared = m_q.m_shared] { return shared->stopping.load(); });
        temporary.files.push_back(copy);
        if (written) {
          *input = copy;
        } else if (!m_q.m_shared->stopping) {
          DorvuLogger::shared().warn("TranscriptionQueue: " + m_id.str() + " couldn't decode " + name +
                                     " for the echo check: " + written.error().message);
        }
      }
      if (youInput.extension() == ".wav" && othersInput.extension() == ".wav") {
        auto muted = audio::echo::writeCleanedYou(youInput, othersInput, clean);
        if (muted && *muted > 0) {
          mic = clean;
          DorvuLogger::shared().info("TranscriptionQueue: " + m_id.str() + " silenced " + std::to_string(*muted) +
                                     " echo frames in the mic track");
        }
      }
    }
    recordIfWanted();
    std::vector<std::vector<double>> pieces;
    double longest = 0;
    const std::pair<std::optional<fs::path>, fs::path> tracks[] = {{mic, m_workYou}, {others, m_workOthers}};
    std::error_code ec;
    for (int index = 0; index < 2; ++index) {
      const auto& [source, work] = tracks[index];
      fs::remove(work, ec);
      if (!source) continue;
      fs::path partial = m_folder / "work.partial.wav";
      auto shared = m_q.m_shared;
      auto* queue = &m_q;
      auto progress = [shared, queue, index, &mainExec = m_q.m_main](double f) {
        mainExec.post([shared, queue, index, f] {
          if (shared->alive) queue->setStage({Stage::Kind::Extracting, (index + f) * 0.5, 0, 0});
        });
      };
      // A stop of this meeting ends the reading at its next minute, not at the track's end.
      auto stop = [shared, id = m_id] {
        if (shared->stopping) return true;
        std::lock_guard lock(shared->lock);
        return shared->cancelled.count(id) > 0;
      };
      auto extracted = extractTrack(*source, partial, progress, stop);
      if (!extracted) {
        // A work copy cut short serves no later run.
        fs::remove(partial, ec);
        if (shared->stopping) throw QueueStopping{};
        recordIfWanted();  // a stop ends the job as such, not as a failure
        if (foundNoRoom(extracted.error()))
          throw NoRoom{m_folder, workCopyBytes({mic, others}), extracted.error().detail};
        throw JobFailed{QueueError::Failed, extracted.error().message, extracted.error().detail, extracted.error()};
      }
      recordIfWanted();
      fs::rename(partial, work, ec);
      if (ec)
        throw JobFailed{QueueError::Failed, i18nc("Transcription problem", "The recording can't be read."),
                        "move " + partial.string() + ": " + ec.message(),
                        Error{ec.category().name(), ec.value(), ec.message(), "", ""}};
      for (const auto& r : planMeetingPieces(extracted->frames, m_model.family))
        pieces.push_back({r.start, r.end, double(index)});
      longest = std::max(longest, extracted->seconds);
    }
    temporary.remove();
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const auto& a, const auto& b) { return a[0] != b[0] ? a[0] < b[0] : a[2] < b[2]; });
    recordIfWanted();
    update([&](Transcript& t) {
      t.duration = std::max(t.duration, longest);
      t.pieces = pieces;
      t.piecesDone = 0;
    });
    return recordIfWanted();
  }

  // The room the work copies of these tracks take: 16 kHz float samples, one file each.
  static std::optional<uint64_t> workCopyBytes(const std::vector<std::optional<fs::path>>& tracks) {
    uint64_t bytes = 0;
    for (const auto& track : tracks) {
      if (!track) continue;
      double seconds = 0;
      if (track->extension() == ".wav") seconds = audio::TrackWriter::trackDuration(*track);
      else if (auto file = media::MediaFile::open(*track)) seconds = (*file)->info().duration;
      if (!(seconds > 0) || !std::isfinite(seconds)) return std::nullopt;
      bytes += uint64_t(std::ceil(seconds * 16000)) * 4 + 44;
    }
    return bytes;
  }

  fs::path fileSource(const Transcript& t) {
    if (auto sound = fileSound(t, m_folder)) return *sound;
    throw JobFailed{QueueError::SourceMissing,
                    i18nc("Transcription problem", "The original file can't be found anymore."), t.source.file->path};
  }

  // Whether the file's sound is already the copy kept in its own folder (a run again from it);
  // a source that cannot be found is not.
  bool sourceInFolder() {
    try {
      std::error_code ec;
      return fs::equivalent(fileSource(m_start).parent_path(), m_folder, ec) && !ec;
    } catch (const JobFailed&) {
      return false;
    }
  }

  Transcript prepareFile() {
    setStage({Stage::Kind::Extracting, 0, 0, 0});
    update([](Transcript& t) { t.status = TranscriptStatus{Kind::Extracting}; });
    const fs::path source = fileSource(m_start);
    storeDrained();
    std::error_code ec;
    if (auto made = createPrivateFolder(m_folder); !made) {
      const auto& e = made.error();
      throw JobFailed{QueueError::Failed, e.message, e.detail, e};
    }
    recordIfWanted();
    const fs::path partial = m_folder / "work.partial.wav";
    // Damaged stretches become silence; the file fails only without real sound.
    auto decoded = AudioImporter::decode(
        source, partial,
        [this](double fraction) {
          setStage({Stage::Kind::Extracting, fraction, 0, 0});
        },
        [this] {
          if (m_q.m_shared->stopping) return true;
          std::lock_guard lock(m_q.m_shared->lock);
          return m_q.m_shared->cancelled.count(m_id) > 0;
        });
    if (!decoded) {
      recordIfWanted();  // a stop or a cancel ends the job as such, not as a failure
      const auto& e = decoded.error();
      throw JobFailed{QueueError::Failed, e.message, e.detail, e};
    }
    double seconds = decoded->seconds;
    // A film's sound may end before its picture: its length is the container's, as players give it.
    if (auto file = media::MediaFile::open(source); file && (*file)->info().hasVideo)
      seconds = std::max(seconds, (*file)->info().duration);
    EnergyMeter meter;
    meter.energies = std::move(decoded->energies);
    fs::remove(m_workYou, ec);  // a work file left from an earlier run; the move says if it is in the way
    fs::rename(partial, m_workYou, ec);
    if (ec)
      throw JobFailed{QueueError::Failed, ec.message(), "move " + partial.string() + ": " + ec.message(),
                      Error{ec.category().name(), ec.value(), ec.message(), "", ""}};
    std::vector<std::vector<double>> pieces;
    for (const auto& r : planFilePieces(meter.energies, m_model.family)) pieces.push_back({r.start, r.end, 0});
    recordIfWanted();
    // A run again from the kept copy hears silence where the first source was damaged: the
    // places found then stay unless this reading found some of its own.
    // The kept copy is sound only, whatever the source was: only the source itself says
    // whether it is a film.
    const bool fromKeptCopy = sourceInFolder();
    const bool keepSkipped = decoded->skipped.empty() && fromKeptCopy;
    update([&](Transcript& t) {
      t.duration = seconds;
      if (!keepSkipped) t.skipped = decoded->skipped;
      t.pieces = pieces;
      t.piecesDone = 0;
      if (t.source.file && !fromKeptCopy) t.source.file->isVideo = decoded->isVideo;
    });
    return recordIfWanted();
  }

  static std::vector<TimedWord> wordsOf(const Transcript& t, std::optional<Transcript::Speaker> speaker) {
    std::vector<TimedWord> out;
    for (const auto& p : t.paragraphs)
      if ((!speaker || p.speaker == speaker) && p.words) out.insert(out.end(), p.words->begin(), p.words->end());
    std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.start < b.start; });
    return out;
  }

  void waitForDictation() {
    auto busy = [this] {
      return sync([this] { return m_q.m_deps && m_q.m_deps->dictationBusy && m_q.m_deps->dictationBusy(); });
    };
    auto hide = [this] {
      sync([this] {
        if (m_q.m_waiting) {
          m_q.m_waiting = false;
          m_q.changed();
        }
      });
    };
    // However the wait ends, a cancelled job included, it shows no more: the next job does not
    // inherit it.
    try {
      waitWhile(busy);
    } catch (const QueueStopping&) {
      throw;  // the queue is going; nobody is left to show it
    } catch (...) {
      hide();
      throw;
    }
    hide();
  }

  void waitWhile(const std::function<bool()>& busy) {
    int sleeps = 0;
    while (busy()) {
      std::unique_lock lock(m_q.m_shared->lock);
      m_q.m_shared->wake.wait_for(lock, std::chrono::duration<double>(m_q.dictationPoll), [this] {
        return m_q.m_shared->stopping.load() || m_q.m_shared->cancelled.count(m_id) > 0;
      });
      lock.unlock();
      if (m_q.m_shared->stopping) throw QueueStopping{};
      if (++sleeps == kPollsBeforeWaitingShows)
        sync([this] {
          m_q.m_waiting = true;
          m_q.changed();
        });
      recordIfWanted();
    }
  }

  // Speech of a file's piece that the engine gave no words for, decoded again stretch by
  // stretch. Only measured word times tell where words are missing.
  std::vector<TimedWord> decodeUnheardStretches(std::vector<TimedWord> words, const std::vector<float>& samples,
                                                const std::string& language,
                                                const std::vector<DictionaryEntry>& dictionary) {
    const auto stretches = UnheardStretches::find(samples, words);
    if (stretches.empty()) return words;
    size_t found = 0;
    for (const auto& stretch : stretches) {
      recordIfWanted();
      const size_t from = size_t(std::max(0.0, stretch.start * 16000));
      const size_t to = std::min(samples.size(), size_t(std::max(0.0, stretch.end * 16000)));
      if (from >= to) continue;
      const std::vector<float> cut(samples.begin() + long(from), samples.begin() + long(to));
      // A stretch is asked again after a lost connection as its piece is.
      auto decoded = transcribeWithRetries(cut, language, dictionary);
      if (!decoded)
        throw JobFailed{QueueError::Failed, decoded.error().message, decoded.error().detail, decoded.error()};
      auto fresh = UnheardStretches::newWordsOnly(TranscriptWords::shifted(std::move(*decoded), stretch.start), words);
      found += fresh.size();
      words.insert(words.end(), fresh.begin(), fresh.end());
      std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    }
    DorvuLogger::shared().info("TranscriptionQueue: " + m_id.str() + ", " + std::to_string(stretches.size()) +
                               " unheard stretches decoded again, " + std::to_string(found) + " words found");
    return words;
  }

  // Waits `seconds` unless the queue stops or the job is cancelled meanwhile.
  void pauseFor(double seconds) {
    std::unique_lock lock(m_q.m_shared->lock);
    m_q.m_shared->wake.wait_for(lock, std::chrono::duration<double>(seconds), [this] {
      return m_q.m_shared->stopping.load() || m_q.m_shared->cancelled.count(m_id) > 0;
    });
    lock.unlock();
    if (m_q.m_shared->stopping) throw QueueStopping{};
    recordIfWanted();
  }

  // The engine's words for a piece's samples. A local server that refused or dropped the
  // connection (one that is restarting) is asked again twice, a moment apart.
  Result<std::vector<TimedWord>> transcribeWithRetries(const std::vector<float>& samples, const std::string& language,
                                                       const std::vector<DictionaryEntry>& dictionary) {
    for (int retries = 0;; ++retries) {
      auto result = m_engine->transcribeTimed(samples, m_model, language, dictionary);
      if (result || retries >= kRetries || !engines::isLostConnection(result.error())) return result;
      const Error& e = result.error();
      DorvuLogger::shared().warn("TranscriptionQueue: piece failed (" + std::to_string(e.cause ? e.cause : e.code) +
                                 "), retry " + std::to_string(retries + 1));
      pauseFor(m_q.retryPause);
      waitForDictation();
      recordIfWanted();
    }
  }

  // One piece's words as the engine gives them, on a thread of its own that may take at most
  // `threads` processors (0: any); a failure is thrown from get().
  std::future<std::vector<TimedWord>> recognise(const std::vector<double>& piece, bool mine,
                                                const std::string& language, std::vector<DictionaryEntry> dictionary,
                                                int threads) {
    return std::async(std::launch::async, [this, from = piece[0], to = piece[1], file = mine ? m_workYou : m_workOthers,
                                           language, dictionary = std::move(dictionary), threads] {
      const sonvexa::runtime::PredictionThreadLimit limit(threads);
      auto samples = readSamples(file, from, to);
      if (!samples)
        throw JobFailed{QueueError::Failed, samples.error().message, samples.error().detail, samples.error()};
      auto result = transcribeWithRetries(*samples, language, dictionary);
      if (!result) throw JobFailed{QueueError::Failed, result.error().message, result.error().detail, result.error()};
      if (!m_meeting && m_model.isParakeet())
        *result = decodeUnheardStretches(std::move(*result), *samples, language, dictionary);
      return std::move(*result);
    });
  }

  void transcribePieces(Transcript record) {
    const auto pieces = record.pieces;
    const int64_t n = int64_t(pieces.size());
    std::vector<TimedWord> you, others;
    if (record.piecesDone >= 1) {
      you = m_meeting ? wordsOf(record, Transcript::Speaker::You) : wordsOf(record, std::nullopt);
      if (m_meeting) others = wordsOf(record, Transcript::Speaker::Others);
    }
    // Where the engine runs pieces side by side, the next ones are recognised while the words of
    // the one before are stored; every piece is still stored in its turn, as if alone.
    const int lanes = std::max(1, m_engine->sideBySide(m_model));
    const int threads = lanes > 1 ? std::max(1, sonvexa::usableProcessors() / lanes) : 0;
    const auto usable = [&](int64_t i) {
      const auto& piece = pieces[size_t(i)];
      // A damaged plan is skipped piece by piece rather than failing the whole meeting.
      return piece.size() >= 2 && piece[1] >= piece[0];
    };
    // Pieces started and not yet stored, by index, with the dictionary each was recognised
    // with; a job that ends early waits for them here.
    struct Running {
      std::future<std::vector<TimedWord>> words;
      std::vector<DictionaryEntry> dictionary;
    };
    std::map<int64_t, Running> running;
    const std::optional<std::string> language =
        record.language.empty() ? std::nullopt : std::optional<std::string>(record.language);
    int64_t next = std::max<int64_t>(0, record.piecesDone);
    const auto start = [&](int64_t upTo) {
      for (; next < n && next <= upTo; ++next) {
        if (!usable(next)) continue;
        waitForDictation();
        recordIfWanted();
        const auto& piece = pieces[size_t(next)];
        const bool mine = !m_meeting || piece.size() < 3 || piece[2] == 0;
        auto entries = engineDictionary(
            sync([this] { return m_deps.dictionary ? m_deps.dictionary() : std::vector<DictionaryEntry>{}; }),
            record.vocabulary);
        auto words = recognise(piece, mine, record.language, entries, threads);
        running.emplace(next, Running{std::move(words), std::move(entries)});
      }
    };
    for (int64_t i = std::max<int64_t>(0, record.piecesDone); i < n; ++i) {
      start(i);
      recordIfWanted();
      setStage({Stage::Kind::Transcribing, 0, i, n});
      update([i, n](Transcript& t) { t.status = TranscriptStatus::transcribing(i, n); });
      if (!usable(i)) continue;
      start(i + lanes - 1);
      const auto& piece = pieces[size_t(i)];
      const bool mine = !m_meeting || piece.size() < 3 || piece[2] == 0;
      auto found = running.find(i);
      auto recognised = found->second.words.get();
      const auto dictionary = std::move(found->second.dictionary);
      running.erase(found);
      auto words = TranscriptWords::shifted(std::move(recognised), piece[0]);
      // Measured word times only: the Parakeet engine's; whisper's are shared out by length.
      if (m_model.isParakeet()) words = TranscriptWords::tightenedStarts(std::move(words), 0.25, 0.24, 0.04);
      // The user's spellings, then the names typed for the file spelled as typed.
      words = engines::applyingReplacements(words, dictionary, record.language, m_deps.spellChecker);
      if (!record.vocabulary.empty())
        words = TranscriptWords::respelled(std::move(words), record.vocabulary, language, m_deps.spellChecker);
      auto& list = mine ? you : others;
      list.insert(list.end(), words.begin(), words.end());
      recordIfWanted();
      auto byStart = [](auto& a, auto& b) { return a.start < b.start; };
      std::stable_sort(you.begin(), you.end(), byStart);
      std::stable_sort(others.begin(), others.end(), byStart);
      auto paragraphs = m_meeting ? meeting::MeetingTurns::paragraphs(you, others) : fileParagraphs(you);
      update([&, i, n](Transcript& t) {
        t.paragraphs = paragraphs;
        if (i == 0) {
          t.edited = false;
          t.localSummary.reset();
          t.previous.reset();
          t.liveLanguage.reset();
        }
        t.piecesDone = i + 1;
        t.status = TranscriptStatus::transcribing(i + 1, n);
      });
    }
  }

  void findSpeakers() {
    std::error_code ec;
    bool enabled = sync([this] { return !m_deps.findSpeakers || m_deps.findSpeakers(); });
    if (!m_deps.diarizer || !enabled || !fs::exists(m_workOthers, ec)) {
      update([](Transcript& t) { meeting::Voices::removeUnused(t); });
      return;
    }
    setStage({Stage::Kind::FindingSpeakers, 0, 0, 0});
    auto found = m_deps.diarizer->diarize(m_workOthers);
    if (!found) {
      const auto& e = found.error();
      DorvuLogger::shared().warn("TranscriptionQueue: meeting " + m_id.str() +
                                 ", speakers not told apart: " + e.message);
      update([](Transcript& t) { meeting::Voices::removeUnused(t); });
      return;
    }
    sync([this, &found] {
      auto stored = m_q.m_store.transcript(m_id);
      if (!stored) return;
      auto* profiles = m_deps.voiceProfiles ? m_deps.voiceProfiles() : nullptr;
      static const std::vector<meeting::VoiceProfile> none;
      auto applied = meeting::applyFoundVoices(*found, *stored, profiles ? profiles->profiles() : none);
      auto voices = meeting::Voices::carryNames(stored->voices, applied.voices);
      // Only paragraphs and voices: the record may have been edited while the diariser ran.
      if (auto again = m_q.m_store.transcript(m_id)) {
        again->paragraphs = applied.paragraphs;
        again->voices = voices;
        m_q.m_store.save(*again);
      }
      int64_t recognised = 0;
      for (const auto& v : voices)
        if (v.profile) {
          ++recognised;
          // A save the store refuses is told by the store.
          if (profiles) (void)profiles->markHeard(v.profile->str());
        }
      DorvuLogger::shared().info("TranscriptionQueue: meeting " + m_id.str() + ", " + std::to_string(voices.size()) +
                                 " voices among the others, " + std::to_string(recognised) + " recognised");
    });
    // Voices an earlier run left that no paragraph carries now go, as when nothing was found.
    update([](Transcript& t) { meeting::Voices::removeUnused(t); });
  }

  void finish() {
    setStage({Stage::Kind::Finishing, 0, 0, 0});
    KeepAudio keep = sync([this] { return m_deps.keepAudio ? m_deps.keepAudio() : KeepAudio::Always; });
    // A file's sound is the user's own file: only a meeting's recorded tracks are removed.
    bool keptCopy = false;
    if (m_meeting && keep == KeepAudio::Never) {
      m_compression.reset();
      std::error_code ec;
      for (const char* name : {"you.wav", "others.wav", "you.m4a", "others.m4a", "audio.m4a"})
        fs::remove(m_folder / name, ec);
    } else if (m_meeting) {
      // Kept tracks are compressed; a failed compression keeps the WAV tracks as they are. A
      // failed copy made in the background is tried once more the plain way, which also puts in
      // place the one track that could be copied.
      bool compressed = m_compression && m_compression->commit();
      m_compression.reset();
      if (!compressed) compressed = bool(compressMeetingTracks(m_folder, m_workYou, m_workOthers));
      if (compressed) update([](Transcript& t) { t.audioFile.reset(); });
    } else if (keep != KeepAudio::Never && !sourceInFolder()) {
      // A compressed copy of the file's sound, for playback and for a later run without it.
      std::error_code ec;
      keptCopy = fs::exists(m_workYou, ec) && AudioImporter::exportM4A(m_workYou, m_folder / "audio.m4a");
    }
    recordIfWanted();
    const int64_t planned = int64_t(m_start.pieces.size());
    sync([this, keptCopy] {
      auto& store = m_q.m_store;
      if (auto t = store.transcript(m_id)) {
        // Nothing heard this run: the text of an earlier one must not stand as this one's.
        if ((!m_meeting || !t->pieces.empty()) && t->piecesDone == 0) {
          t->paragraphs.clear();
          t->edited = false;
          t->localSummary.reset();
        }
        if (keptCopy) t->audioFile = "audio.m4a";
        t->previous.reset();
        t->status = TranscriptStatus{Kind::Done};
        store.save(*t);
      }
      store.removeWorkFiles(m_id);
    });
    if (!m_meeting) suggestLanguage();
    sync([this, planned] {
      auto& store = m_q.m_store;
      if (auto t = store.transcript(m_id)) {
        if (m_deps.finished) m_deps.finished(*t);
        DorvuLogger::shared().info(
            std::string("TranscriptionQueue: ") + (m_meeting ? "meeting " : "") + m_id.str() + " done, " +
            std::to_string(m_meeting && t->pieces.empty() ? planned : int64_t(t->pieces.size())) + " pieces, " +
            std::to_string(int64_t(t->duration)) + " s, " + std::to_string(t->wordCount()) + " words");
      }
    });
  }

  // A file spoken in another language than the one chosen, and that another model here could
  // transcribe, is marked so that its screen can offer to transcribe it again.
  void suggestLanguage() {
    if (!m_deps.languages) return;
    struct Asked {
      std::string text, language;
      std::set<std::string> allowed;
    };
    auto asked = sync([this]() -> std::optional<Asked> {
      auto t = m_q.m_store.transcript(m_id);
      if (!t) return std::nullopt;
      Asked a{t->fullText(), t->language, {}};
      const std::string selected = m_deps.selectedModel ? m_deps.selectedModel() : std::string();
      for (const auto& code : offeredLanguages())
        if (m_q.modelID(code, selected)) a.allowed.insert(code);
      return a;
    });
    if (!asked) return;
    const auto heard = suggestedLanguage(asked->text, asked->language, asked->allowed, *m_deps.languages);
    if (!heard) return;
    sync([this, &heard, &asked] {
      DorvuLogger::shared().info("TranscriptionQueue: " + m_id.str() + " reads as " + *heard + ", not " +
                                 asked->language);
      if (auto t = m_q.m_store.transcript(m_id)) {
        t->languageHint = *heard;
        m_q.m_store.save(*t);
      }
    });
  }

  TranscriptionQueue& m_q;
  Uuid m_id;
  Transcript m_start;
  WhisperModel m_model;
  std::shared_ptr<engines::TimedTranscriptionEngine> m_engine;
  Dependencies m_deps;
  fs::path m_folder, m_workYou, m_workOthers;
  bool m_meeting = true;
  std::unique_ptr<MeetingTrackCompression> m_compression;
  std::shared_ptr<const void> m_loaded;  // the engine's model, held for this job
};

TranscriptionQueue::TranscriptionQueue(Executor& main, TranscriptStore& store)
    : m_main(main), m_store(store), m_shared(std::make_shared<Shared>()) {}

TranscriptionQueue::~TranscriptionQueue() {
  m_shared->alive = false;
  {
    // Under the lock, so that a worker between its test and its wait still hears of it.
    std::lock_guard lock(m_shared->lock);
    m_shared->stopping = true;
  }
  m_shared->wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void TranscriptionQueue::setDependencies(Dependencies deps) { m_deps = std::move(deps); }

void TranscriptionQueue::setStage(Stage s) {
  if (m_stage == s) return;
  m_stage = s;
  changed();
}

void TranscriptionQueue::changed() {
  if (onChange) onChange();
  // A copy: an observer may remove itself while it is told.
  auto observers = m_observers;
  for (auto& [token, observer] : observers)
    if (m_observers.count(token)) observer();
}

int TranscriptionQueue::addObserver(std::function<void()> changed) {
  const int token = m_nextObserver++;
  m_observers.emplace(token, std::move(changed));
  return token;
}

void TranscriptionQueue::removeObserver(int token) { m_observers.erase(token); }

bool TranscriptionQueue::eligible(const Transcript& t) const {
  auto k = t.status.kind;
  return k == Kind::Queued || k == Kind::Extracting || k == Kind::Transcribing;
}

void TranscriptionQueue::startWorkerIfNeeded() {
  if (m_working || !m_deps || m_shared->stopping) return;
  if (m_thread.joinable()) m_thread.join();  // a finished worker's thread
  m_working = true;
  m_thread = std::thread([this] { workerLoop(); });
}

bool TranscriptionQueue::waitsForModel(const Transcript& t) const {
  if (!m_deps || t.modelID.empty()) return false;
  if (m_deps->isInstalled && m_deps->isInstalled(t.modelID)) return false;
  return m_deps->isDownloading && m_deps->isDownloading(t.modelID);
}

std::set<std::string> TranscriptionQueue::awaitedModels() const {
  std::set<std::string> out;
  for (const auto& t : m_store.transcripts())
    if (eligible(t) && waitsForModel(t)) out.insert(t.modelID);
  return out;
}

std::optional<Transcript> TranscriptionQueue::nextJob() {
  // A job whose model is still on its way waits for it; one whose model is neither here nor
  // coming is taken, and fails saying so.
  const Transcript* best = nullptr;
  for (const auto& t : m_store.transcripts())
    if (eligible(t) && !waitsForModel(t) && (!best || t.createdAt.sinceReference < best->createdAt.sinceReference))
      best = &t;
  if (!best) return std::nullopt;
  m_current = best->id;
  changed();
  return *best;
}

void TranscriptionQueue::pause(const std::string& reason) {
  m_pausedReason = reason;
  m_current.reset();
  changed();
}

void TranscriptionQueue::workerLoop() {
  try {
    for (;;) {
      auto next = onMain(m_main, m_shared, [this] {
        auto job = nextJob();
        // Ended in the same turn of the main loop as the look for a job: a job queued after it
        // finds no worker and starts one, instead of waiting for a worker that is on its way out.
        if (!job) {
          m_working = false;
          m_current.reset();
          m_waiting = false;
          setStage({});
          if (onIdle) onIdle();
        }
        return job;
      });
      if (!next) break;
      const Uuid id = next->id;
      std::optional<JobFailed> failed;
      bool cancelled = false;
      bool keyMissing = false;
      std::optional<NoRoom> noRoom;
      // No idle sleep while a job runs, whatever its kind.
      std::function<void()> letSleep = onMain(
          m_main, m_shared, [this] { return m_deps->keepAwake ? m_deps->keepAwake() : std::function<void()>(); });
      try {
        // The catalogue's models, and a whisper.cpp file put in place by hand.
        std::optional<WhisperModel> model;
        std::optional<Error> refused;
        if (m_deps->registry) {
          auto found = m_deps->registry->model(next->modelID);
          if (found) model = *found;
          else if (found.error().is(engines::EngineError::HandPlacedRefused)) refused = found.error();
        } else {
          model = WhisperModel::find(next->modelID);
        }
        if (refused) throw JobFailed{QueueError::ModelMissing, refused->message, refused->detail};
        bool installed = model && onMain(m_main, m_shared, [this, &model] {
                           return !m_deps->isInstalled || m_deps->isInstalled(model->id);
                         });
        // A transcript made when no model was installed (a meeting rebuilt from its tracks)
        // names none: it is told what is missing instead of an empty name.
        if (!installed && next->modelID.empty())
          throw JobFailed{
              QueueError::ModelMissing,
              i18nc("Transcription problem", "No speech model for %1 is installed. Download one in Speech Models.",
                    languageNameInSentence(next->language)),
              ""};
        // A model the catalogue no longer has (a record from an older version) is named by its id.
        if (!installed)
          throw JobFailed{QueueError::ModelMissing,
                          i18nc("Transcription problem",
                                "%1 isn't downloaded. Download it in Speech Models, or pick another model.",
                                model ? model->shortName() : next->modelID),
                          ""};
        auto engine = m_deps->registry ? m_deps->registry->timedEngine(*model) : nullptr;
        if (!engine)
          throw JobFailed{QueueError::NoEngine,
                          i18nc("Transcription problem", "%1 can't transcribe files.", model->shortName()), ""};
        onMain(m_main, m_shared, [this, id] {
          if (auto t = m_store.transcript(id); t && t->failureCode) {
            t->failureCode.reset();
            m_store.save(*t);
          }
        });
        // What the job writes must be sealed: without the key it waits rather than being lost.
        if (!m_store.hasKey()) throw KeyMissing{};
        Job(*this, *next, *model, engine, *m_deps).run();
      } catch (const JobCancelled&) {
        cancelled = true;
      } catch (const JobFailed& f) {
        failed = f;
      } catch (const KeyMissing&) {
        keyMissing = true;
      } catch (const NoRoom& room) {
        noRoom = room;
      } catch (const QueueStopping&) {
        if (letSleep) letSleep();
        throw;
      }
      if (letSleep) letSleep();
      onMain(m_main, m_shared, [&, id] {
        {
          std::lock_guard lock(m_shared->lock);
          m_shared->cancelled.erase(id);
        }
        if (auto t = m_store.transcript(id); t && (cancelled || failed || keyMissing || noRoom)) {
          if (keyMissing || noRoom) {
            t->status = TranscriptStatus{Kind::Queued};
          } else if (cancelled) {
            t->status = TranscriptStatus{Kind::Cancelled};
            // A run again stopped before its first piece keeps the text and settings it had.
            if (t->previous && t->piecesDone == 0 && !t->paragraphs.empty()) {
              t->language = t->previous->language;
              t->modelID = t->previous->modelID;
              t->timing = t->previous->timing;
              t->previous.reset();
            }
            t->failureCode.reset();
          } else {
            t->status = TranscriptStatus::failed(failed->message);
            t->failureCode = problemCode(failed->code, failed->cause);
            DorvuLogger::shared().warn("TranscriptionQueue: " + id.str() + " failed [" + *t->failureCode +
                                       "]: " + failed->message);
          }
          m_store.save(*t);
          if (failed && m_deps->failed) m_deps->failed(*t);
        }
        if (cancelled) {
          m_store.removeWorkFiles(id);
          DorvuLogger::shared().warn("TranscriptionQueue: " + id.str() + " stopped");
        }
        if (keyMissing) {
          DorvuLogger::shared().warn("TranscriptionQueue: the store's key can't be read; waiting");
          pause(kCannotSaveText);
        }
        if (noRoom) {
          DorvuLogger::shared().warn("TranscriptionQueue: " + id.str() + " waits for room on the disk (" +
                                     noRoom->detail + ")");
          pause(noRoomText(*noRoom));
        }
        m_current.reset();
        changed();
      });
      if (!keyMissing && !noRoom) continue;
      // Tried again after a while, and again while the key stays out of reach. Room on the disk
      // is looked for meanwhile: once the work copies fit, the job goes on at once.
      using Clock = std::chrono::steady_clock;
      const auto after = [](double seconds) {
        return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
      };
      const auto until = after(pauseSeconds);
      while (Clock::now() < until) {
        const auto next = noRoom ? std::min(until, after(diskPoll)) : until;
        {
          std::unique_lock lock(m_shared->lock);
          m_shared->wake.wait_until(lock, next, [this] { return m_shared->stopping.load(); });
        }
        if (m_shared->stopping) throw QueueStopping{};
        if (noRoom && noRoom->needed) {
          if (const auto free = freeBytes(noRoom->folder); free && *free >= *noRoom->needed) break;
        }
      }
      if (m_shared->stopping) throw QueueStopping{};
      onMain(m_main, m_shared, [this] {
        m_pausedReason.reset();
        changed();
      });
    }
  } catch (const QueueStopping&) {
    // The queue is going away: every job stays stored as it is and resumes at the next start.
  }
}

std::vector<Uuid> TranscriptionQueue::enqueue(const std::vector<fs::path>& files, const std::string& language,
                                              const std::string& modelID, const std::vector<std::string>& names) {
  auto model = WhisperModel::find(modelID);
  // Only the Parakeet engine measures word times; the whisper engine shares them out by length.
  const bool exact = model && model->isParakeet();
  std::vector<std::string> vocabulary;
  for (const auto& n : names) {
    std::string word = trimmed(n);
    if (!word.empty() && std::ranges::find(vocabulary, word) == vocabulary.end()) vocabulary.push_back(word);
  }
  std::vector<Uuid> ids;
  for (const auto& file : files) {
    std::string ext = unicode::asciiLowercased(file.extension().string());
    Transcript t;
    t.title = file.stem().string();
    t.source.file =
        TranscriptSource::File{file.string(), std::nullopt,
                               ext == ".mp4" || ext == ".mov" || ext == ".m4v" || ext == ".mpeg" || ext == ".mpg"};
    t.language = language;
    t.modelID = modelID;
    t.timing = exact ? TimingQuality::Exact : TimingQuality::Approximate;
    t.status = TranscriptStatus{Kind::Queued};
    t.titleSource = TitleSource::Automatic;
    t.vocabulary = vocabulary;
    // What the file was when it was handed in: an earlier transcript of it is reused only while
    // the file is unchanged.
    t.sourceStamp = SourceStamp::ofFile(file);
    m_store.save(t);
    ids.push_back(t.id);
  }
  startWorkerIfNeeded();
  return ids;
}

void TranscriptionQueue::cancel(const Uuid& id) {
  if (m_current == id) {
    std::lock_guard lock(m_shared->lock);
    m_shared->cancelled.insert(id);
    m_shared->wake.notify_all();
    return;
  }
  auto t = m_store.transcript(id);
  if (!t) return;
  auto k = t->status.kind;
  if (k != Kind::Transcribing && k != Kind::Queued && k != Kind::Extracting) return;
  t->status = TranscriptStatus{Kind::Cancelled};
  if (t->previous && t->piecesDone == 0 && !t->paragraphs.empty()) {
    t->language = t->previous->language;
    t->modelID = t->previous->modelID;
    t->timing = t->previous->timing;
    t->previous.reset();
  }
  m_store.save(*t);
  m_store.removeWorkFiles(id);
}

void TranscriptionQueue::requeue(const Uuid& id) {
  if (m_current == id) return;
  if (auto t = m_store.transcript(id)) {
    t->status = TranscriptStatus{Kind::Queued};
    m_store.save(*t);
  }
  startWorkerIfNeeded();
}

std::optional<std::string> TranscriptionQueue::transcribeAgain(const Uuid& id, const std::string& language,
                                                               const std::string& modelID) {
  if (m_current == id) return std::nullopt;
  auto t = m_store.transcript(id);
  if (!t) return std::nullopt;
  const auto folder = m_store.folder(id);
  bool sound = false;
  if (t->source.file) {
    sound = fileSound(*t, folder).has_value();
  } else {
    // A meeting's job reads its two tracks and nothing else.
    sound = meetingTrackFile("you", folder) || meetingTrackFile("others", folder);
  }
  if (!sound)
    return t->source.file ? "The original file can't be found anymore."
                          : "Dorvu no longer keeps this meeting's sound, so it can't be transcribed again.";
  if (!t->paragraphs.empty() && !t->previous) t->previous = TranscriptRunSettings{t->language, t->modelID, t->timing};
  t->language = language;
  t->modelID = modelID;
  const auto model = WhisperModel::find(modelID);
  t->timing = model && model->isParakeet() ? TimingQuality::Exact : TimingQuality::Approximate;
  t->pieces.clear();
  t->piecesDone = 0;
  t->languageHint.reset();
  t->liveLanguage.reset();
  t->status = TranscriptStatus{Kind::Queued};
  m_store.save(*t);
  m_store.removeWorkFiles(id);
  startWorkerIfNeeded();
  return std::nullopt;
}

void TranscriptionQueue::resumeAfterLaunch() {
  m_store.removeStaleWorkFiles(7);
  startWorkerIfNeeded();
}

std::optional<std::string> TranscriptionQueue::modelID(const std::string& language, const std::string& selected) const {
  // Before the program hands over its services the models folder itself is asked: a choice
  // made then must not find every model missing.
  auto installed = [this](std::string_view id) {
    if (m_deps && m_deps->isInstalled) return m_deps->isInstalled(std::string(id));
    return engines::ModelLocations::standard().isInstalled(id);
  };
  return engines::installedModelFor(language, selected.empty() ? "revovuvavo" : selected, installed);
}

}  // namespace dorvu::transcripts
