// Runs a command and writes the largest anonymous memory its process ever held: the peak of
// RssAnon, which counts the memory the program allocated and not the pages of files it
// maps from the page cache (a peak RSS would count a mapped hosts file as the program's).
//
//   anon_peak OUT_FILE COMMAND [ARG...]     # OUT_FILE gets the peak in KiB
//
// The process is followed with ptrace and RssAnon is read at the entry of each system call
// it makes, in any of its threads. Anonymous memory grows between system calls (page
// faults) but is given back only through them (munmap, brk, madvise, exit), so the largest
// value seen at those entries is the peak. Exits with the command's status.
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

long rssAnonKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: anon_peak OUT_FILE COMMAND [ARG...]\n");
    return 2;
  }
  const pid_t child = fork();
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ptrace(PTRACE_SETOPTIONS, child, nullptr,
         PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);

  long peak = 0;
  bool execed = false;
  int result = 1;
  for (;;) {
    const pid_t pid = waitpid(-1, &status, __WALL);
    if (pid < 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (pid == child) result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      continue;
    }
    int deliver = 0;
    const int sig = WSTOPSIG(status);
    const int event = status >> 16;
    if (sig == (SIGTRAP | 0x80)) {
      // Samples taken before the exec would be this tool's own memory, copied by the fork.
      if (execed) peak = std::max(peak, rssAnonKiB(child));
    } else if (event == PTRACE_EVENT_EXEC) {
      execed = true;
    } else if (sig == SIGSTOP && pid != child) {
      // A new thread's first stop (the benchmarks send the program no SIGSTOP of their own).
    } else if (sig != SIGTRAP) {
      deliver = sig;
    }
    ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  if (FILE* out = std::fopen(argv[1], "w")) {
    std::fprintf(out, "%ld\n", peak);
    std::fclose(out);
  }
  return result;
}
