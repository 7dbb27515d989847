#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QMimeData;

// The card that invites the user to transcribe a recording they already have: a drop zone for
// audio and video files and a button that opens one. It checks no file types: every dropped
// file is handed on and the page decides.
namespace dorvu::ui {

namespace FileIntake {
// The files of a drop, in the order the drop lists them; items that are no local file are
// passed over. The completion runs once, on the caller's thread. False for a drop of nothing.
bool loadDroppedFiles(const QMimeData& data, const std::function<void(std::vector<std::filesystem::path>)>& completion);
}  // namespace FileIntake

class FileIntakeCard : public QWidget {
 public:
  FileIntakeCard(std::function<void()> choose, std::function<void(std::vector<std::filesystem::path>)> drop,
                 bool bindsShortcut, QWidget* parent = nullptr);
  bool targeted() const { return m_targeted; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragLeaveEvent(QDragLeaveEvent*) override;
  void dropEvent(QDropEvent*) override;

 private:
  std::function<void(std::vector<std::filesystem::path>)> m_drop;
  bool m_targeted = false;
};

}  // namespace dorvu::ui
