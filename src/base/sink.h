// Text sinks: where the program's lines go. Every call writes whole lines, so that
// lines of standard output and standard error interleave correctly on one console.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace tavik {

class TextSink {
 public:
  virtual ~TextSink() = default;
  // Writes UTF-8 text, normally one or more whole lines.
  virtual void Write(std::string_view utf8) = 0;
};

// Discards everything; the trace writer when -verbose is off.
class DiscardSink final : public TextSink {
 public:
  void Write(std::string_view) override {}
};

// Collects what is written; for tests.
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

// The two standard streams of a command.
struct Console {
  TextSink& out;
  TextSink& err;
};

}  // namespace tavik
