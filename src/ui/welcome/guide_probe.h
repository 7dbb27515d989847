#pragma once

#include <QObject>
#include <functional>

#include "ui/welcome/permissions_step_model.h"

namespace dorvu::ui {

// Reads the desktop once on a thread of its own (opening the microphone, the X server and the
// session bus may each take a moment, or not answer) and hands the reading to `answered` on the
// interface thread, while `receiver` lives.
void probeOffInterface(const std::function<GuideProbe()>& probe, QObject* receiver,
                       std::function<void(const GuideProbe&)> answered);

}  // namespace dorvu::ui
