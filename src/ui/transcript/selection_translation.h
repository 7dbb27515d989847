#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QWidget>

#include "platform/alive_token.h"
#include "transcripts/translation_backend.h"

class QLabel;
class QAbstractButton;

namespace dorvu {
class UserDefaults;
}

namespace dorvu::ui {

// A quick translation of the text selected in a transcript, paragraph by paragraph, on this
// computer. A paragraph the backend refuses stays in its own words and is counted. The whole
// transcript is the transcript translator's job, to which the messages send the user.
class SelectionTranslation {
 public:
  struct Working {
    int index = 0;  // the paragraph being translated, from 0
    int count = 0;  // 0 until the paragraphs are known
    bool operator==(const Working&) const = default;
  };
  struct Done {
    std::string text;
    int missed = 0;
    bool operator==(const Done&) const = default;
  };
  struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
  };
  using Phase = std::variant<Working, Done, Failed>;

  static constexpr size_t kMaxCharacters = 12000;

  // `languageName` names a code as the list of dictation languages does (the code itself when
  // it is not there).
  SelectionTranslation(std::string text, std::string from, std::string to, transcripts::TranslationBackend* backend,
                       const UserDefaults* defaults, std::function<std::string(const std::string&)> languageName);
  ~SelectionTranslation();

  // Runs once; every change of the phase is reported to `changed`, on the interface thread.
  void start(std::function<void()> changed);
  // The popover went away: the run stops at its next step and nothing more is reported.
  void cancel();

  const Phase& phase() const { return m_phase; }
  std::string title() const;
  std::string progressText() const;
  // The note under a result with refused paragraphs; nothing without any.
  std::optional<std::string> resultNote() const;

  // The paragraphs: split at every empty line, trimmed, blank ones dropped.
  static std::vector<std::string> paragraphs(const std::string& text);

 private:
  void next(size_t index);
  void set(Phase phase);

  std::string m_text, m_from, m_to;
  transcripts::TranslationBackend* m_backend;
  const UserDefaults* m_defaults;
  std::function<std::string(const std::string&)> m_languageName;
  std::function<void()> m_changed;
  Phase m_phase = Working{};
  std::vector<std::string> m_paragraphs;
  std::vector<std::string> m_results;
  int m_missed = 0;
  transcripts::TranslationCancel m_cancel = transcripts::makeTranslationCancel();
  AliveToken m_alive;
};

// The popover over a selection translation: the title, the progress row, the result with its
// note and the Copy button, or the message.
class SelectionTranslationView final : public QWidget {
 public:
  static constexpr int kWidth = 380;
  // Starts translating at once. `copyText` puts text on the clipboard (default: the clipboard, plain).
  SelectionTranslationView(std::unique_ptr<SelectionTranslation> translation, QWidget* parent = nullptr,
                           std::function<void(const std::string&)> copyText = {});
  ~SelectionTranslationView() override;

  SelectionTranslation& translation() { return *m_translation; }
  QAbstractButton* copyButton() const { return m_copy; }
  QLabel* textLabel() const { return m_text; }
  QLabel* statusLabel() const { return m_status; }
  // The small indicator beside the text while the translation works.
  QWidget* progressIndicator() const;
  void copy();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  std::unique_ptr<SelectionTranslation> m_translation;
  std::function<void(const std::string&)> m_copyText;
  QLabel* m_title = nullptr;
  QLabel* m_status = nullptr;
  class ProcessingSpinner* m_spinner = nullptr;
  QLabel* m_text = nullptr;
  QWidget* m_scroll = nullptr;
  QLabel* m_note = nullptr;
  QAbstractButton* m_copy = nullptr;
  bool m_copied = false;
};

}  // namespace dorvu::ui
