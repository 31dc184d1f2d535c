#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

#include "base/retry_posix.h"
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
      const ssize_t n = RetryOnEINTR([&] { return ::write(fd_, utf8.data(), utf8.size()); });
      if (n < 0) return;
      utf8.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  const int fd_;
  std::mutex mu_;
};

// Puts /dev/null on a standard descriptor that is closed. Left closed, the descriptor would
// go to the next file or socket the program opens (the lock file, the hosts file's temporary
// file, a DNS socket), and the lines meant for the stream would be written into it. Where
// /dev/null cannot be opened, the root directory stands in: every write to it fails.
void fillClosedDescriptor(int fd) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  int opened = RetryOnEINTR([] { return open("/dev/null", O_RDWR); });
  if (opened < 0) opened = open("/", O_RDONLY | O_DIRECTORY);
  // The lowest free descriptor comes back, which is `fd` when the lower ones are open.
  if (opened >= 0 && opened != fd) {
    dup2(opened, fd);
    close(opened);
  }
}

}  // namespace

void PrepareStandardStreams() {
  // A pipe whose reader went away would end the process with SIGPIPE at the next line,
  // perhaps with the lock held; ignored, the write fails with EPIPE and its text is lost.
  std::signal(SIGPIPE, SIG_IGN);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) fillClosedDescriptor(fd);
}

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
