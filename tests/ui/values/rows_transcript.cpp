// Values of the transcript text view's accessories.
#include <gtest/gtest.h>

#include <QImage>
#include <QVBoxLayout>

#include <memory>

#include "ui/kit/theme.h"
#include "ui/transcript/transcript_widgets.h"
#include "view_values.h"

namespace dorvu::ui::values {
namespace {

// Builds one editor box in a bare column and adds one row to the shared table for it. The row
// hands the box's inner field to the table's test, and its last check climbs from the field back
// to the box to compare their sizes and the plate as painted. The stretch takes the spare height,
// so the box is not pulled to the height of the view.
std::unique_ptr<QWidget> paragraphEditor(Host&) {
  auto root = std::make_unique<QWidget>();
  auto* column = new QVBoxLayout(root.get());
  column->setContentsMargins(0, 0, 0, 0);
  auto* box = new ParagraphEditBox(false, root.get());
  box->setObjectName("box");
  column->addWidget(box);
  column->addStretch();
  return root;
}

// The longest run of the plate's colour down the middle of the box, as drawn.
int plateHeight(QWidget* box) {
  const QImage image = box->grab().toImage();
  const QRgb plate = Theme::shared().color(Swatch::raised).rgb();
  const int x = image.width() / 2;
  int longest = 0, run = 0;
  for (int y = 0; y < image.height(); ++y) {
    // A pixel of another colour ends the run.
    run = image.pixel(x, y) == plate ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // The grab is in device pixels: 136 rows at ratio 2 give 68 points.
  return int(longest / image.devicePixelRatio());
}

std::vector<Row> transcriptRows() {
  return {
      {"a paragraph's editor is at least 60 high, on a plate 4 larger on every side", paragraphEditor,
       [](QWidget* root) { return static_cast<ParagraphEditBox*>(named(root, "box"))->field(); }, std::nullopt,
       Typeface::regular16, std::nullopt, std::nullopt,
       [](QWidget* editor) {
         // The cast holds only while the field is a direct child of the box.
         auto* box = static_cast<ParagraphEditBox*>(editor->parentWidget());
         EXPECT_EQ(editor->height(), ParagraphEditBox::kMinEditorHeight);
         EXPECT_EQ(editor->width(), box->width() - 8);
         EXPECT_EQ(plateHeight(box), ParagraphEditBox::kMinEditorHeight + 8);
       }},
  };
}

const bool added = addRows(transcriptRows);

}  // namespace
}  // namespace dorvu::ui::values
