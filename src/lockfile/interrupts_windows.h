// The console control handler behind the deferred interrupts, for tests that hand it events
// the test system cannot raise (Ctrl-Break, the closing of the console).
#pragma once

#include <windows.h>

namespace tavik {

BOOL WINAPI deferConsoleControl(DWORD event);

}  // namespace tavik
