#pragma once

#include <QTranslator>

namespace dorvu::ui {

// Qt's own texts (the standard buttons of a question, the file dialog, a text field's menu) from
// the program's catalogue, so that they follow the interface's language as every other text does.
// Qt's shipped Swedish translation is older and leaves many of them in English; ours names them in
// src/ui/kit/qt_own_texts.cpp by Qt's context for them.
class QtOwnTexts : public QTranslator {
 public:
  using QTranslator::QTranslator;
  QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                    int n = -1) const override;
  bool isEmpty() const override { return false; }
};

// Installs it on the application; call once the application exists.
void installQtOwnTexts();

}  // namespace dorvu::ui
