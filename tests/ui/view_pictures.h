#pragma once
// Pictures of views for looking at them: drawn offscreen at twice their size over a backdrop,
// and written as <name>-light.png or <name>-dark.png to DORVU_VIEW_PNG_DIR when it is set.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include "ui/kit/theme.h"

namespace dorvu::ui::test {

inline void saveViewPicture(QWidget* view, const QString& name, const QColor& backdrop) {
  const QByteArray dir = qgetenv("DORVU_VIEW_PNG_DIR");
  if (dir.isEmpty()) return;
  QImage image(view->size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(backdrop);
  QPainter painter(&image);
  view->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  painter.end();
  QDir().mkpath(QString::fromUtf8(dir));
  const QString suffix = Theme::shared().isDark() ? QStringLiteral("-dark") : QStringLiteral("-light");
  ASSERT_TRUE(image.save(QString::fromUtf8(dir) + "/" + name + suffix + ".png"));
}

// The desktop a floating panel is seen over.
inline QColor desktopBackdrop() {
  return Theme::shared().isDark() ? QColor(0x30, 0x33, 0x38) : QColor(0xD8, 0xDC, 0xE2);
}

}  // namespace dorvu::ui::test
