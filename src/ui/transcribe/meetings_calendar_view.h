#pragma once

#include <QScrollArea>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/alive_token.h"
#include "ui/transcribe/meetings_calendar.h"
#include "ui/transcribe/menu_entry.h"
#include "ui/kit/motion.h"

class QLabel;
class QVBoxLayout;

namespace dorvu {
class UserDefaults;
}

namespace dorvu::ui {

class FlatButton;
class Label;

// The month calendar form of the Transcribe page's list: the month grid with its marks, the
// selected day's recordings and the calendar meetings nobody recorded, and the way to let the
// desktop's calendar in.
class MeetingsCalendarView final : public QScrollArea {
 public:
  struct Deps {
    UserDefaults& defaults;
    transcripts::DayCalendar calendar;
    std::function<Date()> now;
    // The events of [from, to) (unix seconds); the answer comes back on the main thread.
    std::function<void(double from, double to, std::function<void(std::vector<CalendarEvent>)>)> fetchEvents;
    std::function<bool()> meetingIdle;
    std::function<void()> toggleMeeting;
    std::function<void(const Uuid&)> onSelect;
    std::function<std::vector<MenuEntry>(const Uuid&)> rowMenu;
  };

  explicit MeetingsCalendarView(Deps deps, QWidget* parent = nullptr);
  ~MeetingsCalendarView() override;

  // The page's transcripts (pointers into the store, valid until the store changes), selection
  // and filter; redraws.
  void show(std::vector<const Transcript*> transcripts, std::optional<Uuid> selection,
            std::optional<dorvu::ProjectFilter> filter, const ProjectLibrary* library);

  MeetingsCalendar& model() { return m_model; }
  void shiftMonth(int months);
  void showToday();
  void selectDay(Date day);
  void useMyCalendar();
  QWidget* grid() const { return m_grid; }
  // The day list's widgets: recording rows and planned-event rows, in order.
  const std::vector<QWidget*>& dayRows() const { return m_dayRows; }
  QWidget* prompt() const { return m_prompt; }

 private:
  void loadEvents();
  void redraw();

  Deps m_d;
  MeetingsCalendar m_model;
  AliveToken m_alive;
  QWidget* m_content = nullptr;
  QVBoxLayout* m_layout = nullptr;
  QWidget* m_grid = nullptr;
  // Holds the day grid across redraws, so that another month can enter it as the next page or
  // the previous one.
  QWidget* m_gridArea = nullptr;
  PageCourse m_monthCourse;
  QWidget* m_prompt = nullptr;
  std::vector<QWidget*> m_dayRows;
  int m_shownMonthKey = 0;
};

}  // namespace dorvu::ui
