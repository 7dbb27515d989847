#pragma once

#include <QAccessible>
#include <QApplication>
#include <QObject>

namespace dorvu::test {

// Whether a screen reader walking down from the application, as the accessibility bus does,
// meets the object's accessible face.
inline bool reachedFrom(QAccessibleInterface* node, const QObject* target, int depth = 0) {
  if (!node || depth > 40) {
    return false;
  }
  if (node->object() == target) {
    return true;
  }
  for (int i = 0; i < node->childCount(); ++i) {
    if (reachedFrom(node->child(i), target, depth + 1)) {
      return true;
    }
  }
  return false;
}

inline bool reachedFromApplication(const QObject* target) {
  return reachedFrom(QAccessible::queryAccessibleInterface(qApp), target);
}

}  // namespace dorvu::test
