#pragma once

#include <QImage>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

// The review step's player and its clock: where the film is, in seconds, so that the step can
// show the subtitle of the moment.
namespace dorvu::ui::subtitles {

// What the review needs of a film player: open, play, pause, exact seeks, the position as it
// plays and the pictures to show. The application adapts the media player; tests give their own.
class ReviewPlayer {
 public:
  virtual ~ReviewPlayer() = default;
  virtual void load(const std::filesystem::path& film) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void seek(double seconds) = 0;
  virtual bool playing() const = 0;
  // The film's length in seconds; 0 until it is open.
  virtual double duration() const = 0;
  // The position while it plays (and after a seek). Returns a token for removeObserver.
  virtual int observe(std::function<void(double seconds)> position) = 0;
  virtual void removeObserver(int token) = 0;
  // The picture due now, whenever a new one is.
  virtual void setFrameSink(std::function<void(const QImage&)> sink) = 0;
};

using ReviewPlayerFactory = std::function<std::unique_ptr<ReviewPlayer>()>;

// Owns the review step's player and publishes its time.
class FlowPlayerClock {
 public:
  explicit FlowPlayerClock(ReviewPlayerFactory factory) : m_factory(std::move(factory)) {}
  ~FlowPlayerClock();
  FlowPlayerClock(const FlowPlayerClock&) = delete;
  FlowPlayerClock& operator=(const FlowPlayerClock&) = delete;

  double time() const { return m_time; }
  // Moves the clock (a click on a review place); the player is seeked by the caller.
  void setTime(double seconds);
  ReviewPlayer* player() const { return m_player.get(); }

  // Sets the time to `startAt`; with no still picture, no player yet and a film, makes the
  // player, follows its position and, past 0, seeks it to the start.
  void open(const std::optional<std::filesystem::path>& film, bool still, double startAt);

  std::function<void()> onTime;                // after the time changed
  std::function<void(const QImage&)> onFrame;  // a picture of the film

 private:
  ReviewPlayerFactory m_factory;
  std::unique_ptr<ReviewPlayer> m_player;
  std::optional<int> m_observer;
  double m_time = 0;
};

}  // namespace dorvu::ui::subtitles
