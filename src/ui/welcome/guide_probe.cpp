#include "ui/welcome/guide_probe.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <thread>

namespace dorvu::ui {

void probeOffInterface(const std::function<GuideProbe()>& probe, QObject* receiver,
                       std::function<void(const GuideProbe&)> answered) {
  QPointer<QObject> alive(receiver);
  std::thread([probe, alive, answered = std::move(answered)] {
    const GuideProbe answer = probe();
    if (!qApp) return;
    QMetaObject::invokeMethod(
        qApp,
        [alive, answered, answer] {
          if (alive) answered(answer);
        },
        Qt::QueuedConnection);
  }).detach();
}

}  // namespace dorvu::ui
