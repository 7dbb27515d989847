#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meeting/voice_profiles.h"
#include "platform/result.h"
#include "storage/transcript.h"

namespace dorvu::meeting {

// One speaker's stretch on the others' track, seconds on the track's time line.
struct VoiceSegment {
  std::string voice;  // the id of one of the found voices
  double start = 0;
  double end = 0;
  bool operator==(const VoiceSegment&) const = default;
};

struct FoundVoices {
  std::vector<VoiceSegment> segments;
  std::vector<Transcript::Voice> voices;  // one per speaker, with its voiceprint and seconds
};

// Tells the speakers of a whole recording apart. The speech package's offline diariser stands
// behind it in the application; tests and benchmarks give their own.
class OfflineDiarizer {
 public:
  virtual ~OfflineDiarizer() = default;
  virtual Result<FoundVoices> diarize(const std::filesystem::path& track) = 0;
};

enum class SpeakerError { Disabled, NoModels };

// Putting found voices into a meeting transcript and matching them with remembered voices.
// Pure functions on values.
struct Voices {
  static constexpr double kNearest = 1.0;       // an uncovered word may take a segment this near
  static constexpr double kLeastToMatch = 4.0;  // seconds of speech needed to be compared at all
  static constexpr double kLeastToName = 10.0;  // seconds of speech needed to be named
  static constexpr float kSuggest = 0.7f;
  static constexpr float kName = 0.88f;
  static constexpr float kLead = 0.08f;

  static float cosine(const std::vector<float>& a, const std::vector<float>& b);
  // The voice of each word: the segment overlapping it most, else the nearest within 1 s, else
  // the voice of the word before.
  static std::vector<std::optional<std::string>> wordLabels(const std::vector<TimedWord>& words,
                                                            const std::vector<VoiceSegment>& segments);
  // The others' paragraphs cut where the voice changes, each piece carrying its voice; the
  // paragraphs of "you" unchanged.
  static std::vector<Transcript::Paragraph> split(const std::vector<Transcript::Paragraph>& paragraphs,
                                                  const std::vector<VoiceSegment>& segments);
  // The voices that label a paragraph, in order of first use.
  static std::vector<Transcript::Voice> inOrderOfUse(const std::vector<Transcript::Voice>& voices,
                                                     const std::vector<Transcript::Paragraph>& paragraphs);
  // A clear match (0.88, a lead of 0.08 over the next remembered voice, 10 s of speech) names the
  // voice and sets its profile; a likely one (0.7, 4 s) becomes a suggestion. Each remembered
  // voice names at most one voice.
  static std::vector<Transcript::Voice> match(std::vector<Transcript::Voice> voices,
                                              const std::vector<VoiceProfile>& profiles);
  // New voices without a name take the name and profile of the most similar named earlier voice
  // (at least 0.88), each earlier voice at most once.
  static std::vector<Transcript::Voice> carryNames(const std::vector<Transcript::Voice>& before,
                                                   std::vector<Transcript::Voice> now);
  // Voices no paragraph uses are dropped; the others are numbered by their old place first, so
  // that "Speaker 3" stays "Speaker 3".
  static void removeUnused(Transcript& t);

  // Every voice without a number gets its place counting from 1.
  static Transcript numbered(Transcript t);
  // The user names a voice: the name trimmed; a name another voice bears already (in any case)
  // folds the two into one; otherwise the voice takes the name (none when empty), loses its
  // remembered voice unless only the case changed, and loses its suggestion.
  static Transcript rename(const std::string& voiceID, const std::string& name, Transcript t);
  // `source` folded into `target`: their voiceprints averaged by seconds of speech, the
  // seconds added, the name kept when the target has one; the source's paragraphs move over.
  static Transcript fold(std::string source, std::string target, Transcript t);
};

class VoiceProfiles;

// What the voice namer's answer does: the voice renamed and, when asked, remembered under the
// name in `profiles` (when readable), its profile then naming the remembered voice.
Transcript applyVoiceName(Transcript t, const std::string& voiceID, const std::string& name, bool remember,
                          VoiceProfiles* profiles);

// The found voices applied to a copy of the transcript: paragraphs split and labelled, voices in
// order of use and matched with the profiles.
Transcript applyFoundVoices(const FoundVoices& found, Transcript t, const std::vector<VoiceProfile>& profiles);

}  // namespace dorvu::meeting
