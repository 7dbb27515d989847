#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "meeting/last_time.h"
#include "platform/interface_text.h"

class QAbstractButton;

namespace dorvu::ui {

struct LastTimeCardModel {
  struct Group {
    std::string title;  // upper case
    std::string symbol;
    std::vector<std::string> items;   // at most `shown`
    std::optional<std::string> more;  // "and 2 more in its notes"
    bool operator==(const Group&) const = default;
  };
  std::string title = i18nc("Title of the card about the meeting before", "Last time");
  std::string subtitle;
  std::vector<Group> groups;
  std::optional<std::string> emptyLine;

  static LastTimeCardModel make(const meeting::LastTime& last, int shown);
};

// Where the previous meeting of the same kind left off, with a button that opens it.
class LastTimeCard final : public QWidget {
 public:
  LastTimeCard(const meeting::LastTime& last, std::function<void()> onOpen, std::function<void()> onClose,
               int shown = 3, QWidget* parent = nullptr);
  const LastTimeCardModel& model() const { return m_model; }
  QAbstractButton* openButton() const { return m_open; }
  QAbstractButton* closeButton() const { return m_close; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  LastTimeCardModel m_model;
  QAbstractButton* m_open = nullptr;
  QAbstractButton* m_close = nullptr;
};

}  // namespace dorvu::ui
