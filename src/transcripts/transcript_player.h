#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uuid.h"
#include "storage/transcript.h"

namespace dorvu::media {
class MediaPlayer;
struct PlayerStatus;
}  // namespace dorvu::media

namespace dorvu::transcripts {

// The sound behind one transcript at a time, for a screen that shows it: the transcribed file,
// a sound kept in the transcript's folder, or a meeting's two tracks heard together. It
// publishes the play position, whether it plays, whether there is sound at all and the chosen
// speed. Main thread only; its media player reports there too.
class TranscriptPlayer {
 public:
  // Played moments start this much before the moment asked for, so that a word is not clipped.
  static constexpr double kLeadIn = 0.15;

  // Stored bookmarks are the file's path as UTF-8 text; another reader can be given.
  using BookmarkResolver = std::function<std::optional<std::filesystem::path>(const std::vector<uint8_t>&)>;

  explicit TranscriptPlayer(std::unique_ptr<media::MediaPlayer> player, BookmarkResolver resolver = {});
  ~TranscriptPlayer();
  TranscriptPlayer(const TranscriptPlayer&) = delete;
  TranscriptPlayer& operator=(const TranscriptPlayer&) = delete;

  double time() const { return m_time; }
  bool isPlaying() const { return m_isPlaying; }
  bool isAvailable() const { return m_isAvailable; }
  // What a screen says while there is no sound: the player's own sentence when a sound was there
  // but could not be played (no sound server, a damaged file), else that none was found.
  std::string unavailableText() const;
  float rate() const { return m_rate; }
  const std::optional<Uuid>& loadedID() const { return m_loadedID; }

  // Called after every change of the four published values.
  int observe(std::function<void()> observer);
  void removeObserver(int token);

  // Prepares the transcript's sound unless it is the one loaded. `root` holds the transcript
  // folders (the store's root). Without sound the player stays unavailable; that is no error.
  void load(const Transcript& transcript, const std::filesystem::path& root);
  void unload();
  void togglePlay();
  void play(double from);
  void playRange(double from, double to);
  void seek(double by);
  // Sets the position exactly, without playing and without the lead-in.
  void setPosition(double seconds);
  // Cancels a pending range end.
  void clearStopObserver();
  void setRate(float rate);

  // The transcript's own sound file: the transcribed file (found again through its bookmark when
  // moved; never a companion recording package), else the kept sound in its folder.
  static std::optional<std::filesystem::path> soundURL(const Transcript& t, const std::filesystem::path& root,
                                                       const BookmarkResolver& resolver = {});
  // A meeting's tracks may be played once it is settled, or while it is transcribed when every
  // track is compressed already (the recorder no longer writes them).
  static bool canPlayTracks(const Transcript::Status& status, const std::vector<std::filesystem::path>& tracks);
  // The track files of a meeting folder, "you" then "others".
  static std::vector<std::filesystem::path> meetingTrackFiles(const std::filesystem::path& folder);
  // The paragraph being heard: the last one whose start is not after `time`.
  static std::optional<Uuid> paragraphID(double time, const std::vector<Transcript::Paragraph>& paragraphs);

  media::MediaPlayer& mediaPlayer() { return *m_player; }

 private:
  void attach(std::vector<std::filesystem::path> files);
  void statusChanged(const media::PlayerStatus& s);
  void changed();

  std::unique_ptr<media::MediaPlayer> m_player;
  BookmarkResolver m_resolver;
  int m_playerToken = 0;
  double m_time = 0;
  bool m_isPlaying = false;
  bool m_isAvailable = false;
  std::string m_failure;  // the player's sentence when the loaded sound failed
  float m_rate = 1.0f;
  bool m_attached = false;
  bool m_rangeStop = false;
  std::optional<Uuid> m_loadedID;
  std::map<int, std::function<void()>> m_observers;
  int m_next = 0;
};

}  // namespace dorvu::transcripts
