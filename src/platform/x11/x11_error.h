/*
 * Reasons an open call fails; NoDisplay also covers a failed wake pipe.
 */
#pragma once

namespace dorvu::x11 {

enum class X11Error { NoDisplay, NoExtension };

}  // namespace dorvu::x11
