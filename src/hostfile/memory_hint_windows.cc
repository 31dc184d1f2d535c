#include "hostfile/memory_hint.h"

namespace tavik {

// Large pages on Windows need a privilege that a console tool does not hold; its page
// faults are cheap enough without.
void PreferHugePages(void*, size_t) {}

}  // namespace tavik
