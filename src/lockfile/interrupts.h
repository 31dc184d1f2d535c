// Interrupts held back while the lock file exists. A run that ended between the creation of
// its lock file and its removal would leave the lock behind for two minutes, and possibly a
// temporary file and a backup as well; so SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C,
// Ctrl-Break and the closing of the console window) that arrive inside the section are only
// recorded, and take effect when it ends, as they would have at their arrival. Outside the
// section they take effect at once, as ever.
#pragma once

namespace tavik {

// Enters the section; sections nest, and only the outermost one counts. A signal that the
// process ignores when the section begins stays ignored.
void BeginDeferredInterrupts();

// Leaves the section. When the outermost one ends and an interrupt came meanwhile, the
// process ends by it: killed by the signal with its default action (the shell sees 128 plus
// its number), or on Windows with the exit status of an unhandled Ctrl-C.
void EndDeferredInterrupts();

// True while an interrupt is recorded and held back, waiting for the section to end.
bool InterruptPending();

}  // namespace tavik
