#include "lockfile/interrupts.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "lockfile/interrupts_windows.h"

namespace tavik {
namespace {

// Each case runs in a child, this test program started again with the case's name in this
// variable, as the end of a section with an interrupt in it ends the process.
constexpr wchar_t kCaseVariable[] = L"TAVIK_INTERRUPT_CASE";
constexpr char kChildTest[] = "DeferredInterruptsChild.Run";

struct ChildEnd {
  std::string said;
  DWORD status = 0;
};

ChildEnd runChild(const wchar_t* name) {
  ChildEnd end;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=" +
                         std::wstring(kChildTest, kChildTest + sizeof kChildTest - 1);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  SetEnvironmentVariableW(kCaseVariable, name);
  const bool started = CreateProcessW(exe, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  SetEnvironmentVariableW(kCaseVariable, nullptr);
  CloseHandle(writeEnd);
  EXPECT_TRUE(started);
  if (!started) {
    CloseHandle(readEnd);
    return end;
  }
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) end.said.append(buf, n);
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &end.status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return end;
}

// The child's marks, "<...>", among the test framework's own lines.
std::string marks(const std::string& said) {
  std::string found;
  for (size_t open = said.find('<'); open != std::string::npos; open = said.find('<', open)) {
    const size_t close = said.find('>', open);
    if (close == std::string::npos) break;
    found += said.substr(open, close - open + 1);
    open = close;
  }
  return found;
}

// The child's marks go to the handle it was started with: a console of its own replaces
// the standard handles.
HANDLE childOut = nullptr;
void say(std::string_view text) {
  DWORD written = 0;
  WriteFile(childOut, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// A console of the child's own, so that a Ctrl-C it raises reaches no other process.
void ownConsole() {
  FreeConsole();
  AllocConsole();
}

void waitForPending() {
  for (int i = 0; i < 3000 && !InterruptPending(); ++i) Sleep(10);
}

TEST(DeferredInterruptsChild, Run) {
  const char* name = std::getenv("TAVIK_INTERRUPT_CASE");
  if (name == nullptr) GTEST_SKIP() << "runs only as the child of DeferredInterruptsTest";
  childOut = GetStdHandle(STD_OUTPUT_HANDLE);
  const std::string_view which = name;
  if (which == "ctrl-c outside") {
    ownConsole();
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    Sleep(30000);
  } else if (which == "ctrl-c inside") {
    ownConsole();
    BeginDeferredInterrupts();
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    waitForPending();
    say("<held>");
    EndDeferredInterrupts();
  } else if (which == "ctrl-break inside") {
    BeginDeferredInterrupts();
    if (deferConsoleControl(CTRL_BREAK_EVENT)) say("<handled>");
    say("<held>");
    EndDeferredInterrupts();
  } else if (which == "close inside") {
    // The system would end the process as soon as the handler returned: it must not return.
    BeginDeferredInterrupts();
    std::thread([] {
      deferConsoleControl(CTRL_CLOSE_EVENT);
      say("<handler returned>");
    }).detach();
    waitForPending();
    say("<held>");
    EndDeferredInterrupts();
  }
  say("<survived>");
}

// Outside the section the system's own handler ends the process at once (Windows with
// STATUS_CONTROL_C_EXIT, wine with 0); a held-back interrupt ends it with that status of
// Windows once the section is over, and not before.
TEST(DeferredInterruptsTest, HeldBackUntilTheSectionEndsThenTheyEndTheProcess) {
  struct Case {
    const wchar_t* name;
    std::string said;
    bool ours;  // the status is the section's, not the system's
  };
  const Case cases[] = {
      {L"ctrl-c outside", "", false},
      {L"ctrl-c inside", "<held>", true},
      {L"ctrl-break inside", "<handled><held>", true},
      {L"close inside", "<held>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
    ChildEnd end = runChild(c.name);
    EXPECT_EQ(marks(end.said), c.said) << end.said;
    if (c.ours) {
      EXPECT_EQ(end.status, static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) << std::hex << end.status;
    }
  }
}

TEST(DeferredInterruptsTest, OutsideTheSectionTheNextHandlerDecides) {
  EXPECT_FALSE(deferConsoleControl(CTRL_C_EVENT));
  EXPECT_FALSE(deferConsoleControl(CTRL_BREAK_EVENT));
  EXPECT_FALSE(InterruptPending());
}

}  // namespace
}  // namespace tavik
