/*
 * Finds the sound that belongs to a transcript and drives a media player with it, keeping its own
 * copy of the position, play state and failure text for a screen to read. load picks the files and
 * attach hands them to the player; the playback methods then act on both the player and the local
 * copy. The player's reports come back through statusChanged, which corrects that copy and
 * notifies observers when something differs. m_attached guards both directions: without files,
 * commands do not reach the player and its reports are ignored.
 */
#include "transcripts/transcript_player.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/interface_text.h"
#include "platform/media/media_player.h"
#include "platform/unicode_text.h"
#include "transcripts/meeting_audio_files.h"

namespace dorvu::transcripts {

namespace fs = std::filesystem;

namespace {

bool isFile(const fs::path& p) {
  std::error_code ec;
  // The overload with an error code does not throw for a path that is missing or cannot be read;
  // it simply counts as no file.
  return fs::is_regular_file(p, ec);
}

std::optional<fs::path> pathFromBookmark(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return std::nullopt;
  return fs::path(std::string(bytes.begin(), bytes.end()));
}

std::string lowered(const std::string& text) { return unicode::asciiLowercased(text); }

}  // namespace

TranscriptPlayer::TranscriptPlayer(std::unique_ptr<media::MediaPlayer> player, BookmarkResolver resolver)
    : m_player(std::move(player)), m_resolver(std::move(resolver)) {
  m_playerToken = m_player->observe([this](const media::PlayerStatus& s) { statusChanged(s); });
}

// The callback holds `this`, so it is taken off the player before the members it touches go away.
TranscriptPlayer::~TranscriptPlayer() { m_player->removeObserver(m_playerToken); }

// Tokens start at 1 and are not handed out again after a removal, so an old token cannot remove a
// later observer.
int TranscriptPlayer::observe(std::function<void()> observer) {
  m_observers[++m_next] = std::move(observer);
  return m_next;
}

void TranscriptPlayer::removeObserver(int token) { m_observers.erase(token); }

void TranscriptPlayer::changed() {
  // Runs over a copy, because an observer may add or remove observers while it is called. The
  // lookup in the live map skips one that was removed earlier in the same round; one added
  // meanwhile waits for the next change.
  auto copy = m_observers;
  for (auto& [token, observer] : copy)
    if (m_observers.count(token)) observer();
}

std::optional<fs::path> TranscriptPlayer::soundURL(const Transcript& t, const fs::path& root,
                                                   const BookmarkResolver& resolver) {
  if (const auto& file = t.source.file) {
    // A companion recording package keeps its sound in the transcript's folder instead.
    if (lowered(fs::path(file->path).extension().string()) != ".dorvurec") {
      if (!file->path.empty() && isFile(file->path)) return fs::path(file->path);
      // Tried only when nothing lies at the stored path. A given resolver replaces the plain
      // reading of the bytes, and its answer still has to be an existing file. If that fails too,
      // the search goes on to the sound kept in the transcript's folder.
      if (file->bookmark) {
        auto resolved = resolver ? resolver(*file->bookmark) : pathFromBookmark(*file->bookmark);
        if (resolved && isFile(*resolved)) return resolved;
      }
    }
  }
  if (t.audioFile && !t.audioFile->empty()) {
    const fs::path kept = root / t.id.str() / *t.audioFile;
    if (isFile(kept)) return kept;
  }
  return std::nullopt;
}

bool TranscriptPlayer::canPlayTracks(const Transcript::Status& status, const std::vector<fs::path>& tracks) {
  using K = Transcript::Status::Kind;
  if (tracks.empty()) return false;
  switch (status.kind) {
    case K::Recording: return false;
    case K::Failed:
    case K::Done:
    case K::Cancelled: return true;
    case K::Queued:
    case K::Extracting:
    case K::Transcribing:
      // One track in any other format holds back both, and the comparison is case-sensitive.
      return std::all_of(tracks.begin(), tracks.end(), [](const fs::path& p) { return p.extension() == ".m4a"; });
  }
  return false;
}

// A missing track is left out rather than reported, so the list may hold one file or none.
std::vector<fs::path> TranscriptPlayer::meetingTrackFiles(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const char* name : {"you", "others"})
    if (auto f = meetingTrackFile(name, folder)) out.push_back(*f);
  return out;
}

// A binary search, so the paragraphs must be ordered by start. With equal starts the last one
// wins.
std::optional<Uuid> TranscriptPlayer::paragraphID(double time, const std::vector<Transcript::Paragraph>& paragraphs) {
  if (paragraphs.empty() || time < paragraphs.front().start) return std::nullopt;
  size_t low = 0, high = paragraphs.size() - 1;
  while (low < high) {
    // The middle is rounded up because `low = mid` must make progress: with low 0 and high 1,
    // rounding down would give 0 again and the loop would never end.
    const size_t mid = (low + high + 1) / 2;
    if (time >= paragraphs[mid].start) low = mid;
    else high = mid - 1;
  }
  return paragraphs[low].id;
}

void TranscriptPlayer::load(const Transcript& transcript, const fs::path& root) {
  // The id is remembered even when no sound was found, so loading the same transcript again does
  // not repeat the search; unload has to come first for that.
  if (m_loadedID == transcript.id) return;
  unload();
  m_loadedID = transcript.id;
  if (auto file = soundURL(transcript, root, m_resolver)) {
    attach({*file});
    return;
  }
  if (!transcript.source.isMeeting()) return;
  auto tracks = meetingTrackFiles(root / transcript.id.str());
  if (canPlayTracks(transcript.status, tracks)) attach(std::move(tracks));
}

std::string TranscriptPlayer::unavailableText() const {
  return m_failure.empty() ? i18nc("Transcript player", "The sound can't be found, so it can't be played.") : m_failure;
}

void TranscriptPlayer::attach(std::vector<fs::path> files) {
  // Set before the player loads, so that a report sent during the load is not dropped by
  // statusChanged. The sound counts as available until the player reports a failure.
  m_attached = true;
  m_isAvailable = true;
  m_failure.clear();
  m_player->load(std::move(files));
  changed();
}

void TranscriptPlayer::unload() {
  // Read before anything is cleared, so that unloading an empty player does not notify observers.
  const bool was = m_attached || m_isPlaying || m_isAvailable || m_time != 0 || m_loadedID;
  // Must come before m_attached is cleared, since the stop is taken off the player only while
  // files are attached.
  clearStopObserver();
  if (m_attached) {
    // Cleared before the player unloads, so reports caused by the unloading are ignored.
    m_attached = false;
    m_player->unload();
  }
  m_isPlaying = false;
  m_isAvailable = false;
  m_failure.clear();
  m_time = 0;
  m_loadedID.reset();
  if (was) changed();
}

void TranscriptPlayer::clearStopObserver() {
  if (!m_rangeStop) return;
  m_rangeStop = false;
  if (m_attached) m_player->setStopAt(std::nullopt);
}

void TranscriptPlayer::togglePlay() {
  if (!m_attached) return;
  clearStopObserver();
  if (m_isPlaying) {
    m_isPlaying = false;
    m_player->pause();
  } else {
    // Sent at every start, because setRate only stores the speed while nothing plays.
    m_player->setRate(m_rate);
    m_isPlaying = true;
    m_player->play();
  }
  changed();
}

void TranscriptPlayer::play(double from) {
  if (!m_attached) return;
  clearStopObserver();
  // Moment 10 starts at 9.85, and moment 0.1 starts at 0 instead of below it.
  const double target = from - kLeadIn > 0 ? from - kLeadIn : 0;
  m_player->seek(target);
  m_time = target;
  m_player->setRate(m_rate);
  m_isPlaying = true;
  m_player->play();
  changed();
}

void TranscriptPlayer::playRange(double from, double to) {
  if (!m_attached) return;
  // play clears any pending range end, so the new one has to be set after it. The lead-in moves
  // the start only; the end is passed on as given.
  play(from);
  m_rangeStop = true;
  m_player->setStopAt(to);
}

void TranscriptPlayer::seek(double by) {
  // Bounded at the beginning but not at the end. It counts from the last known position, which
  // also moves while no sound is attached.
  const double target = m_time + by > 0 ? m_time + by : 0;
  clearStopObserver();
  if (m_attached) m_player->seek(target);
  m_time = target;
  changed();
}

void TranscriptPlayer::setPosition(double seconds) {
  const double target = std::max(0.0, seconds);
  clearStopObserver();
  if (m_attached) m_player->seek(target);
  m_time = target;
  changed();
}

void TranscriptPlayer::setRate(float rate) {
  m_rate = rate;
  if (m_isPlaying && m_attached) m_player->setRate(rate);
  changed();
}

void TranscriptPlayer::statusChanged(const media::PlayerStatus& s) {
  if (!m_attached) return;
  bool dirty = false;
  // A position that is not a number would differ from m_time on each report and notify without
  // end, so it counts as 0.
  const double t = std::isfinite(s.position) ? s.position : 0;
  // Reports of the load itself (position 0 while opening) do not move a position already set.
  if (s.state != media::PlaybackState::Loading && t != m_time) {
    m_time = t;
    dirty = true;
  }
  switch (s.state) {
    case media::PlaybackState::Ended:
      if (m_isPlaying) {
        m_isPlaying = false;
        dirty = true;
      }
      m_rangeStop = false;
      break;
    case media::PlaybackState::Paused:
      // Paused by itself while a range plays: the range end was reached.
      if (m_isPlaying && m_rangeStop) {
        m_isPlaying = false;
        m_rangeStop = false;
        dirty = true;
      }
      break;
    case media::PlaybackState::Failed:
      // A sound that cannot be opened or played is no sound.
      m_isPlaying = false;
      if (m_isAvailable || m_failure != s.error) {
        m_isAvailable = false;
        m_failure = s.error;
        dirty = true;
      }
      break;
    case media::PlaybackState::Empty:
    case media::PlaybackState::Loading:
    case media::PlaybackState::Playing: break;
  }
  // One notification per report, sent after all fields are settled, so observers do not see a
  // half-updated state.
  if (dirty) changed();
}

}  // namespace dorvu::transcripts
