/*
 * Calls Main in-process with string sinks as the two output streams, then checks the exit status,
 * both texts and what reached the chosen runner. The expected usage text comes from printUsage
 * itself, so these tests fix when and where it appears, not its wording. Recording runners stand
 * in for the commands except where the real runAdd or a throwing runner is plugged in.
 */
#include "main/entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "main/runners.h"
#include "main/usage.h"
#include "testing/string_sink.h"

namespace tavik {
namespace {

using test::StringSink;
using testing::ElementsAre;
using testing::EndsWith;
using testing::StartsWith;

std::string Banner() {
  return "zoHostwarden " + std::string(version) + "\nCopyright (c) " + std::string(copyrightYear) +
         " the tavik authors\n\n";
}

std::string UsageText() {
  StringSink sink;
  printUsage(sink);
  return sink.text();
}

// Runners that record what reached them and return a chosen status.
struct FakeRunners {
  // Stays empty when no runner was called, which is how the tests recognise the usage path.
  std::string called;
  std::vector<std::string> args;
  int status = 0;

  Runner Make(std::string name) {
    // Captures this, so the FakeRunners must outlive the runners made from it and stay where it
    // is; the name is copied because the parameter ends with Make.
    return [this, name](const std::vector<std::string>& a, Console& console) {
      called = name;
      args = a;
      console.out.Write(name + " ran\n");
      return status;
    };
  }
  Runners Both() { return Runners{Make("add"), Make("delete")}; }
};

TEST(EntryTest, DispatchesOnTheLowerCasedWord) {
  struct Case {
    std::string word;
    std::string runner;  // empty: usage and status 1
  };
  // Near misses must fall through to usage: prefixes such as "dele", words with a space, which is
  // not trimmed, a full-width A, which never equals an ASCII "a", and a byte that is not valid
  // UTF-8.
  const Case cases[] = {
      {"add", "add"},       {"a", "add"},      {"ADD", "add"},  {"Add", "add"},
      {"A", "add"},         {"aDd", "add"},    {"d", "delete"}, {"del", "delete"},
      {"delete", "delete"}, {"DEL", "delete"}, {"D", "delete"}, {"DELETE", "delete"},
      {"Delete", "delete"}, {"", ""},          {"ad", ""},      {"dele", ""},
      {"adds", ""},         {"remove", ""},    {"help", ""},    {"-h", ""},
      {"--help", ""},       {" add", ""},      {"add ", ""},    {"\uFF21DD", ""},
      {"\xFF", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("word \"" + c.word + "\"");
    FakeRunners fake;
    StringSink out, err;
    Console console{out, err};
    int status = Main({"tavik", c.word, "-x"}, console, fake.Both());
    EXPECT_EQ(fake.called, c.runner);
    EXPECT_EQ(err.text(), "");
    if (c.runner.empty()) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(out.text(), Banner() + UsageText());
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(out.text(), Banner() + c.runner + " ran\n");
    }
  }
}

TEST(EntryTest, NoCommandWordPrintsUsage) {
  // Both sizes, 1 and 0, must stop at the size check, before args[1] is read.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"tavik"}, std::vector<std::string>{}}) {
    FakeRunners fake;
    StringSink out, err;
    Console console{out, err};
    EXPECT_EQ(Main(args, console, fake.Both()), 1);
    EXPECT_EQ(fake.called, "");
    EXPECT_EQ(out.text(), Banner() + UsageText());
    EXPECT_EQ(err.text(), "");
  }
}

TEST(EntryTest, PassesLaterArgumentsAndStatusThrough) {
  FakeRunners fake;
  fake.status = 7;
  StringSink out, err;
  Console console{out, err};
  // Lower-casing serves only the lookup: "Del" finds the delete runner, while the arguments from
  // element 2 on keep their case.
  EXPECT_EQ(Main({"C:\\tools\\tavik.exe", "Del", "-HOST", "Www.Example.COM", "ALL"}, console,
                 fake.Both()),
            7);
  EXPECT_EQ(fake.called, "delete");
  EXPECT_THAT(fake.args, ElementsAre("-HOST", "Www.Example.COM", "ALL"));

  // Seeded so that an empty list afterwards proves the runner received one, not that nothing was
  // recorded.
  fake.args = {"stale"};
  EXPECT_EQ(Main({"tavik", "a"}, console, fake.Both()), 7);
  EXPECT_THAT(fake.args, ElementsAre());
}

TEST(EntryTest, BannerComesBeforeTheRunnersErrors) {
  FakeRunners fake;
  StringSink out, err;
  Console console{out, err};
  const int status = Main({"tavik", "add", "-HOST", "x"}, console, Runners{runAdd, fake.Make("d")});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out.text(), Banner());
  // The reason appears twice, ahead of the usage of add and again as the closing error line; the
  // flag list between them is left unchecked.
  EXPECT_THAT(err.text(), StartsWith("flag provided but not defined: -HOST\nUsage of add:\n"));
  EXPECT_THAT(err.text(), EndsWith("\nError: flag provided but not defined: -HOST\n"));
}

// Outside the hosts-file edit (flags, DNS work) the entry is the last stop of a library
// exception: one error line after the banner, status 1.
TEST(EntryTest, ExceptionsFromARunnerEndWithOneErrorLine) {
  StringSink out, err;
  Console console{out, err};
  // The return type is spelled out because a lambda that only throws would deduce void and not
  // convert to Runner.
  Runner outOfMemory = [](const std::vector<std::string>&, Console&) -> int {
    throw std::bad_alloc();
  };
  Runner noThread = [](const std::vector<std::string>&, Console&) -> int {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "starting a task");
  };
  EXPECT_EQ(Main({"tavik", "add", "-host", "x"}, console, Runners{outOfMemory, noThread}), 1);
  EXPECT_EQ(out.text(), Banner());
  EXPECT_EQ(err.text(), "Error: out of memory\n");
  err.clear();
  EXPECT_EQ(Main({"tavik", "delete", "all"}, console, Runners{outOfMemory, noThread}), 1);
  // The system's own message follows the given text and differs between platforms, so only the
  // start and the line feed are compared.
  EXPECT_THAT(err.text(), StartsWith("Error: starting a task: "));
  EXPECT_THAT(err.text(), EndsWith("\n"));
}

}  // namespace
}  // namespace tavik
