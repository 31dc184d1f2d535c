// Text sinks: where the program's lines go. Every call writes whole lines, so that
// lines of standard output and standard error interleave correctly on one console.
#pragma once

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

}  // namespace tavik
