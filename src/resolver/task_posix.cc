#include <pthread.h>

#include <memory>
#include <system_error>
#include <thread>

#include "resolver/task.h"

namespace tavik {
namespace {

// Far more than a task needs. With the usual 8 MiB the C library keeps only a few stacks for
// reuse, so every task of a stage mapped a stack afresh and unmapped it on its way out; for
// ten names side by side those mappings took longer than the queries (160 threads: about
// five times as long as with stacks of this size).
constexpr size_t kTaskStack = size_t{512} << 10;

}  // namespace

void StartNewTaskThread(std::function<void()> run) {
  auto body = std::make_unique<std::function<void()>>(std::move(run));
  pthread_attr_t attr;
  if (const int e = pthread_attr_init(&attr); e != 0) {
    throw std::system_error(e, std::generic_category(), "pthread_attr_init");
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kTaskStack);
  pthread_t thread;
  const int e = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(arg));
        (*owned)();
        return nullptr;
      },
      body.get());
  pthread_attr_destroy(&attr);
  if (e != 0) throw std::system_error(e, std::generic_category(), "pthread_create");
  (void)body.release();  // the thread owns it now
}

void StartDetachedWorker(std::function<void()> run) { std::thread(std::move(run)).detach(); }

}  // namespace tavik
