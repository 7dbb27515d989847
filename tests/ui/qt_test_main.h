#pragma once

// Shared by the interface tests that draw with Qt: fontconfig keeps its caches for the life of
// the process, which the leak checker of the sanitizer builds would report as ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
