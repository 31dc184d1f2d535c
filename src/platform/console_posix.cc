#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/console.h"

namespace tavik {
namespace {

// A standard stream as a file descriptor. Each Write goes out whole: short writes are
// continued and interrupted ones retried, under a lock so that lines of two threads never
// mix. A stream that fails (a closed pipe) loses the rest of that piece.
class FdSink final : public TextSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}

  void Write(std::string_view utf8) override {
    std::lock_guard lock(mu_);
    while (!utf8.empty()) {
      ssize_t n = ::write(fd_, utf8.data(), utf8.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      utf8.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  const int fd_;
  std::mutex mu_;
};

}  // namespace

// Never destroyed, so that a line written during exit still has its sink.
TextSink& StdoutSink() {
  static FdSink* sink = new FdSink(STDOUT_FILENO);
  return *sink;
}

TextSink& StderrSink() {
  static FdSink* sink = new FdSink(STDERR_FILENO);
  return *sink;
}

}  // namespace tavik
