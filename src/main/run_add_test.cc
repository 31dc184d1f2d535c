#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "main/runners.h"

namespace tavik {
namespace {

constexpr char kAddUsage[] =
    "Usage of add:\n"
    "  -host string\n"
    "    \tComma separated list of hostnames to add\n"
    "  -server string\n"
    "    \tResolution mode: omit for smart default, local, gateway, or IP/IP:port\n"
    "  -timeout int\n"
    "    \tPer-query DNS timeout in seconds (default 3)\n"
    "  -verbose\n"
    "    \tEmit per-stage resolution trace to stderr\n";

// The checks before any resolution: each ends the command with one error line and status 1.
TEST(RunAddTest, ChecksFlagsBeforeAnyWork) {
  const std::string noHost = "Error: -host flag is required for the add command\n";
  const std::string badTimeout = "Error: -timeout must be a positive integer\n";
  const std::string passed = "Error: the add command is not built yet\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{}, noHost},
      {{"www.example.com", "-host", "x"}, noHost},  // a bare name ends the flags
      {{"-host", ""}, noHost},
      {{"-host", "x", "-timeout", "0"}, badTimeout},
      {{"-host", "x", "-timeout=-5"}, badTimeout},
      {{"-host", " "}, passed},  // blanks pass the required check
      {{"-host", "x", "-timeout", "0x10", "-verbose", "-server", "local"}, passed},
      {{"-host", "x", "-timeout", "1.5"},
       std::string("invalid value \"1.5\" for flag -timeout: parse error\n") + kAddUsage +
           "Error: invalid value \"1.5\" for flag -timeout: parse error\n"},
      {{"-h"}, std::string(kAddUsage) + "Error: flag: help requested\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args, " "));
    StringSink out, err;
    Console console{out, err};
    EXPECT_EQ(runAdd(c.args, console), 1);
    EXPECT_EQ(err.text(), c.err);
    EXPECT_EQ(out.text(), "");
  }
}

}  // namespace
}  // namespace tavik
