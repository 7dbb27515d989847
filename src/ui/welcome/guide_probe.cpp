/*
 * Runs a probe off the interface thread and brings its answer back through the application
 * object's event queue.
 */
#include "ui/welcome/guide_probe.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "platform/outside_calls.h"

namespace dorvu::ui {

void probeOffInterface(const std::function<GuideProbe()>& probe, QObject* receiver,
                       std::function<void(const GuideProbe&)> answered) {
  QPointer<QObject> alive(receiver);
  OutsideCalls::start([probe, alive, answered = std::move(answered)] {
    const GuideProbe answer = probe();
    auto* app = QCoreApplication::instance();
    if (!app) return;
    // Queued on the application so that `alive` is tested on the interface thread, where the
    // receiver is destroyed.
    QMetaObject::invokeMethod(
        app,
        [alive, answered, answer] {
          if (alive) answered(answer);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace dorvu::ui
