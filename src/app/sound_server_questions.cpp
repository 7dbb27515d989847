/*
 * Runs blocking sound server calls through OutsideCalls and brings their results back in two ways.
 * The listing is queued to the application object's thread, while the microphone test fills a
 * shared block its caller waits on. Both keep NotAnswering apart from other errors, which count as
 * an answer.
 */
#include "app/sound_server_questions.h"

#include <QApplication>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/outside_calls.h"
#include "platform/pulse/pulse_client.h"

namespace dorvu::app {

namespace {

bool notAnswering(const Error& e) { return e.is(pulse::PulseError::NotAnswering); }

}  // namespace

void listMicrophones(std::function<void(ui::MicrophoneList)> done) {
  OutsideCalls::start([done = std::move(done)]() mutable {
    ui::MicrophoneList list;
    auto sources = pulse::sharedPulse()->sources();
    if (sources) {
      for (const auto& s : *sources)
        if (s.monitorOf.empty()) list.microphones.push_back({s.name, s.description.empty() ? s.name : s.description});
    } else {
      // Any other error counts as answered, with an empty list.
      list.answered = !notAnswering(sources.error());
    }
    auto* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app, [done = std::move(done), list = std::move(list)] { done(list); }, Qt::QueuedConnection);
  });
}

std::optional<bool> microphoneOpens(std::chrono::milliseconds bound) {
  // One question at a time: while the server keeps one waiting, asking again would only pile up
  // threads that wait as well.
  static std::atomic<bool> asking{false};
  if (asking.exchange(true)) return std::nullopt;
  struct Answer {
    std::mutex mutex;
    std::condition_variable given;
    bool done = false;
    std::optional<bool> opens;
  };
  // Owned by both sides, so a worker that finishes after the caller timed out still has somewhere
  // to write.
  auto answer = std::make_shared<Answer>();
  OutsideCalls::start([answer] {
    // No default source, or an error other than NotAnswering, leaves this false.
    std::optional<bool> opens = false;
    auto client = pulse::sharedPulse();
    auto source = client->defaultSourceName();
    if (!source) {
      if (notAnswering(source.error())) opens.reset();
    } else if (!source->empty()) {
      auto capture = client->openCapture(*source, {});
      if (capture) opens = true;
      else if (notAnswering(capture.error())) opens.reset();
    }
    // Cleared before the answer is given, so a caller that has just received it can ask again at
    // once.
    asking = false;
    std::lock_guard lock(answer->mutex);
    answer->done = true;
    answer->opens = opens;
    answer->given.notify_all();
  });
  std::unique_lock lock(answer->mutex);
  // The predicate also catches an answer given before the wait began. After a timeout `asking`
  // stays set until the worker's calls return.
  if (!answer->given.wait_for(lock, bound, [&] { return answer->done; })) return std::nullopt;
  return answer->opens;
}

std::function<void()> watchMicrophones(std::function<void()> changed) {
  std::shared_ptr<pulse::PulseClient> sound = pulse::sharedPulse();
  const uint64_t id = sound->subscribe([changed = std::move(changed)](const pulse::ServerEvent& e) {
    using K = pulse::ServerEventKind;
    if (e.kind == K::SourceAdded || e.kind == K::SourceRemoved) changed();
  });
  // Holding `sound` keeps the client that issued `id` alive for the unsubscribe.
  return [sound, id] { sound->unsubscribe(id); };
}

}  // namespace dorvu::app
