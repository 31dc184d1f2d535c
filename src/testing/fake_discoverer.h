// A NetworkDiscoverer for tests: every Discover returns the network facts and the error it
// was made with, and counts the call; like the system's, it may be asked from several threads
// at once.
#pragma once

#include <atomic>
#include <optional>
#include <utility>

#include "platform/network.h"

namespace tavik::test {

class FakeDiscoverer final : public NetworkDiscoverer {
 public:
  explicit FakeDiscoverer(NetworkInfo info = {}, std::optional<Error> error = std::nullopt)
      : info_(std::move(info)), error_(std::move(error)) {}

  DiscoverResult Discover() override {
    ++calls;
    return {info_, error_};
  }

  std::atomic<int> calls = 0;

 private:
  NetworkInfo info_;
  std::optional<Error> error_;
};

}  // namespace tavik::test
