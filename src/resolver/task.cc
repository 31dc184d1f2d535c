#include "resolver/task.h"

namespace tavik {

Error TaskOutOfMemory() { return Error("out of memory"); }

}  // namespace tavik
