#pragma once

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "ui/subtitles/flow_player.h"
#include "ui/subtitles/subtitle_flow_view.h"
#include "ui/subtitles/subtitles_page_model.h"

class QVBoxLayout;
class QHBoxLayout;

namespace dorvu {
class TranscriptStore;
class UserDefaults;
namespace subtitles {
class SubtitleSession;
}
}  // namespace dorvu

// The Subtitles page: an invitation while nothing has been subtitled, else the list of
// subtitled films beside the running wizard, the chosen film, or a prompt to choose one.
namespace dorvu::ui {
class KitButton;
}

namespace dorvu::ui::subtitles {

class DropHighlight;
class FlowField;
class DropZone;

// The card that invites the user to subtitle a film; a film dropped on it starts the wizard.
class SubtitleVideoHomeCard : public QWidget {
 public:
  static const QString& buttonTitle();
  explicit SubtitleVideoHomeCard(std::function<void(std::optional<std::filesystem::path>)> open,
                                 QWidget* parent = nullptr);
  DropZone* zone() const { return m_zone; }

 private:
  DropZone* m_zone;
};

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
  // The field takes the heard words and the focus.
  void prepare();
  void submit();

 private:
  void refresh();
  std::string m_heard;
  std::function<void()> m_onRight;
  std::function<void(const std::string&)> m_onFix;
  FlowField* m_field = nullptr;
  KitButton* m_fix = nullptr;
};

class SubtitlesPane : public QWidget {
 public:
  struct Services {
    TranscriptStore& store;
    dorvu::subtitles::SubtitleSession& session;
    UserDefaults* defaults = nullptr;
    // The example film copied into the data folder, or nothing (it then stays offered).
    std::function<std::optional<std::filesystem::path>()> prepareExample;
    ReviewPlayerFactory player;
  };

  explicit SubtitlesPane(Services services, QWidget* parent = nullptr);
  ~SubtitlesPane() override;

  SubtitlesPageModel& pageModel() { return m_page; }
  SubtitleFlowView* wizard() const { return m_wizard; }
  void refresh();

 protected:
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragLeaveEvent(QDragLeaveEvent*) override;
  void dropEvent(QDropEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void build();
  void setDropTargeted(bool targeted);
  void open(const std::optional<std::filesystem::path>& film);
  // A narrow page gives the film list's room to the wizard while it is busy.
  void fitList();
  // Watches the running wizard's model, whose steps change the list.
  void followModel();

  Services m_services;
  SubtitlesPageModel m_page;
  int m_storeObserver = 0;
  int m_sessionObserver = 0;
  std::function<void()> m_later;  // a refresh on the next turn of the loop
  std::weak_ptr<dorvu::subtitles::SubtitleFlowModel> m_observed;
  int m_modelObserver = 0;
  bool m_dropTargeted = false;
  bool m_refreshQueued = false;
  QVBoxLayout* m_root = nullptr;
  QWidget* m_face = nullptr;
  QPointer<SubtitleFlowView> m_wizard;
  QPointer<QWidget> m_list;
  QPointer<QWidget> m_listRule;
  DropHighlight* m_highlight = nullptr;
  std::string m_shown;  // what the page shows, so that a change of anything else rebuilds nothing
};

}  // namespace dorvu::ui::subtitles
