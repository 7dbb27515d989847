/*
 * Deletes stored audio in two passes over the transcripts and clears the audio reference in the
 * records it handles. The first pass takes a meeting's combined file when its tracks make it
 * redundant; the second runs only under the "month" setting and goes by age. File errors give no
 * exception, so one bad folder doesn't end a pass.
 */
#include "app/recording_upkeep.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/user_defaults.h"
#include "storage/transcript_store.h"
#include "transcripts/setting_keys.h"

namespace dorvu::app {

namespace fs = std::filesystem;

namespace {
// 30 days of 86,400 seconds.
constexpr auto kKeepFor = std::chrono::seconds(2'592'000);

// A path that can't be examined counts as absent instead of throwing.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The record names a file inside its own folder; a name that climbs out is never followed.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool finished(const Transcript::Status& s) {
  using Kind = Transcript::Status::Kind;
  return s.kind == Kind::Done || s.kind == Kind::Failed || s.kind == Kind::Cancelled;
}

// Loads the record again because the caller holds an older copy, and saving that would overwrite
// newer fields. A record that has gone is not recreated.
void dropAudioReference(TranscriptStore& store, const Uuid& id) {
  if (auto fresh = store.transcript(id)) {
    fresh->audioFile.reset();
    store.save(*fresh);
  }
}
}  // namespace

std::optional<std::chrono::system_clock::time_point> fileCreationTime(const fs::path& path) {
  struct statx info {};
  // The call can succeed without a birth time, so the returned mask has to be checked as well.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) != 0 || !(info.stx_mask & STATX_BTIME))
    return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(info.stx_btime.tv_sec) + std::chrono::nanoseconds(info.stx_btime.tv_nsec)));
}

bool removeRedundantCombinedAudio(const fs::path& folder) {
  const fs::path combined = folder / "audio.m4a";
  if (!present(combined) || present(folder / "you.wav") || present(folder / "others.wav")) return false;
  if (!present(folder / "you.m4a") && !present(folder / "others.m4a")) return false;
  std::error_code ec;
  // False on failure too, so the caller keeps the reference to a file that is still there.
  return fs::remove(combined, ec);
}

void removeMeetingAudio(const fs::path& folder) {
  for (const char* name : {"you.wav", "others.wav", "you.m4a", "others.m4a", "audio.m4a"}) {
    std::error_code ec;
    fs::remove(folder / name, ec);
  }
}

void upkeepStoredTranscripts(TranscriptStore& store, const UserDefaults& defaults,
                             std::chrono::system_clock::time_point now, const CreationTime& creationTime) {
  // A copy: saving below reorders the store's own list.
  const std::vector<Transcript> all = store.transcripts();
  for (const auto& t : all) {
    if (t.source.isMeeting() && t.status.kind == Transcript::Status::Kind::Done && t.audioFile &&
        removeRedundantCombinedAudio(store.folder(t.id)))
      dropAudioReference(store, t.id);
  }
  if (defaults.get(settings::kTranscriptKeepAudio) != "month") return;
  const auto cutOff = now - kKeepFor;
  // Copied again so that this pass sees the references cleared by the first one.
  for (const auto& t : std::vector<Transcript>(store.transcripts())) {
    // A meeting is looked at even without a reference, since its track files may still be in the
    // folder.
    if ((!t.audioFile && !t.source.isMeeting()) || !finished(t.status)) continue;
    const fs::path folder = store.folder(t.id);
    auto age = t.createdAt.timePoint();
    if (!t.source.isMeeting() && t.audioFile && plainName(*t.audioFile))
      if (auto born = creationTime ? creationTime(folder / *t.audioFile) : std::nullopt) age = *born;
    // With now at 31 March 12:00 UTC the cut-off is 1 March 12:00; audio from exactly that moment
    // is kept.
    if (age >= cutOff) continue;
    if (t.audioFile && plainName(*t.audioFile)) {
      std::error_code ec;
      fs::remove(folder / *t.audioFile, ec);
    }
    if (t.source.isMeeting()) removeMeetingAudio(folder);
    dropAudioReference(store, t.id);
  }
}

}  // namespace dorvu::app
