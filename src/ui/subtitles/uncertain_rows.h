#pragma once

#include <QWidget>
#include <functional>
#include <string>

namespace dorvu::ui {
class KitButton;
}

// The rows for the places of a transcript that the recogniser was unsure of, shown under an
// uncertain passage and over an unsure word of the transcript text; they hand every decision to
// their owner.
namespace dorvu::ui::subtitles {

class FlowField;

// One uncertain passage: keep it, fix its words, or remove it from the subtitles.
class UncertainPassageRow : public QWidget {
 public:
  UncertainPassageRow(bool canEdit, std::function<void()> onKeep, std::function<void()> onFix,
                      std::function<void()> onRemove, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A fixer for a few words the recogniser was unsure of: hear them, say they are right, or type
// the right words.
class UncertainWordFix : public QWidget {
 public:
  UncertainWordFix(std::string heard, bool canPlay, bool canEdit, std::function<void()> onPlay,
                   std::function<void()> onRight, std::function<void(const std::string&)> onFix,
                   QWidget* parent = nullptr);
  // The field takes the heard words and the focus; done by itself when it first comes on screen.
  void prepare();
  // For a picture of it as it is built: coming on screen then leaves the field empty and unfocused.
  void keepAsBuilt() { m_prepared = true; }
  void submit();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  bool m_prepared = false;
  std::string m_heard;
  std::function<void()> m_onRight;
  std::function<void(const std::string&)> m_onFix;
  FlowField* m_field = nullptr;
  KitButton* m_fix = nullptr;
};

}  // namespace dorvu::ui::subtitles
