#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/log_sink.h"
#include "storage/notes_store.h"
#include "voiceactions/voice_action_runner.h"

namespace dorvu {

// The note target's quick notes: a spoken note goes into the notes store with the name of the
// application in front, and the dictation that made it can be taken back by its id.
class SpokenNotes final : public VoiceActionNotes {
 public:
  struct Deps {
    std::function<NotesStore*()> store;  // none while the notes are not open this run
    std::function<void()> show;          // opens the Notes page
    // Told with every note added, so the undo of the dictation can remove it.
    std::function<void(const DorvuNote&)> created;
    LogSink log;
  };
  explicit SpokenNotes(Deps deps) : m_d(std::move(deps)) {}

  void add(const std::string& text, double createdAt, std::optional<std::string> sourceAppName) override;
  void show() override {
    if (m_d.show) m_d.show();
  }

 private:
  Deps m_d;
};

}  // namespace dorvu
