#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "ui/main/main_window_actions.h"
#include "ui/settings/ai_settings_model.h"

namespace dorvu {
class UserDefaults;
}

// The speech-model settings page: the dictation language, the recommendation for it, the model
// in use, and the engines' list of models with their downloads.
namespace dorvu::ui {

class ChoicePicker;
class Label;
class SymbolLabel;

struct ModelsPaneServices {
  UserDefaults* defaults = nullptr;
  MainWindowActions actions;
  // The engines' list of speech models (downloads, use, removal); may give null.
  std::function<QWidget*()> modelList;
};

class ModelsPane : public QWidget {
 public:
  explicit ModelsPane(ModelsPaneServices services, QWidget* parent = nullptr);
  ~ModelsPane() override;
  ChoicePicker* languagePicker() const { return m_language; }
  QString recommendation() const;
  // The current model card's texts: "Using …" and its description; empty when the chosen model
  // is not in the catalogue.
  QStringList currentModelTexts() const;
  QWidget* modelList() const { return m_list; }
  void refresh();

 private:
  void pickLanguage(const std::string& code);
  void refreshCard();
  ModelsPaneServices m_s;
  std::string m_shownLanguage;
  ChoicePicker* m_language = nullptr;
  Label* m_recommendation = nullptr;
  QWidget* m_card = nullptr;
  Label* m_cardTitle = nullptr;
  Label* m_cardDescription = nullptr;
  QWidget* m_list = nullptr;
  uint64_t m_watch = 0;
  bool m_watching = false;
};

}  // namespace dorvu::ui
