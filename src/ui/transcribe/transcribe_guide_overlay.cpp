/*
 * Puts the Transcribe guide over a window as a modal card, or turns the guide already presented
 * there to the wanted tab. The chosen tab lives in one shared value: the backdrop holds it for a
 * later call to change, and the panel reads and writes it through its callbacks. Closing the guide
 * and starting an action from it both run the same close step, which releases the widget behind
 * before the backdrop is dismissed.
 */
#include "ui/transcribe/transcribe_guide_overlay.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "ui/kit/page_shortcut.h"
#include "ui/kit/widgets.h"
#include "ui/transcribe/transcribe_guide_panel.h"

namespace dorvu::ui {

namespace {

const char* const kBackdropName = "transcribeGuideBackdrop";

// The backdrop of a guide shown away from the Transcribe page, with the tab it keeps.
class GuideBackdrop final : public ModalBackdrop {
 public:
  GuideBackdrop(std::shared_ptr<TranscribeGuideTab> shownTab, TranscribeGuidePanel* card,
                std::function<void()> onDismiss, QWidget* parent)
      : ModalBackdrop(card, std::move(onDismiss), parent), tab(std::move(shownTab)), panel(card) {
    setObjectName(QString::fromLatin1(kBackdropName));
  }
  std::shared_ptr<TranscribeGuideTab> tab;
  TranscribeGuidePanel* panel;
};

}  // namespace

TranscribeGuidePanel* showTranscribeGuide(QWidget* over, TranscribeGuideTab tab, TranscribeGuideServices services) {
  if (!over) return nullptr;
  QWidget* window = over->window();
  // GuideBackdrop declares no Q_OBJECT, so the search goes by its base class and object name, and
  // the cast then picks out the right type. A guide found this way keeps the services it was built
  // with; those of this call go unused.
  for (auto* b : window->findChildren<ModalBackdrop*>(QString::fromLatin1(kBackdropName), Qt::FindDirectChildrenOnly))
    if (auto* shown = dynamic_cast<GuideBackdrop*>(b); shown && shown->presented()) {
      *shown->tab = tab;
      shown->panel->refresh();
      shown->raise();
      return shown->panel;
    }
  auto current = std::make_shared<TranscribeGuideTab>(tab);
  // Panel and backdrop both need the close step before the backdrop exists, so that step reaches
  // it through this holder, filled further down. Emptied on closing, the holder keeps a second
  // call from dismissing again.
  auto backdrop = std::make_shared<QPointer<GuideBackdrop>>();
  QPointer<QWidget> behind(over);
  auto close = [backdrop, behind] {
    if (behind) setBehindModal(behind, false);
    if (*backdrop) (*backdrop)->dismissAndDelete();
    *backdrop = nullptr;
  };
  auto after = [close](std::function<void()> work) {
    close();
    // Once the guide's own click has returned: the action may open a dialog of its own.
    if (work) QTimer::singleShot(0, qApp, std::move(work));
  };
  QPointer<QWidget> parent(window);
  std::function<std::optional<std::filesystem::path>(const Transcript&)> save;
  // Left empty when there is no such service, so that the panel's own test for it still works.
  if (services.saveSubtitles)
    save = [parent, saveSubtitles = services.saveSubtitles](const Transcript& t) { return saveSubtitles(parent, t); };
  TranscribeGuidePanel::Deps deps{services.store,
                                  services.defaults,
                                  [current] { return *current; },
                                  [current](TranscribeGuideTab t) { *current = t; },
                                  [after, open = services.openFile] { after(open); },
                                  [after, show = services.show](const Uuid& id) {
                                    after(show ? std::function<void()>([show, id] { show(id); }) : nullptr);
                                  },
                                  close,
                                  services.modelName,
                                  std::move(save),
                                  services.playerInstalled,
                                  services.openWith,
                                  services.openLink,
                                  services.about};
  auto* panel = new TranscribeGuidePanel(std::move(deps));
  auto* made = new GuideBackdrop(current, panel, close, window);
  *backdrop = made;
  setBehindModal(over, true);
  made->present(true);
  made->raise();
  return panel;
}

}  // namespace dorvu::ui
