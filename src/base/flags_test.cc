/*
 * Runs FlagSet against in-memory sinks and checks stored values, leftover arguments, the error's
 * text and kind, and the exact output. A table of argument lists covers parsing, and separate
 * tests cover help requests and the layout of the summary. Each argument list gets a fresh
 * AddFlags, so neither values nor output carry over from one case to the next.
 */
#include "base/flags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "testing/expected_texts.h"
#include "testing/string_sink.h"

namespace tavik {
namespace {

using test::kAddUsage;
using test::StringSink;
using testing::ElementsAreArray;

// The add command's flags, defined in the command's own order (not the summary's).
struct AddFlags {
  std::string host, server;
  int64_t timeout = 0;
  // Starts as the opposite of the flag's default, so a case expecting false also shows that
  // BoolVar stored the default. The timeout starts at 0 rather than 3 for the same reason.
  bool verbose = true;
  // Must stay above set, which binds a reference to it: members are initialised in declaration
  // order and destroyed in reverse. The set also points at the fields above, so a copied AddFlags
  // would still write into the original.
  StringSink err;
  FlagSet set{"add", err};

  AddFlags() {
    set.StringVar(&host, "host", "", "Comma separated list of hostnames to add");
    set.StringVar(&server, "server", "",
                  "Resolution mode: omit for smart default, local, gateway, or IP/IP:port");
    set.Int64Var(&timeout, "timeout", 3, "Per-query DNS timeout in seconds");
    set.BoolVar(&verbose, "verbose", false, "Emit per-stage resolution trace to stderr");
  }
};

TEST(FlagsTest, Parse) {
  struct Case {
    std::vector<std::string> args;
    std::string failure;  // empty: success with the values below
    // These defaults match the ones AddFlags defines, so a row spells out only what its arguments
    // change.
    std::string host = "";
    int64_t timeout = 3;
    bool verbose = false;
    std::vector<std::string> rest = {};
  };
  // Failure texts name a flag with one hyphen however it was typed: "--timeout" is reported as
  // "-timeout", because Parse strips the hyphens and the message adds one back. The out-of-range
  // row is one above the largest int64_t, 9223372036854775807.
  const Case cases[] = {
      {{}, ""},
      {{"-host", "a,b"}, "", "a,b"},
      {{"--host=a", "-server", "local"}, "", "a"},
      {{"-host", "-server"}, "", "-server"},  // the next argument, whatever it looks like
      {{"-host", ""}, "", ""},
      {{"-host=x=y"}, "", "x=y"},
      {{"-host=x", "--host", "y"}, "", "y"},  // the last value wins
      {{"-verbose"}, "", "", 3, true},
      {{"--verbose=T"}, "", "", 3, true},
      {{"-verbose=False"}, "", "", 3, false},
      {{"-verbose", "false"}, "", "", 3, true, {"false"}},
      {{"-timeout", "0x10"}, "", "", 16},
      {{"-timeout=-5"}, "", "", -5},
      {{"-timeout", "1_000"}, "", "", 1000},
      {{"-timeout", "017"}, "", "", 15},
      {{"--", "-host", "x"}, "", "", 3, false, {"-host", "x"}},
      {{"x", "-host", "y"}, "", "", 3, false, {"x", "-host", "y"}},
      {{"-", "-host", "y"}, "", "", 3, false, {"-", "-host", "y"}},
      {{"-host", "h", "all", "--"}, "", "h", 3, false, {"all", "--"}},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-HOST", "x"}, "flag provided but not defined: -HOST"},
      {{"-host", "a", "-bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-host"}, "flag needs an argument: -host"},
      {{"-verbose", "--timeout"}, "flag needs an argument: -timeout"},
      {{"-timeout", "1.5"}, R"(invalid value "1.5" for flag -timeout: parse error)"},
      {{"-timeout="}, R"(invalid value "" for flag -timeout: parse error)"},
      {{"-timeout", "9223372036854775808"},
       R"(invalid value "9223372036854775808" for flag -timeout: value out of range)"},
      {{"-verbose=yes"}, R"(invalid boolean value "yes" for -verbose: parse error)"},
      {{"-verbose="}, R"(invalid boolean value "" for -verbose: parse error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args, " "));
    AddFlags f;
    Status status = f.set.Parse(c.args);
    if (c.failure.empty()) {
      // An ASSERT returns from the whole test, so the first row with the wrong outcome also stops
      // the rows after it.
      ASSERT_TRUE(status.has_value()) << status.error().message();
      EXPECT_EQ(f.host, c.host);
      EXPECT_EQ(f.timeout, c.timeout);
      EXPECT_EQ(f.verbose, c.verbose);
      EXPECT_THAT(f.set.Args(), ElementsAreArray(c.rest));
      EXPECT_EQ(f.err.text(), "");
    } else {
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error().message(), c.failure);
      // Usage mistakes stay kOther, which lets a caller tell them from a help request by kind
      // alone.
      EXPECT_EQ(status.error().kind(), ErrorKind::kOther);
      EXPECT_EQ(f.err.text(), c.failure + "\n" + kAddUsage);
    }
  }
}

// The "-bogus" after the help flag is never reached; otherwise its failure line would show up in
// the output. The "-help=1" case shows that a value attached to help is ignored.
TEST(FlagsTest, HelpRequestWritesOnlyTheSummary) {
  for (const char* arg : {"-h", "-help", "--h", "--help", "-help=1"}) {
    SCOPED_TRACE(arg);
    AddFlags f;
    Status status = f.set.Parse({"-host", "x", arg, "-bogus"});
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), "flag: help requested");
    EXPECT_EQ(status.error().kind(), ErrorKind::kHelp);
    EXPECT_EQ(f.err.text(), kAddUsage);
  }
}

TEST(FlagsTest, UsageSummaries) {
  StringSink err;
  std::string host;
  FlagSet del("delete", err);
  del.StringVar(&host, "host", "", "Comma separated list of hostnames to delete");
  del.PrintUsage();
  // An empty default leaves no "(default ...)" suffix on the entry.
  EXPECT_EQ(err.text(),
            "Usage of delete:\n"
            "  -host string\n"
            "    \tComma separated list of hostnames to delete\n");

  // Defaults other than the zero value: a text in double quotes, a true boolean.
  err.clear();
  std::string mode;
  bool on = false;
  int64_t n = 0;
  FlagSet other("other", err);
  // Defined as on, mode, n but expected as mode, n, on, since the summary follows the sorted table
  // and not the order of definition.
  other.BoolVar(&on, "on", true, "switch");
  other.StringVar(&mode, "mode", "a \"b\"", "mode");
  other.Int64Var(&n, "n", -1, "count");
  other.PrintUsage();
  EXPECT_EQ(err.text(),
            "Usage of other:\n"
            "  -mode string\n    \tmode (default \"a \\\"b\\\"\")\n"
            "  -n int\n    \tcount (default -1)\n"
            "  -on\n    \tswitch (default true)\n");
  // Parse was never called here, so these values can only come from the definitions.
  EXPECT_EQ(mode, "a \"b\"");
  EXPECT_TRUE(on);
}

}  // namespace
}  // namespace tavik
