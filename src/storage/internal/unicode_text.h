#pragma once

// The transcript code uses the application's Unicode module as it stands.
#include "platform/unicode_text.h"
