#include "base/random.h"

#include <chrono>
#include <mutex>
#include <random>
#include <thread>

namespace tavik {
namespace {

// The engine and its mutex are never destroyed: tasks that outlive their caller (the losers
// of a parallel race) may still draw while the process exits.
std::mt19937& Engine() {
  // Mixes the system's entropy source with the time and the thread identity, so that two
  // runs started in the same instant still draw different sequences.
  static std::mt19937& engine = *new std::mt19937([] {
    std::random_device device;
    auto now =
        static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    auto tid = std::hash<std::thread::id>{}(std::this_thread::get_id());
    std::seed_seq seq{device(), device(), static_cast<uint32_t>(now),
                      static_cast<uint32_t>(now >> 32), static_cast<uint32_t>(tid)};
    return std::mt19937(seq);
  }());
  return engine;
}

std::mutex& EngineMutex() {
  static std::mutex& mu = *new std::mutex;
  return mu;
}

}  // namespace

uint32_t RandomUint32() {
  std::lock_guard lock(EngineMutex());
  return static_cast<uint32_t>(Engine()());
}

}  // namespace tavik
