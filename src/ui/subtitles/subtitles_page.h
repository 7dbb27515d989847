#pragma once

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "ui/main/navigation.h"
#include "ui/subtitles/flow_player.h"
#include "ui/subtitles/subtitle_flow_view.h"
#include "ui/subtitles/subtitles_page_model.h"
#include "ui/transcribe/transcript_detail_seam.h"

class QVBoxLayout;
class QHBoxLayout;
class QScrollArea;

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
  static QString buttonTitle();
  explicit SubtitleVideoHomeCard(std::function<void(std::optional<std::filesystem::path>)> open,
                                 QWidget* parent = nullptr);
  DropZone* zone() const { return m_zone; }

 private:
  DropZone* m_zone;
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
    // The chosen film's transcript detail screen; none: the page asks for a film to be chosen.
    // The page shows no Transcribe guide of its own: the screen shows it over the window.
    TranscriptDetailFactory detail = {};
    // The interface's locale, which the films' days are written in.
    AppLocale locale = AppLocale::EnglishUS;
  };

  explicit SubtitlesPane(Services services, QWidget* parent = nullptr);
  ~SubtitlesPane() override;

  SubtitlesPageModel& pageModel() { return m_page; }
  SubtitleFlowView* wizard() const { return m_wizard; }
  // The chosen film's detail screen while it is shown.
  QWidget* detail() const { return m_detail; }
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
  // The detail screen of a film, asked of the factory.
  QWidget* makeDetail(const Uuid& film, QWidget* parent);
  // The film list: the running wizard's row, then a row per film.
  void fillList(QScrollArea* area);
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
  QPointer<QWidget> m_detail;
  std::optional<Uuid> m_detailFilm;  // the film the detail shows
  QPointer<QScrollArea> m_list;
  QPointer<QWidget> m_listRule;
  DropHighlight* m_highlight = nullptr;
  bool m_built = false;     // the page was shown once: a wizard made from now on was opened on it
  std::string m_shown;      // what the page shows, so that a change of anything else rebuilds nothing
  std::string m_shownList;  // what the film list shows
};

}  // namespace dorvu::ui::subtitles
