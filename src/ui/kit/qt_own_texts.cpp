#include "ui/kit/qt_own_texts.h"

#include <QCoreApplication>

#include "platform/interface_text.h"

namespace dorvu::ui {

namespace {

// The texts of Qt that the program shows, under Qt's own context for each, for the catalogue's
// extraction; Qt asks for them by the same pair.
[[maybe_unused]] constexpr LazyText kQtTexts[] = {
    // TRANSLATORS: Qt's standard buttons, on every question and dialog.
    i18ncLazy("QPlatformTheme", "OK"),
    i18ncLazy("QPlatformTheme", "Save"),
    i18ncLazy("QPlatformTheme", "Save All"),
    i18ncLazy("QPlatformTheme", "Open"),
    i18ncLazy("QPlatformTheme", "&Yes"),
    i18ncLazy("QPlatformTheme", "Yes to &All"),
    i18ncLazy("QPlatformTheme", "&No"),
    i18ncLazy("QPlatformTheme", "N&o to All"),
    i18ncLazy("QPlatformTheme", "Abort"),
    i18ncLazy("QPlatformTheme", "Retry"),
    i18ncLazy("QPlatformTheme", "Ignore"),
    i18ncLazy("QPlatformTheme", "Close"),
    i18ncLazy("QPlatformTheme", "Cancel"),
    i18ncLazy("QPlatformTheme", "Discard"),
    i18ncLazy("QPlatformTheme", "Help"),
    i18ncLazy("QPlatformTheme", "Apply"),
    i18ncLazy("QPlatformTheme", "Reset"),
    i18ncLazy("QPlatformTheme", "Restore Defaults"),
};

}  // namespace

QString QtOwnTexts::translate(const char* context, const char* sourceText, const char* disambiguation, int) const {
  if (!context || !sourceText) return {};
  // A disambiguation is Qt's second context for one text; ours joins it to the first.
  const std::string full =
      disambiguation && *disambiguation ? std::string(context) + "|" + disambiguation : std::string(context);
  if (auto found = interface_text::translation(full.c_str(), sourceText)) return QString::fromStdString(*found);
  return {};  // Qt then shows its own text
}

void installQtOwnTexts() {
  static QtOwnTexts* texts = nullptr;
  if (texts || !QCoreApplication::instance()) return;
  texts = new QtOwnTexts(QCoreApplication::instance());
  QCoreApplication::installTranslator(texts);
}

}  // namespace dorvu::ui
