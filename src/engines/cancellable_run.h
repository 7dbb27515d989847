#pragma once

#include <functional>
#include <stop_token>

#include "ai/local_llm_server.h"

namespace dorvu::engines {

// Runs blocking work on a thread of its own and turns a stop request on the caller's token into
// the flag the work polls. Always answers the work's own result, also after a stop: the work
// decides what a cancelled run means. A token already stopped starts the work with the flag set.
bool runCancellable(const std::function<bool(ai::CancelFlag&)>& work, std::stop_token caller = {});

}  // namespace dorvu::engines
