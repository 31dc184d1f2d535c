#include <thread>

#include "resolver/task.h"

namespace tavik {

void StartDetachedThread(std::function<void()> run) { std::thread(std::move(run)).detach(); }

}  // namespace tavik
