#include "lockfile/interrupts.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace tavik {
namespace {

struct ChildEnd {
  std::string said;  // what the child wrote before it ended
  int status = 0;
};

// Runs `body` in a forked child whose writes to `out` reach the parent, and waits for it. A
// child that gets through its body exits with 0.
ChildEnd runChild(const std::function<void(int out)>& body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    body(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  ChildEnd end;
  char buf[64];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) end.said.append(buf, n);
  close(fds[0]);
  EXPECT_EQ(waitpid(pid, &end.status, 0), pid);
  return end;
}

void say(int out, const char* text) { (void)!write(out, text, strlen(text)); }

bool killedBy(const ChildEnd& end, int sig) {
  return WIFSIGNALED(end.status) && WTERMSIG(end.status) == sig;
}

// The signal comes from another thread as a process-directed one, as from a shell, and
// may be delivered to any thread; it is held back until the section ends, and then ends the
// process by that very signal.
TEST(DeferredInterruptsTest, HeldBackUntilTheSectionEndsThenTheyEndTheProcess) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    ChildEnd end = runChild([sig](int out) {
      BeginDeferredInterrupts();
      std::thread([sig] { kill(getpid(), sig); }).join();
      while (!InterruptPending()) {
      }
      say(out, "held;");
      EndDeferredInterrupts();
      say(out, "survived;");
    });
    EXPECT_EQ(end.said, "held;");
    EXPECT_TRUE(killedBy(end, sig)) << end.status;
  }
}

TEST(DeferredInterruptsTest, OnlyTheOutermostSectionDelivers) {
  ChildEnd end = runChild([](int out) {
    BeginDeferredInterrupts();
    BeginDeferredInterrupts();
    raise(SIGTERM);
    EndDeferredInterrupts();
    say(out, "inner ended;");
    EndDeferredInterrupts();
    say(out, "survived;");
  });
  EXPECT_EQ(end.said, "inner ended;");
  EXPECT_TRUE(killedBy(end, SIGTERM)) << end.status;
}

// A section without an interrupt changes nothing, and afterwards signals act at once again;
// one that the process ignored from the start (nohup) stays ignored inside and after.
TEST(DeferredInterruptsTest, DispositionsOutsideTheSectionAreKept) {
  ChildEnd end = runChild([](int out) {
    signal(SIGHUP, SIG_IGN);
    BeginDeferredInterrupts();
    raise(SIGHUP);
    EndDeferredInterrupts();
    say(out, "ignored;");
    raise(SIGINT);
    say(out, "survived;");
  });
  EXPECT_EQ(end.said, "ignored;");
  EXPECT_TRUE(killedBy(end, SIGINT)) << end.status;
}

}  // namespace
}  // namespace tavik
