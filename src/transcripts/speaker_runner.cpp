#include "transcripts/speaker_runner.h"

#include "platform/interface_text.h"
#include "platform/outside_calls.h"
#include "platform/serial_queue.h"
#include "storage/transcript_store.h"
#include "transcripts/meeting_audio_files.h"

namespace dorvu::transcripts {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSpeechCopy = "others.speakers.wav";

}  // namespace

std::shared_ptr<SpeakerRunner> SpeakerRunner::create(Executor& main, Dependencies deps) {
  return std::shared_ptr<SpeakerRunner>(new SpeakerRunner(main, std::move(deps)));
}

bool SpeakerRunner::canRun(const Transcript& t) const {
  return t.source.isMeeting() && t.status.kind == TranscriptStatus::Kind::Done && t.voices.empty() && m_deps.store &&
         meetingTrackFile("others", m_deps.store->folder(t.id)).has_value();
}

void SpeakerRunner::run(const Transcript& t, std::function<void(const std::string&)> message) {
  if (!m_running.insert(t.id).second) return;
  if (onChange) onChange();
  const Uuid id = t.id;
  const fs::path folder = m_deps.store->folder(id);
  auto track = meetingTrackFile("others", folder);
  if (!track || !m_deps.diarizer) {
    message(i18nc("Find who spoke: result", "The others' sound is no longer kept."));
    return end(id);
  }
  std::weak_ptr<SpeakerRunner> weak = weak_from_this();
  auto work = [weak, id, source = *track, copy = folder / kSpeechCopy, diarizer = m_deps.diarizer, &main = m_main,
               message] {
    Result<meeting::FoundVoices> result = [&]() -> Result<meeting::FoundVoices> {
      auto extracted = extractTrack(source, copy);
      if (!extracted) return fail(extracted.error());
      return diarizer->diarize(copy);
    }();
    // The voices of a long recording may be found after the program's end has begun, and the
    // loop goes at its very end: the answer reaches it only while the end still waits for it.
    OutsideCalls::Scope counted;
    if (!counted.admitted()) return;
    main.post([weak, id, result = std::move(result), message]() mutable {
      if (auto self = weak.lock()) self->found(id, std::move(result), message);
    });
  };
  if (m_deps.background) m_deps.background(std::move(work));
  else work();
}

void SpeakerRunner::found(const Uuid& id, Result<meeting::FoundVoices> result,
                          std::function<void(const std::string&)> message) {
  auto& store = *m_deps.store;
  // A failure is told even when the meeting went meanwhile: the user asked, and it did not work.
  if (!result) {
    message(result.error().message);
    return end(id);
  }
  auto stored = store.transcript(id);
  if (!stored) return end(id);  // deleted meanwhile: nothing to say
  if (result->voices.empty()) {
    message(i18nc("Find who spoke: result", "No voices were found in the others' sound."));
    return end(id);
  }
  auto* profiles = m_deps.voiceProfiles ? m_deps.voiceProfiles() : nullptr;
  static const std::vector<meeting::VoiceProfile> none;
  const Transcript applied = meeting::applyFoundVoices(*result, *stored, profiles ? profiles->profiles() : none);
  // Only paragraphs and voices: edits made while the diariser ran survive.
  if (auto latest = store.transcript(id)) {
    latest->paragraphs = applied.paragraphs;
    latest->voices = applied.voices;
    store.save(*latest);
  }
  // A save the store refuses is told by the store.
  if (profiles)
    for (const auto& v : applied.voices)
      if (v.profile) (void)profiles->markHeard(v.profile->str());
  end(id);
}

void SpeakerRunner::end(const Uuid& id) {
  std::error_code ec;
  if (m_deps.store) fs::remove(m_deps.store->folder(id) / kSpeechCopy, ec);
  m_running.erase(id);
  if (onChange) onChange();
}

}  // namespace dorvu::transcripts
