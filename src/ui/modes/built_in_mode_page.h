#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "modes/mode_ref.h"
#include "platform/alive_token.h"
#include "ui/main/navigation.h"
#include "ui/modes/mode_widgets.h"
#include "ui/modes/modes_list_model.h"
#include "ui/modes/modes_pane.h"

class QVBoxLayout;

namespace dorvu::ui::modes {

// The page of one built-in mode: what it does and the apps that use it, with the question
// before a first app of a mode that uses the cloud and the banners that undo a move.
class BuiltInModePageView : public QWidget {
 public:
  BuiltInModePageView(const ModesPageServices& services, NavigationState& nav, ai::CleanupMode mode,
                      QWidget* parent = nullptr);
  ~BuiltInModePageView() override;

  ai::CleanupMode mode() const { return m_mode; }
  BuiltInPageInputs inputs() const;
  bool usesCloud() const;
  void handle(BuiltInAppChoice::Click click, const std::string& app);
  void toggle(const std::string& app);
  void bindRaw(const std::string& app);
  void undoMove();
  void undoRaw(const std::string& app);
  void acceptConsent(const std::string& app);
  void declineConsent();
  void pickOtherApp();
  void backToModes();
  const std::optional<std::string>& pendingApp() const { return m_pendingApp; }
  const std::optional<std::pair<std::string, ModeRef>>& moved() const { return m_moved; }
  const std::optional<std::string>& movedToRaw() const { return m_movedToRaw; }
  void refresh();

 private:
  QWidget* build();
  QWidget* banner(const std::string& symbol, const QString& sentence, std::function<void()> undo);

  ModesPageServices m_s;
  NavigationState& m_nav;
  ai::CleanupMode m_mode;
  std::optional<std::pair<std::string, ModeRef>> m_moved;
  std::optional<std::string> m_movedToRaw;
  std::optional<std::string> m_pendingApp;
  QVBoxLayout* m_host = nullptr;
  QWidget* m_content = nullptr;
  int m_storeToken = 0;
  AliveToken m_alive;
  RetiredWidgets m_retired;
};

}  // namespace dorvu::ui::modes
