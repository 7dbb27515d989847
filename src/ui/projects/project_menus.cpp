#include "ui/projects/project_menus.h"

#include <QIconEngine>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>

#include "ui/engines/notes_offer_views.h"
#include "ui/kit/file_manager.h"
#include "ui/kit/theme.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Draws the dot at the size the icon is asked for, in the appearance of that moment, so a menu
// opened after a switch shows the other colour of the pair.
class DotIconEngine final : public QIconEngine {
 public:
  explicit DotIconEngine(ProjectColour colour) : m_colour(colour) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(QString::fromUtf8(displayColour(m_colour, Theme::shared().isDark()).data())));
    const double unit = rect.width() / 10.0;
    painter->drawEllipse(QRectF(rect).adjusted(unit, unit, -unit, -unit));
    painter->restore();
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(&p, QRect(QPoint(), size), mode, state);
    return pm;
  }
  QIconEngine* clone() const override { return new DotIconEngine(m_colour); }

 private:
  ProjectColour m_colour;
};

}  // namespace

QIcon menuDotImage(ProjectColour colour) { return QIcon(new DotIconEngine(colour)); }

void addProjectActionItems(QMenu* menu, const Project& project, ProjectLibrary& library, std::function<void()> onEdit,
                           std::function<void()> onDelete, std::function<void(const std::string& folder)> reveal) {
  QAction* edit = menu->addAction(QStringLiteral("Edit Project\u2026"));
  QObject::connect(edit, &QAction::triggered, menu, [onEdit] {
    if (onEdit) onEdit();
  });
  QMenu* colours = menu->addMenu(QStringLiteral("Colour"));
  const Uuid id = project.id;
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
    QAction* show = menu->addAction(QStringLiteral("Show in Files"));
    const std::string folder = *project.exportFolder;
    if (!reveal) reveal = [](const std::string& f) { revealInFileManager(f); };
    QObject::connect(show, &QAction::triggered, menu, [reveal, folder] { reveal(folder); });
  }
  QAction* remove = menu->addAction(QStringLiteral("Delete Project\u2026"));
  QObject::connect(remove, &QAction::triggered, menu, [onDelete] {
    if (onDelete) onDelete();
  });
}

std::string ProjectDeletion::title(const std::string& name) { return "Delete \u201C" + name + "\u201D?"; }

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
  box.setInformativeText(QString::fromUtf8(kMessage));
  QPushButton* remove = box.addButton(QString::fromUtf8(kButton), QMessageBox::DestructiveRole);
  QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  box.exec();
  return box.clickedButton() == remove;
}

}  // namespace dorvu::ui
