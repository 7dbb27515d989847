/*
 * Turns the screen's menu data into Qt menus, and supplies the small painted widgets and desktop
 * dialogs the screen is made of. A menu button asks for its entries at each opening and passes
 * them to fillMenu, which connects every action entry to its callback. The widgets keep colour
 * tokens and look up real colours in the shared theme: the card and the dot when they paint, the
 * label when it is restyled. The dialogs are handed out as callbacks, so the screen itself needs
 * no Qt.
 */
#include "ui/detail/detail_widgets.h"

#include "ui/detail/calendar_name_prompt.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/kit/folder_panel.h"
#include "ui/kit/kit_alert.h"
#include "ui/kit/widgets.h"
#include "ui/projects/project_menus.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui::detail {

// Adds to what the menu already holds, so it expects an empty one. Submenus are filled by the same
// function, to any depth.
void fillMenu(QMenu* qmenu, const Menu& menu) {
  // Qt does not show the tooltips of menu entries unless asked, and the help texts are set as
  // tooltips below.
  qmenu->setToolTipsVisible(true);
  for (const auto& item : menu) {
    switch (item.kind) {
      case MenuItem::Kind::Divider: qmenu->addSeparator(); break;
      case MenuItem::Kind::Header: {
        // A plain item that cannot be chosen: the menu is made as wide as its text, which a
        // section's separator is not, so a long information line was cut.
        QAction* a = qmenu->addAction(QString::fromStdString(item.title));
        a->setEnabled(false);
        break;
      }
      case MenuItem::Kind::Submenu: {
        QMenu* sub = qmenu->addMenu(QString::fromStdString(item.title));
        sub->setEnabled(item.enabled);
        fillMenu(sub, item.items);
        break;
      }
      case MenuItem::Kind::Action: {
        QAction* a = qmenu->addAction(QString::fromStdString(item.title));
        a->setEnabled(item.enabled);
        if (item.dot) a->setIcon(menuDotImage(*item.dot));
        if (item.checked) {
          a->setCheckable(true);
          a->setChecked(true);
        }
        if (!item.help.empty()) a->setToolTip(QString::fromStdString(item.help));
        // A copy, because the menu data may be gone by the time an entry is chosen: buildMenu
        // passes a temporary that ends with the call.
        auto action = item.action;
        // The screen may be rebuilt by the action; the menu only hands it on.
        QObject::connect(a, &QAction::triggered, qmenu, [action] {
          if (action) action();
        });
        break;
      }
    }
  }
}

MenuButton::MenuButton(const QString& title, AdaptiveColor color, FontToken font, std::function<Menu()> items,
                       QWidget* parent)
    : FlatButton(title, color, font, parent), m_items(std::move(items)) {
  // In a button 200 wide with a primary action, a press at 183 runs that action and one at 184
  // opens the menu. Without a primary action a click anywhere opens it.
  connect(this, &QAbstractButton::clicked, this, [this] {
    // With a primary action, only the arrow at the end opens the menu.
    if (m_primary && m_pressX < width() - 16) m_primary();
    else open();
  });
}

// The clicked signal carries no position, so the place of the press is kept here for the handler
// to read.
void MenuButton::mousePressEvent(QMouseEvent* e) {
  m_pressX = int(e->position().x());
  FlatButton::mousePressEvent(e);
}

// The previous menu is deleted later rather than at once, since this may run while one of its own
// signals is still being handled. The pointer moves to the new menu right away and so never refers
// to the one being deleted.
QMenu* MenuButton::buildMenu() {
  if (m_menu) m_menu->deleteLater();
  m_menu = new QMenu(this);
  if (m_items) fillMenu(m_menu, m_items());
  return m_menu;
}

// popup() returns while the menu is still open, so the menu has to outlive this call; the button
// owns it. Its corner is placed at the button's lower left.
void MenuButton::open() {
  QMenu* menu = buildMenu();
  menu->popup(mapToGlobal(QPoint(0, height())));
}

Card::Card(std::optional<AdaptiveColor> tint, int margin, QWidget* parent) : QWidget(parent), m_tint(tint) {
  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(margin, margin, margin, margin);
  m_column->setSpacing(8);
}

// The colour is looked up at every paint, so a change of theme shows with the next one. Without a
// tint the surface is painted with none.
void Card::paintEvent(QPaintEvent*) {
  QPainter p(this);
  std::optional<QColor> tint;
  if (m_tint) tint = Theme::shared().color(*m_tint);
  paintSurface(p, rect(), false, tint);
}

TextLabel::TextLabel(AdaptiveColor color, FontToken font, bool wraps, QWidget* parent)
    : QWidget(parent), m_color(color), m_font(font) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_label = new QLabel(this);
  m_label->setWordWrap(wraps);
  // Titles and names come from outside the interface; as plain text, a "<b>" in them is shown as
  // typed instead of being read as markup.
  m_label->setTextFormat(Qt::PlainText);
  layout->addWidget(m_label);
  restyle();
}

void TextLabel::setText(const QString& text) { m_label->setText(text); }
QString TextLabel::text() const { return m_label->text(); }

// Also drops the tint, which would otherwise keep covering the new colour.
void TextLabel::setColor(AdaptiveColor color) {
  m_color = color;
  m_tint.reset();
  restyle();
}

// Without a value the label falls back to its colour token.
void TextLabel::setTint(std::optional<Tint> tint) {
  m_tint = tint;
  restyle();
}

void TextLabel::setSelectable(bool selectable) {
  m_label->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
}

// Font and colour are fixed into the inner label here, so a change of theme reaches the label only
// through another call.
void TextLabel::restyle() {
  const auto& theme = Theme::shared();
  m_label->setFont(theme.font(m_font));
  QPalette p = m_label->palette();
  p.setColor(QPalette::WindowText, m_tint ? theme.color(*m_tint) : theme.color(m_color));
  m_label->setPalette(p);
}

// The fixed square keeps a layout from stretching the dot into an oval. The colour is wrapped as a
// tint, so painting deals with a single kind.
Dot::Dot(int size, AdaptiveColor color, QWidget* parent) : QWidget(parent), m_size(size), m_tint(Tint::of(color)) {
  setFixedSize(size, size);
}

void Dot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::shared().color(m_tint));
  p.drawEllipse(QRectF(rect()));
}

Dialogs desktopDialogs(QWidget* parent) {
  Dialogs d;
  // Each callback holds its own guarded pointer. If the parent is destroyed first, the pointer
  // reads as null instead of dangling.
  QPointer<QWidget> owner(parent);
  // The screen's questions and notices (writing notes, the cloud's consent, failures) in the
  // interface's own look.
  d.alert = [owner](const std::string& title, const std::string& text) {
    KitAlert::ask(owner, QStringLiteral("exclamationmark.triangle"), QString::fromStdString(title),
                  QString::fromStdString(text), {qi18nc("Alert button", "OK")});
  };
  d.ask = [owner](const std::string& title, const std::string& text, const std::vector<std::string>& buttons) {
    std::vector<QString> titles;
    for (const auto& b : buttons) titles.push_back(QString::fromStdString(b));
    return KitAlert::ask(owner, QStringLiteral("sparkles"), QString::fromStdString(title), QString::fromStdString(text),
                         titles);
  };
  d.save = [owner](const Dialogs::SavePanel& panel) -> std::optional<std::filesystem::path> {
    // Folder and name are joined, so the dialog opens in the folder with the name filled in;
    // without a folder it starts in the user's home.
    const QString start = QString::fromStdString(
        ((panel.folder ? *panel.folder : std::filesystem::path(QDir::homePath().toStdString())) / panel.name).string());
    const QString chosen = QFileDialog::getSaveFileName(
        owner, panel.message.empty() ? qi18nc("Save dialog title", "Save") : QString::fromStdString(panel.message),
        start);
    // Qt returns an empty string when the dialog is cancelled, which is passed on as no value.
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
  };
  d.chooseFolder = [owner](const Dialogs::FolderPanel& panel) -> std::optional<std::filesystem::path> {
    const std::filesystem::path start =
        panel.folder ? *panel.folder : std::filesystem::path(QDir::homePath().toStdString());
    return chooseFolder(owner, panel.message, start,
                        panel.prompt.empty() ? i18nc("Folder dialog button", "Use Folder") : panel.prompt);
  };
  d.askName = [owner](const std::string& title, const std::string& text,
                      const std::string&) -> std::optional<std::string> {
    bool ok = false;
    const QString name = QInputDialog::getText(owner, QString::fromStdString(title), QString::fromStdString(text),
                                               QLineEdit::Normal, QString(), &ok);
    // The flag tells cancelling from an empty answer: a field confirmed empty returns an empty
    // string, not nothing.
    if (!ok) return std::nullopt;
    return name.toStdString();
  };
  d.askCalendarName = [owner] { return askCalendarName(owner); };
  return d;
}

}  // namespace dorvu::ui::detail
