#pragma once

#include <QImage>
#include <QSize>
#include <filesystem>
#include <functional>
#include <memory>

#include "ui/kit/tokens.h"

class QWidget;

// Pictures of live widgets, drawn offscreen: the widget is shown without a screen at a fixed size,
// the event loop runs for a moment so that posted work, layouts and the views' own timers settle,
// and the widget is drawn over the page background into an image.
class QApplication;

namespace dorvu::ui::render {

struct SnapshotOptions {
  // Zero width or height: the widget's own preferred size (height for the width when it has one).
  QSize size;
  // Pixels per point.
  int scale = 2;
  // How long the event loop runs before the picture, and again after `prepare`: long enough for
  // the views' deferred work and their animations to end.
  int settleMs = 600;
  int prepareSettleMs = 400;
  // Run against the live widget before the picture (a selection, a scroll).
  std::function<void(QWidget&)> prepare;
  // Looks at the settled widget just before it is drawn, without a wait of its own.
  std::function<void(const QWidget&)> inspect;
};

// The widget as it shows in the current appearance; a null image when it has no size.
QImage snapshot(QWidget& view, const SnapshotOptions& options);

// The size a widget takes for the requested size: zero parts filled from its own preference.
QSize pictureSize(QWidget& view, QSize requested);

// True when an image shows nothing but one colour (give or take `tolerance` per channel) over
// all but `allowance` of its pixels: a view that drew nothing over the background.
bool isBlank(const QImage& image, int tolerance = 6, double allowance = 0.002);

// How far two pictures differ: the share of pixels whose channels differ by more than
// `tolerance`; 1 when their sizes differ.
double differingShare(const QImage& a, const QImage& b, int tolerance = 24);

// The application the pictures are drawn in, off screen, for a run that has none yet; none when
// one exists already (a test's).
std::unique_ptr<QApplication> offscreenApplication();

}  // namespace dorvu::ui::render
