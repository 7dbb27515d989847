#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
  static constexpr double kNearest = 1.0;          // an uncovered word may take a segment this near
  static constexpr double kBlip = 0.5;             // a one-word run shorter than this is smoothed away
  static constexpr double kPhrasePause = 0.6;      // a shorter pause keeps words in one phrase
  static constexpr double kLeastToMatch = 4.0;     // seconds of speech needed to be compared at all
  static constexpr double kFoldBelow = 4.0;        // a voice with less speech may be folded
  static constexpr double kLeastToName = 10.0;     // seconds of speech needed to be named
  static constexpr double kNearbyParagraph = 5.0;  // an unlabelled paragraph takes a voice this near
  static constexpr float kSuggest = 0.7f;
  static constexpr float kName = 0.88f;
  static constexpr float kLead = 0.08f;

  using Labels = std::vector<std::optional<std::string>>;
  // The raw voice of each word and whether a segment overlaps it.
  struct WordVoices {
    Labels labels;
    std::vector<bool> covered;
  };
  // What the fold decision knows of one voice: the seconds of its words, whether one of its runs
  // stood with no neighbouring voice joined to it, and the voices joined to its runs.
  struct Tally {
    double seconds = 0;
    bool alone = false;
    std::set<std::string> partners;
  };
  // The id of each voice folded away, to the id of the voice that receives it.
  using Folds = std::map<std::string, std::string>;

  static float cosine(const std::vector<float>& a, const std::vector<float>& b);

  // Each word's voice: the segment overlapping it most (covered), else the segment whose middle
  // is nearest when at most 1 s away (not covered), else none.
  static WordVoices wordVoices(const std::vector<TimedWord>& words, const std::vector<VoiceSegment>& segments);
  // A word without a voice takes the voice of the word before it.
  static Labels fillForward(Labels labels);
  // A one-word run under 0.5 s between two runs of one voice takes their voice; with `covered`,
  // only a word no segment overlaps.
  static Labels smoothBlips(Labels labels, const std::vector<TimedWord>& words);
  static Labels smoothBlips(Labels labels, const std::vector<TimedWord>& words, const std::vector<bool>& covered);
  // The voice with the most seconds; on equal seconds the one named first.
  static std::optional<std::string> dominant(const std::vector<std::pair<std::optional<std::string>, double>>& spans);
  // The final voice of each word: the raw voices, where a phrase of words no segment covers
  // takes the voice of the sentence it belongs to, with blips smoothed.
  static Labels wordLabels(const std::vector<TimedWord>& words, const std::vector<VoiceSegment>& segments);
  // The voice whose segments overlap the stretch most; on equal overlap the first found.
  static std::optional<std::string> dominantVoice(double from, double to, const std::vector<VoiceSegment>& segments);
  // The paragraphs that replace one paragraph: an others' paragraph cut where the voice of its
  // words changes, each piece carrying its voice through the folds; the first piece keeps the
  // paragraph's id.
  static std::vector<Transcript::Paragraph> pieces(const Transcript::Paragraph& paragraph,
                                                   const std::vector<VoiceSegment>& segments, const Folds& folds);
  static std::vector<Transcript::Paragraph> split(const std::vector<Transcript::Paragraph>& paragraphs,
                                                  const std::vector<VoiceSegment>& segments, const Folds& folds = {});
  // Short voices (under 4 s) that only ever speak inside the sentences of one other voice are
  // folded into it; a voice is never both folded away and receiving.
  static Folds folds(const std::vector<Transcript::Paragraph>& paragraphs, const std::vector<VoiceSegment>& segments);
  // An others' paragraph without a voice takes the voice of the nearest labelled others'
  // paragraph at most 5 s away (the earlier one on equal distance).
  static std::vector<Transcript::Paragraph> fillUnlabelled(std::vector<Transcript::Paragraph> paragraphs);
  // The voices that label a paragraph, in order of first use.
  static std::vector<Transcript::Voice> inOrderOfUse(const std::vector<Transcript::Voice>& voices,
                                                     const std::vector<Transcript::Paragraph>& paragraphs);
  // Unnamed voices of 4 s or more against the mean voiceprint of each remembered voice, best
  // pairs first: a clear match (0.88, a lead of 0.08 over the voice's next best, 10 s of speech)
  // names the voice and sets its profile, a likely one (0.7) becomes a suggestion. Each voice
  // and each remembered voice is paired at most once.
  static std::vector<Transcript::Voice> match(std::vector<Transcript::Voice> voices,
                                              const std::vector<VoiceProfile>& profiles);
  // New voices without a name take the name and profile of the most similar named earlier voice
  // (at least 0.88; the first on equal scores) and lose their suggestion, each earlier voice at
  // most once.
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

// The found voices applied to a copy of the transcript: short voices folded into the voice whose
// sentences they sit in (their seconds added to it), the others' paragraphs split and labelled,
// unlabelled ones filled from a near neighbour, the voices kept in order of use and matched with
// the profiles. No segments: the transcript unchanged.
Transcript applyFoundVoices(const FoundVoices& found, Transcript t, const std::vector<VoiceProfile>& profiles);

}  // namespace dorvu::meeting
