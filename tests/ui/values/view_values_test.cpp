// The values views are drawn with, read back from the rendered widgets: one row per value, each
// checked in light and dark. A row builds its view, finds the widget that carries the value and
// says what it must show: text, font, colour and size.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "audio/setting_keys.h"
#include "platform/user_defaults.h"
#include "qt_test_main.h"
#include "support/temp_dir.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"
#include "ui/readaloud/read_aloud_page.h"
#include "ui/settings/ai_cleanup_pane.h"
#include "ui/settings/models_pane.h"
#include "ui/settings/settings_panes.h"
#include "ui/voiceactions/voice_commands_intro_card.h"
#include "ui/welcome/guide_widgets.h"

namespace dorvu::ui {
namespace {

struct Host {
  test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
};

QString textOf(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  return w->accessibleName();
}

QWidget* labelStarting(QWidget* root, const QString& start) {
  for (auto* l : root->findChildren<QLabel*>())
    if (l->text().startsWith(start)) return l;
  return nullptr;
}

template <typename T = QWidget>
QWidget* named(QWidget* root, const char* name) {
  return root->findChild<T*>(QString::fromLatin1(name));
}

struct Row {
  const char* name;
  std::function<std::unique_ptr<QWidget>(Host&)> build;
  std::function<QWidget*(QWidget* root)> find;
  std::optional<QString> text;
  std::optional<FontToken> font;
  std::optional<AdaptiveColor> ink;
  std::optional<QSize> size;
  // Values that follow from others (a width from the text's), checked on the widget.
  std::function<void(QWidget*)> alsoHolds = {};
};

// The Recording pane with one microphone, chosen, of that name.
std::unique_ptr<QWidget> recordingPaneWithMicrophone(Host& h, const std::string& name) {
  SettingsServices s;
  s.defaults = &h.defaults;
  s.microphones = [name](std::function<void(MicrophoneList)> done) { done({{{"alsa_input.usb", name}}}); };
  h.defaults.put(settings::kSelectedMicID, std::string("alsa_input.usb"));
  return std::make_unique<RecordingPane>(s, true, RecordingPart::Recording);
}

// The first column, from the leading side, where the widget draws anything but its fill in the
// middle band of its height (the outline's corners stay out of it).
int firstInkColumn(QWidget* w) {
  const QImage picture = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QColor fill = picture.pixelColor(2, picture.height() / 2);
  for (int x = 2; x < picture.width() - 2; ++x)
    for (int y = picture.height() / 2 - 5; y <= picture.height() / 2 + 5; ++y) {
      const QColor c = picture.pixelColor(x, y);
      if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue()) > 90)
        return x;
    }
  return -1;
}

// The menu's label, whole, starts at the leading edge of a frame at least 220 wide, with 8 points
// at the sides and 5 above and below inside its 1-point outline.
void microphoneMenuFitsItsLabel(QWidget* w) {
  auto* menu = static_cast<ChoicePicker*>(w);
  const QFontMetrics metrics(menu->font());
  const int label = std::max(220, metrics.horizontalAdvance(menu->text()));
  EXPECT_EQ(menu->width(), label + 2 * (8 + 1)) << menu->text().toStdString();
  EXPECT_EQ(menu->height(), metrics.height() + 2 * (5 + 1));
  // The first letter's own bearing is at most a couple of points.
  const int ink = firstInkColumn(menu);
  EXPECT_GE(ink, 8 + 1);
  EXPECT_LE(ink, 8 + 1 + 3) << "the label does not start at the leading edge";
}

// What a screen reader says of the control: its name, then what it holds.
void readsAs(QWidget* w, const char* name, const char* holds) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->text(QAccessible::Name).toStdString(), name);
  EXPECT_EQ(face->text(QAccessible::Description).toStdString(), holds);
}

// A screen reader reads the title as a heading, by its text.
void readsAsHeading(QWidget* w) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->role(), QAccessible::Heading);
  EXPECT_EQ(face->text(QAccessible::Name).toStdString(), textOf(w).toStdString());
  EXPECT_TRUE(face->text(QAccessible::Description).isEmpty()) << "the role is said once, not also as a description";
}

// What a screen reader takes the widget for.
std::function<void(QWidget*)> readsAsRole(QAccessible::Role role) {
  return [role](QWidget* w) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->role(), role);
  };
}

std::vector<Row> rows() {
  return {
      {"the AI page's title is a heading",
       [](Host& h) {
         AiSettingsServices s;
         s.defaults = &h.defaults;
         return std::make_unique<AiCleanupPane>(s);
       },
       [](QWidget* root) { return labelStarting(root, QStringLiteral("Where your words")); },
       QStringLiteral("Where your words are cleaned up."), Typeface::title26, Swatch::link, std::nullopt,
       readsAsHeading},
      {"a guide step's title is a heading",
       [](Host&) {
         return std::make_unique<GuideStepHeader>(QStringLiteral("Try it"), QStringLiteral("Say something."));
       },
       [](QWidget* root) { return labelStarting(root, QStringLiteral("Try it")); }, QStringLiteral("Try it"),
       Typeface::title26, Swatch::ink, std::nullopt, readsAsHeading},
      {"the guide's first title, typed out, is a heading",
       [](Host&) {
         return std::make_unique<TypingHeadline>(QStringLiteral("You speak. Dorvu writes."), false, Typeface::title26);
       },
       [](QWidget* root) { return root; }, QStringLiteral("You speak. Dorvu writes."), std::nullopt, std::nullopt,
       std::nullopt, readsAsHeading},
      {"a symbol beside its words is passed over by a screen reader; one with a name is read",
       [](Host&) {
         auto row = std::make_unique<QWidget>();
         new SymbolLabel("waveform", Swatch::ink, 16, 22, row.get());
         auto* named = new SymbolLabel("lock.fill", Swatch::ink, 16, 22, row.get());
         named->setObjectName(QStringLiteral("named"));
         named->setAccessibleName(QStringLiteral("Locked"));
         return row;
       },
       [](QWidget* root) { return root; }, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       [](QWidget* root) {
         for (auto* symbol : root->findChildren<SymbolLabel*>()) {
           QAccessibleInterface* face = QAccessible::queryAccessibleInterface(symbol);
           ASSERT_TRUE(face);
           EXPECT_EQ(face->role(), QAccessible::Graphic);
           const bool named = symbol->objectName() == QStringLiteral("named");
           EXPECT_EQ(face->state().invisible, !named) << symbol->objectName().toStdString();
           if (named) {
             EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Locked"));
           }
         }
       }},
      {"a guide card that takes no clicks is a group, not a button",
       [](Host&) { return std::make_unique<GuideCard>(GuideCard::Look{}, false); }, [](QWidget* root) { return root; },
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, readsAsRole(QAccessible::Grouping)},
      {"a guide card that takes clicks is a button",
       [](Host&) { return std::make_unique<GuideCard>(GuideCard::Look{}, true); }, [](QWidget* root) { return root; },
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, readsAsRole(QAccessible::Button)},
      {"the Models page's subtitle counts Parakeet Ultra's languages among those offered",
       [](Host& h) {
         ModelsPaneServices s;
         s.defaults = &h.defaults;
         return std::make_unique<ModelsPane>(s);
       },
       [](QWidget* root) { return labelStarting(root, QStringLiteral("Each one runs")); },
       QStringLiteral("Each one runs on this computer and is built for its languages: Revovuvavo and KB for "
                      "Swedish, NB for Norwegian, Parakeet Ultra for English and nine more."),
       Typeface::regular13, Swatch::inkSecondary, std::nullopt},
      {"the voice commands card's close mark",
       [](Host&) {
         return std::make_unique<VoiceCommandsIntroCard>(
             std::vector<VoiceCommandsIntro::Example>{{"bell", "“Remind me to call Anna at three”"}},
             VoiceCommandsIntroCard::Actions{});
       },
       [](QWidget* root) { return named(root, "voiceCommandsIntroHide"); }, symbolGlyph("xmark"), Typeface::medium11,
       Swatch::inkTertiary, QSize(22, 22)},
      {"the microphone menu shows a long device name whole",
       [](Host& h) { return recordingPaneWithMicrophone(h, "HD Pro Webcam C920 Analog Stereo"); },
       [](QWidget* root) { return named(root, "microphoneMenu"); }, std::nullopt, Typeface::regular13, std::nullopt,
       std::nullopt,
       [](QWidget* w) {
         microphoneMenuFitsItsLabel(w);
         readsAs(w, "Microphone", "HD Pro Webcam C920 Analog Stereo");
       }},
      {"the microphone menu keeps its least width for a short name",
       [](Host& h) { return recordingPaneWithMicrophone(h, "USB"); },
       [](QWidget* root) { return named(root, "microphoneMenu"); }, std::nullopt, Typeface::regular13, std::nullopt,
       std::nullopt,
       [](QWidget* w) {
         microphoneMenuFitsItsLabel(w);
         EXPECT_EQ(w->width(), 220 + 2 * (8 + 1));
         readsAs(w, "Microphone", "USB");
       }},
  };
}

TEST(ViewValues, RenderedWidgetsCarryTheirValuesInBothAppearances) {
  const Appearance before = Theme::shared().appearance();
  for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
    Theme::shared().setAppearance(appearance);
    for (const Row& row : rows()) {
      SCOPED_TRACE(std::string(row.name) + (appearance == Appearance::Dark ? " (dark)" : " (light)"));
      Host host;
      std::unique_ptr<QWidget> view = row.build(host);
      view->resize(900, 700);
      view->show();
      for (int i = 0; i < 4; ++i) QApplication::processEvents();
      QWidget* w = row.find(view.get());
      ASSERT_NE(w, nullptr) << "nothing carries the value";
      EXPECT_TRUE(w->isVisibleTo(view.get()));
      if (row.text) {
        EXPECT_EQ(textOf(w).toStdString(), row.text->toStdString());
      }
      if (row.font) {
        const QFont want = Theme::shared().font(*row.font);
        EXPECT_EQ(w->font().pointSizeF(), want.pointSizeF());
        EXPECT_EQ(w->font().weight(), want.weight());
        EXPECT_EQ(w->font().family(), want.family());
      }
      if (row.ink) {
        EXPECT_EQ(w->palette().color(w->foregroundRole()).name().toStdString(),
                  Theme::shared().color(*row.ink).name().toStdString());
      }
      if (row.size) {
        EXPECT_EQ(w->size(), *row.size);
      }
      if (row.alsoHolds) row.alsoHolds(w);
    }
  }
  Theme::shared().setAppearance(before);
}

}  // namespace
}  // namespace dorvu::ui

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
