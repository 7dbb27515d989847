#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "voiceactions/voice_actions_page_model.h"

class QVBoxLayout;

namespace dorvu::ui {

class SearchField;

// What the Voice Actions page asks of the program.
struct VoiceActionsServices {
  std::function<std::vector<VoiceAction>()> actions;
  std::function<void(const Uuid&)> toggle;
  std::function<void(const Uuid&)> remove;
  // What would stop each action from running (an app or folder gone, a broken link).
  std::function<VoiceActionsPage::Problems(const std::vector<VoiceAction>&)> problems;
  // Asks before a deletion; true to delete. Nothing: the kit's question.
  std::function<bool(const std::string& question, const std::string& detail)> confirm;
};

// The Voice Actions page: how a phrase is said, the user's own actions, then the examples by
// section, each as a card that can be switched, and deleted after a question; a search field
// once the list is long.
class VoiceActionsPane : public QWidget {
 public:
  explicit VoiceActionsPane(VoiceActionsServices services, QWidget* parent = nullptr);
  ~VoiceActionsPane() override;
  void refresh();
  void setSearch(const std::string& text);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  QWidget* card(const VoiceActionsPage::Card& card, const VoiceAction& action);
  void later(std::function<void(VoiceActionsPane&)> work);

  VoiceActionsServices m_services;
  std::string m_search;
  std::vector<VoiceAction> m_actions;
  VoiceActionsPage::Problems m_problems;
  SearchField* m_field = nullptr;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace dorvu::ui
