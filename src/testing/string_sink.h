// A text sink that collects what is written, for tests to compare.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/sink.h"

namespace tavik::test {

class StringSink final : public TextSink {
 public:
  void Write(std::string_view utf8) override {
    std::lock_guard lock(mu_);
    text_.append(utf8);
  }
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    text_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace tavik::test
