#include "platform/network_windows.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/syserror.h"
#include "base/text.h"
#include "platform/command_line.h"
#include "platform/discoverer_windows.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// The child's view of a command line, through the system's own parser.
std::vector<std::wstring> SystemSplit(const std::wstring& commandLine) {
  using Split = LPWSTR*(WINAPI*)(LPCWSTR, int*);
  static const auto split = reinterpret_cast<Split>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"shell32.dll"), "CommandLineToArgvW")));
  int argc = 0;
  LPWSTR* argv = split(commandLine.c_str(), &argc);
  std::vector<std::wstring> out(argv, argv + argc);
  LocalFree(argv);
  return out;
}

const std::vector<std::wstring> kAwkwardArguments = {
    L"plain",
    L"",
    L"two words",
    L"tab\there",
    L"name=Corp  VPN   Adapter",
    L"say \"hi\"",
    L"\"",
    L"trailing\\",
    L"trailing blank\\",
    L"two\\\\",
    L"back\\\"quote",
    L"C:\\Program Files\\x\\\\",
    L"\\\\server\\share",
    L"name=WLAN \u00dcberall Caf\u00e9",
    L"\u041f\u043e\u0434\u043a\u043b\u044e\u0447\u0435\u043d\u0438\u0435",
};

TEST(QuoteWindowsArgumentTest, Forms) {
  struct Case {
    const wchar_t* arg;
    const wchar_t* quoted;
  };
  const Case cases[] = {
      {L"route", L"route"},
      {L"a\\b", L"a\\b"},  // no quotes, so backslashes stay as they are
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"a\tb", L"\"a\tb\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"a b\\", L"\"a b\\\\\""},
      {L"a\\b c", L"\"a\\b c\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteWindowsArgument(c.arg), c.quoted) << WideToUtf8(c.arg);
  }
}

// Every line of up to six characters from the ones the rules treat apart, as the whole
// line (the program name's rules) and after a program name (the arguments' rules).
TEST(SplitWindowsCommandLineTest, AgreesWithTheSystemParser) {
  const wchar_t alphabet[] = {L'a', L' ', L'\t', L'"', L'\\'};
  std::vector<std::wstring> lines = {L""};
  for (size_t begin = 0, length = 1; length <= 6; ++length) {
    const size_t end = lines.size();
    for (size_t i = begin; i < end; ++i) {
      for (wchar_t c : alphabet) lines.push_back(lines[i] + c);
    }
    begin = end;
  }
  for (const std::wstring& tail : lines) {
    if (tail.empty()) continue;  // the system then names the running program
    for (const std::wstring& line : {tail, L"p " + tail}) {
      ASSERT_EQ(SplitWindowsCommandLine(line), SystemSplit(line)) << WideToUtf8(line);
    }
  }
}

TEST(QuoteWindowsArgumentTest, SystemParserReadsBackEveryArgument) {
  std::vector<std::wstring> argv = {L"C:\\Windows\\System32\\netsh.exe"};
  argv.insert(argv.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
  EXPECT_EQ(SystemSplit(BuildCommandLine(argv)), argv);
}

TEST(SearchPathCandidatesTest, AbsoluteDirectoriesInOrder) {
  EXPECT_THAT(
      SearchPathCandidates(
          L"C:\\Windows\\system32;;\"C:\\Program Files\\Tools\";bin;.;D:\\x\\;\\\\srv\\s;E:/y",
          L"netsh.exe"),
      ElementsAre(L"C:\\Windows\\system32\\netsh.exe", L"C:\\Program Files\\Tools\\netsh.exe",
                  L"D:\\x\\netsh.exe", L"\\\\srv\\s\\netsh.exe", L"E:/y\\netsh.exe"));
  EXPECT_TRUE(SearchPathCandidates(L"", L"netsh.exe").empty());
}

// Runs the stand-in netsh.exe of the build tree (tests/wine/fake_netsh) by putting its
// folder alone on PATH; the mode variable chooses what it does.
class FakeNetshTest : public testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> exe = ExecutablePath();
    ASSERT_TRUE(exe);
    fakeDir_ = exe->substr(0, exe->find_last_of("\\/")) + "\\fake_netsh";
    ASSERT_NE(GetFileAttributesW(Utf8ToWide(fakeDir_ + "\\netsh.exe").c_str()),
              INVALID_FILE_ATTRIBUTES)
        << "build the fake_netsh target: " << fakeDir_;
    savedPath_ = GetEnv("PATH");
    SetPath(fakeDir_);
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"FAKE_NETSH_MODE", nullptr);
    SetEnvironmentVariableW(L"PATH", savedPath_ ? Utf8ToWide(*savedPath_).c_str() : nullptr);
  }
  static void SetPath(const std::string& value) {
    SetEnvironmentVariableW(L"PATH", Utf8ToWide(value).c_str());
  }
  static void SetMode(const wchar_t* mode) { SetEnvironmentVariableW(L"FAKE_NETSH_MODE", mode); }

  // Whether netsh's code page holds the text, so that it can survive the trip at all.
  static bool OemCodePageHolds(const std::wstring& text) {
    BOOL lost = FALSE;
    WideCharToMultiByte(GetOEMCP(), WC_NO_BEST_FIT_CHARS, text.data(),
                        static_cast<int>(text.size()), nullptr, 0, nullptr, &lost);
    return !lost;
  }

  std::string fakeDir_;
  std::optional<std::string> savedPath_;
};

TEST_F(FakeNetshTest, ArgumentsArriveIntact) {
  SetMode(L"argv");
  std::vector<std::string> args;
  std::string expected;
  for (const std::wstring& arg : kAwkwardArguments) {
    // Only what netsh can write back can be compared; a line end inside one would split it.
    if (!OemCodePageHolds(arg) || arg.find(L'\n') != std::wstring::npos) continue;
    args.push_back(WideToUtf8(arg));
    expected += args.back() + "\r\n";
  }
  ASSERT_GT(args.size(), 10u);
  Result<std::string> output = RunNetsh(args);
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(*output, expected);
}

TEST_F(FakeNetshTest, DiscoversThroughTheChild) {
  const std::wstring name = L"WLAN \u00dcberall Caf\u00e9";
  if (!OemCodePageHolds(name)) GTEST_SKIP() << "OEM code page " << GetOEMCP() << " lacks Ü";
  std::unique_ptr<NetworkDiscoverer> discoverer = NewNetworkDiscoverer();
  auto [info, error] = discoverer->Discover();
  ASSERT_FALSE(error) << error->message();
  EXPECT_EQ(info.Gateway, "192.168.50.1");
  // Decoded from the OEM code page, with runs of blanks made single, and sent back as the
  // name= argument: the stand-in lists servers only when the name came back unchanged.
  EXPECT_EQ(info.Interface, WideToUtf8(name));
  EXPECT_THAT(info.DNSServers, ElementsAre("192.168.50.1", "192.168.50.2"));
}

TEST_F(FakeNetshTest, LargeOutputIsReadWhole) {
  SetMode(L"flood");
  Result<std::string> output = RunNetsh({"interface", "ipv4", "show", "route"});
  ASSERT_TRUE(output) << output.error().message();
  const size_t filler = 32768u * 129;
  ASSERT_GT(output->size(), filler);
  EXPECT_EQ(output->substr(0, 129), std::string(127, '.') + "\r\n");
  EXPECT_TRUE(output->substr(filler).starts_with("\r\nPublish  Type"));
  EXPECT_THAT(output->substr(filler), HasSubstr("0.0.0.0/0                  21  192.168.50.1\r\n"));
}

TEST_F(FakeNetshTest, NonZeroExitStatus) {
  SetMode(L"exit=7");
  Result<std::string> output = RunNetsh({"interface", "ipv4", "show", "route"});
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message(), "exit status 7");

  SetMode(L"exit=1");
  auto [none, failed] = WindowsNetworkDiscoverer().Discover();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(),
            "reading default IPv4 route: netsh interface ipv4 show route: exit status 1");
  EXPECT_EQ(none, NetworkInfo{});
}

TEST_F(FakeNetshTest, OnlyThePathIsSearched) {
  // The stand-in is in the current directory, but PATH does not name it.
  test::ScopedTempDir empty;
  wchar_t saved[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved);
  ASSERT_TRUE(SetCurrentDirectoryW(Utf8ToWide(fakeDir_).c_str()));
  SetPath(empty.path() + ";relative;.");
  Result<std::string> output = RunNetsh({"interface", "ipv4", "show", "route"});
  SetCurrentDirectoryW(saved);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message(), SystemMessage(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(output.error().Is(ErrorKind::kNotExist));

  // A later PATH entry is found after one that lacks it.
  SetPath(empty.path() + ";" + fakeDir_);
  EXPECT_TRUE(RunNetsh({"interface", "ipv4", "show", "route"}));
}

}  // namespace
}  // namespace tavik
