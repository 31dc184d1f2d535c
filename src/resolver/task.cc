#include "resolver/task.h"

#include <thread>

namespace tavik {

void StartDetachedThread(std::function<void()> run) { std::thread(std::move(run)).detach(); }

Error TaskOutOfMemory() { return Error("out of memory"); }

}  // namespace tavik
