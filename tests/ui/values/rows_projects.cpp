// The project sheet, and the list in which the user chooses where Markdown copies go: the footer
// under its rows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

#include "ui/projects/project_sheet.h"
#include "view_values.h"

namespace dorvu::ui::values {
namespace {

using Cloud = transcripts::CloudDestination;

// A project's folder chosen inside Dropbox, as the project sheet shows it.
std::unique_ptr<QWidget> pickerInDropbox(Host&) {
  auto root = std::make_unique<QWidget>();
  auto* column = new QVBoxLayout(root.get());
  const Cloud dropbox{Cloud::Kind::Dropbox, "Dropbox", "/home/u/Dropbox", "/home/u/Dropbox"};
  auto* picker =
      new DestinationPicker(DestinationPickerModel({"Acme", "/home/u/Dropbox/Dorvu/Acme", dropbox, "Off", false},
                                                   {dropbox}, {}, {}, "/home/u"),
                            {}, root.get());
  column->addWidget(picker);
  column->addStretch();
  return root;
}

// A new project's sheet with the folder section.
std::unique_ptr<QWidget> newProjectSheet(Host&) {
  ProjectSheetModel::Fields fields;
  fields.title = "New Project";
  return std::make_unique<ProjectSheet>(ProjectSheetModel(fields, {}, {}), std::vector<Cloud>{}, nullptr, "/home/u");
}

QWidget* sheetTitle(QWidget* root) { return labelStarting(root, QStringLiteral("New Project")); }

// Below the swatches: 16 points to the folder section, whose divider stands 4 points clear of
// what is above and below it, then 8 points to the section's caption.
void theDividerStandsClear(QWidget* title) {
  auto* sheet = static_cast<ProjectSheet*>(title->window());
  QWidget* caption = labelStarting(sheet, QStringLiteral("Save transcripts to"));
  ASSERT_NE(caption, nullptr);
  QWidget* swatch = sheet->swatch(ProjectColour::Blue);
  const auto bottom = [](QWidget* w) { return w->mapTo(w->window(), QPoint(0, w->height())).y(); };
  EXPECT_EQ(caption->mapTo(sheet, QPoint(0, 0)).y() - bottom(swatch), 16 + 4 + 1 + 4 + 8);
}

QWidget* footerPath(QWidget* root) { return labelStarting(root, QStringLiteral("Dropbox/Dorvu/Acme")); }

QRect inRoot(QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

// The path, the dot and the guide stand on one line, in that order.
void pathDotAndGuideShareALine(QWidget* path) {
  QWidget* root = path->window();
  QWidget* dot = labelStarting(root, QStringLiteral("\u00B7"));
  QWidget* guide = root->findChild<QWidget*>(QStringLiteral("destinationFolderGuide"));
  ASSERT_NE(dot, nullptr);
  ASSERT_NE(guide, nullptr);
  const QRect p = inRoot(path), d = inRoot(dot), g = inRoot(guide);
  EXPECT_LE(std::abs(p.center().y() - d.center().y()), 1);
  EXPECT_LE(std::abs(p.center().y() - g.center().y()), 1);
  EXPECT_LT(p.right(), d.left());
  EXPECT_LT(d.right(), g.left());
  // The footer stands 2 points further below the last row than the rows stand apart.
  const auto rows = root->findChildren<QAbstractButton*>();
  ASSERT_FALSE(rows.empty());
  int lastRowBottom = 0;
  for (auto* r : rows)
    if (r->isCheckable()) lastRowBottom = std::max(lastRowBottom, inRoot(r).bottom());  // the choices
  EXPECT_EQ(p.top() - lastRowBottom - 1, 6);
}

// The note follows the path's line 2 points below it.
void twoPointsBelowThePath(QWidget* note) {
  QWidget* path = footerPath(note->window());
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(inRoot(note).top() - inRoot(path).bottom() - 1, 2);
}

const bool added = addRows([] {
  return std::vector<Row>{
      {"project sheet: the title", newProjectSheet, sheetTitle, QStringLiteral("New Project"), Typeface::serif19,
       Swatch::link, std::nullopt, theDividerStandsClear},
      {"destination footer: the short path", pickerInDropbox, footerPath, QStringLiteral("Dropbox/Dorvu/Acme"),
       Typeface::caption11, Swatch::inkSecondary, std::nullopt, pathDotAndGuideShareALine},
      {"destination footer: the dot before the guide", pickerInDropbox,
       [](QWidget* root) { return labelStarting(root, QStringLiteral("\u00B7")); }, QStringLiteral("\u00B7"),
       Typeface::caption11, Swatch::inkTertiary},
      {"destination footer: plain files", pickerInDropbox,
       [](QWidget* root) { return labelStarting(root, QStringLiteral("Plain files")); },
       QStringLiteral("Plain files, not encrypted. Dorvu never uploads them."), Typeface::caption11,
       Swatch::inkTertiary, std::nullopt, twoPointsBelowThePath},
  };
});

}  // namespace
}  // namespace dorvu::ui::values
