/*
 * Draws a live widget into an image without showing it on a screen, and measures such images. The
 * path through snapshot is size, show, settle, size again, prepare, inspect, draw, and the event
 * loop must turn between these steps or posted layouts would be missing from the picture. The two
 * measuring functions work on finished images alone. A QApplication must exist before any widget
 * is made.
 */
#include "ui/render/render_snapshot.h"

#include <clocale>
#include <QApplication>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

#include "ui/kit/theme.h"

namespace dorvu::ui::render {

namespace {

// The closing processEvents handles what was still posted when the timer ended the loop.
void runLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  QApplication::processEvents();
}

}  // namespace

QSize pictureSize(QWidget& view, QSize requested) {
  QSize size = requested;
  // A fixed width or height is the view's own answer, whatever its hint says.
  const QSize hint =
      view.sizeHint().expandedTo(view.minimumSizeHint()).expandedTo(view.minimumSize()).boundedTo(view.maximumSize());
  // The width is settled first because the height may depend on it: a request of 400 x 0 for a
  // view that needs 230 at that width gives 400 x 230. A fixed height skips that question, and an
  // answer of zero or less falls back to the hint.
  if (size.width() <= 0) size.setWidth(hint.width());
  if (size.height() <= 0) {
    const bool fixedHeight = view.minimumHeight() > 0 && view.minimumHeight() == view.maximumHeight();
    const int forWidth = !fixedHeight && view.hasHeightForWidth() ? view.heightForWidth(size.width()) : -1;
    size.setHeight(forWidth > 0 ? forWidth : hint.height());
  }
  return size;
}

QImage snapshot(QWidget& view, const SnapshotOptions& options) {
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.resize(pictureSize(view, options.size));
  view.show();
  runLoop(options.settleMs);
  // A view whose preferred size grew once its content arrived takes it now.
  const QSize size = pictureSize(view, options.size);
  // From here the picture's size stands; a change of size made by `prepare` does not alter the
  // image.
  view.resize(size);
  QApplication::processEvents();
  if (options.prepare) {
    options.prepare(view);
    runLoop(options.prepareSettleMs);
  }
  if (options.inspect) options.inspect(view);
  if (size.isEmpty()) {
    view.hide();
    return {};
  }
  QImage image(size * options.scale, QImage::Format_ARGB32_Premultiplied);
  // A 400 x 300 view at scale 2 gets 800 x 600 pixels, while the painter goes on counting in
  // points.
  image.setDevicePixelRatio(options.scale);
  image.fill(Theme::shared().color(Swatch::canvas));
  QPainter painter(&image);
  // Without DrawWindowBackground the view's own window background is left out, so the canvas
  // colour filled above shows through.
  view.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  painter.end();
  view.hide();
  return image;
}

bool isBlank(const QImage& source, int tolerance, double allowance) {
  if (source.isNull()) return true;
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  const QRgb first = image.pixel(0, 0);
  int64_t differing = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = line[x];
      if (std::abs(qRed(p) - qRed(first)) > tolerance || std::abs(qGreen(p) - qGreen(first)) > tolerance ||
          std::abs(qBlue(p) - qBlue(first)) > tolerance)
        ++differing;
    }
  }
  // At the default allowance an image of 1000 x 500 pixels may hold 1000 differing ones and still
  // count as blank. Alpha is not compared.
  return double(differing) <= allowance * double(image.width()) * double(image.height());
}

double differingShare(const QImage& a, const QImage& b, int tolerance) {
  // Equal sizes mean that checking one image for null covers both.
  if (a.size() != b.size() || a.isNull()) return 1;
  const QImage x = a.convertToFormat(QImage::Format_ARGB32);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32);
  int64_t differing = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      if (std::abs(qRed(p[col]) - qRed(q[col])) > tolerance || std::abs(qGreen(p[col]) - qGreen(q[col])) > tolerance ||
          std::abs(qBlue(p[col]) - qBlue(q[col])) > tolerance || std::abs(qAlpha(p[col]) - qAlpha(q[col])) > tolerance)
        ++differing;
    }
  }
  return double(differing) / (double(x.width()) * double(x.height()));
}

std::unique_ptr<QApplication> offscreenApplication() {
  if (QApplication::instance()) return nullptr;
  // Qt keeps argc and argv for the application's life.
  static int argc = 1;
  static char name[] = "dorvu";
  static char* argv[] = {name, nullptr};
  // Nothing is ever shown: the pictures are drawn off screen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt picks its platform plugin while the application is constructed, so the variable has to be
  // set before this.
  auto application = std::make_unique<QApplication>(argc, argv);
  // Numbers in files and texts keep a decimal point whatever the user's locale (Qt took it).
  std::setlocale(LC_NUMERIC, "C");
  return application;
}

}  // namespace dorvu::ui::render
