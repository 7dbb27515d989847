#pragma once

#include "platform/log_sink.h"

namespace dorvu::meeting {

// The application log, as the meeting notes write to it; tests pass a sink of their own.
LogSink applicationLogSink();

}  // namespace dorvu::meeting
