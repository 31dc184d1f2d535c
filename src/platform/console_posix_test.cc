#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"

namespace tavik {
namespace {

// Pieces larger than a pipe's buffer only arrive whole when the sink keeps writing after a
// short write and no other thread gets in between.
TEST(ConsolePosixTest, EachWriteArrivesWholeFromConcurrentThreads) {
  constexpr size_t kPiece = 200 * 1024;
  constexpr int kThreads = 4;
  constexpr int kPiecesPerThread = 8;

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int savedStderr = dup(STDERR_FILENO);
  ASSERT_GE(savedStderr, 0);
  ASSERT_EQ(dup2(fds[1], STDERR_FILENO), STDERR_FILENO);
  close(fds[1]);

  std::string received;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) received.append(buf, n);
  });
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t] {
        const std::string piece(kPiece, static_cast<char>('a' + t));
        for (int i = 0; i < kPiecesPerThread; ++i) StderrSink().Write(piece);
      });
    }
  }
  dup2(savedStderr, STDERR_FILENO);  // closes the last write end, so the reader ends
  close(savedStderr);
  reader.join();
  close(fds[0]);

  ASSERT_EQ(received.size(), kPiece * kThreads * kPiecesPerThread);
  for (size_t start = 0; start < received.size(); start += kPiece) {
    const size_t other = received.find_first_not_of(received[start], start);
    ASSERT_TRUE(other == std::string::npos || other >= start + kPiece)
        << "the piece at " << start << " is mixed with another";
  }
}

}  // namespace
}  // namespace tavik
