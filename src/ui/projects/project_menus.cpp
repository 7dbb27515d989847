/*
 * Paints the colour dots of project menus, fills a menu with the actions on one project, and holds
 * the question and the steps of a deletion. The menu's handlers run long after the filling call
 * has returned, so they keep copies of the id and folder; the library is held by reference and
 * must outlive the menu. Asking and deleting are apart: the dialog only reports the answer and
 * changes nothing.
 */
#include "ui/projects/project_menus.h"

#include <algorithm>

#include <QIconEngine>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>

#include "ui/engines/notes_offer_views.h"
#include "ui/kit/file_manager.h"
#include "ui/kit/theme.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A 10-point image holding an 8-point circle, drawn in the appearance of the moment it is asked
// for, so a menu opened after a switch shows the other colour of the pair. A menu asking for a
// larger icon gets the 10 points, centred, not the dot blown up.
class DotIconEngine final : public QIconEngine {
 public:
  static constexpr int kSide = 10;
  explicit DotIconEngine(ProjectColour colour) : m_colour(colour) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    // A 16 by 16 rectangle gives a side of 10, centred from 3 to 13; an 8 by 8 one shrinks the
    // image to 8.
    const double side = std::min({double(rect.width()), double(rect.height()), double(kSide)});
    QRectF image(0, 0, side, side);
    image.moveCenter(QRectF(rect).center());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(QString::fromUtf8(displayColour(m_colour, Theme::shared().isDark()).data())));
    // One tenth of the side is left free all round: 1 of 10 points, which leaves the circle of 8.
    const double inset = side / kSide;
    painter->drawEllipse(image.adjusted(inset, inset, -inset, -inset));
    painter->restore();
  }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size.boundedTo({kSide, kSide}); }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    // The size counts device pixels, so the limit grows with the scale: 32 by 32 at scale 2
    // becomes 20 by 20 pixels, which is again 10 by 10 points.
    const QSize pixels = size.boundedTo(QSize(kSide, kSide) * scale);
    QPixmap pm(pixels);
    pm.setDevicePixelRatio(scale);
    // A new pixmap's contents are undefined, so it is cleared before the dot is drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(&p, QRect(QPoint(), pm.deviceIndependentSize().toSize()), mode, state);
    return pm;
  }
  QIconEngine* clone() const override { return new DotIconEngine(m_colour); }

 private:
  ProjectColour m_colour;
};

}  // namespace

// The icon takes ownership of the engine.
QIcon menuDotImage(ProjectColour colour) { return QIcon(new DotIconEngine(colour)); }

void addProjectActionItems(QMenu* menu, const Project& project, ProjectLibrary& library, std::function<void()> onEdit,
                           std::function<void()> onDelete, std::function<void(const std::string& folder)> reveal) {
  QAction* edit = menu->addAction(qi18n("Edit Project\u2026"));
  // With the menu as context, the connection ends when the menu is destroyed.
  QObject::connect(edit, &QAction::triggered, menu, [onEdit] {
    if (onEdit) onEdit();
  });
  QMenu* colours = menu->addMenu(qi18nc("Menu of a project's colours", "Colour"));
  const Uuid id = project.id;
  // The library's record wins over the passed copy, which may be older and serves only when the id
  // is not found.
  const ProjectColour current = library.project(id) ? library.project(id)->colour : project.colour;
  for (auto c : kAllProjectColours) {
    QAction* a = colours->addAction(menuDotImage(c), qs(std::string(displayName(c))));
    a->setCheckable(true);
    a->setChecked(c == current);
    QObject::connect(a, &QAction::triggered, menu, [&library, id, c, current](bool) {
      if (c != current) library.setColour(c, id);
    });
  }
  if (project.exportFolder) {
    QAction* show = menu->addAction(qi18n("Show in Files"));
    const std::string folder = *project.exportFolder;
    if (!reveal) reveal = [](const std::string& f) { revealInFileManager(f); };
    QObject::connect(show, &QAction::triggered, menu, [reveal, folder] { reveal(folder); });
  }
  QAction* remove = menu->addAction(qi18n("Delete Project\u2026"));
  QObject::connect(remove, &QAction::triggered, menu, [onDelete] {
    if (onDelete) onDelete();
  });
}

// TRANSLATORS: %1 is the project's name.
std::string ProjectDeletion::title(const std::string& name) { return i18n("Delete \u201C%1\u201D?", name); }

void ProjectDeletion::confirmed(const Project& project, ProjectLibrary& library,
                                const std::function<void(const Project&)>& onDeleted) {
  // The caller's step first: a filter that shows this project must not outlive it.
  if (onDeleted) onDeleted(project);
  library.remove(project.id);
}

bool ProjectDeletion::ask(const Project& project, QWidget* parent) {
  QMessageBox box(parent);
  box.setIcon(QMessageBox::Warning);
  box.setText(qs(title(project.name)));
  box.setInformativeText(qi18n(kMessage));
  QPushButton* remove = box.addButton(qi18n(kButton), QMessageBox::DestructiveRole);
  QPushButton* cancel = box.addButton(qi18nc("Alert button", "Cancel"), QMessageBox::RejectRole);
  // Return and Escape both land on Cancel, so deleting takes a deliberate choice of the other
  // button.
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  box.exec();
  // With custom buttons the value of exec() is opaque, so the clicked button itself is compared.
  return box.clickedButton() == remove;
}

}  // namespace dorvu::ui
