#pragma once

// The application and the speech package share one failure type and one result; the speech
// package links nothing of the application, so the definition lives there.
#include "speech/foundation/result.h"

namespace dorvu {

using sonvexa::Error;
using sonvexa::fail;
using sonvexa::Result;
using sonvexa::Unexpected;

}  // namespace dorvu
