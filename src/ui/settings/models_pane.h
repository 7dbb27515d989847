#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "ui/main/main_window_actions.h"
#include "ui/settings/ai_settings_model.h"

class QTimer;

namespace dorvu {
class UserDefaults;
}

// The speech-model settings page: the dictation language, the recommendation for it, the model
// in use with its accuracy and speed, and the engines' list of models with their downloads.
namespace dorvu::ui {

class ChoicePicker;
class Label;
class SymbolLabel;

struct ModelsPaneServices {
  UserDefaults* defaults = nullptr;
  MainWindowActions actions;
  // The engines' list of speech models (downloads, use, removal); may give null.
  std::function<QWidget*()> modelList;
  // Whether a speech model is on this computer; absent: every model is.
  std::function<bool(const std::string& id)> isInstalled;
};

class ModelsPane : public QWidget {
 public:
  explicit ModelsPane(ModelsPaneServices services, QWidget* parent = nullptr);
  ~ModelsPane() override;
  ChoicePicker* languagePicker() const { return m_language; }
  QString recommendation() const;
  // The current model card's texts: "Using …" (or that it is not downloaded yet) and its
  // description; empty when the chosen model is not in the catalogue.
  QStringList currentModelTexts() const;
  QWidget* modelList() const { return m_list; }
  void refresh();

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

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
  SymbolLabel* m_cardSymbol = nullptr;
  // The card follows a download that ends while the page is shown.
  QTimer* m_cardTimer = nullptr;
  QWidget* m_list = nullptr;
  uint64_t m_watch = 0;
  bool m_watching = false;
};

}  // namespace dorvu::ui
