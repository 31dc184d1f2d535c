#include "main/run_add.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "main/runners.h"
#include "platform/process.h"
#include "resolver/batch.h"
#include "testing/expected_texts.h"
#include "testing/fake_discoverer.h"
#include "testing/scratch_install.h"
#include "testing/string_sink.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

using test::FakeDiscoverer;
using test::kAddUsage;
using test::kEndLine;
using test::kStartLine;
using test::ReadTestFile;
using test::StringSink;
using test::WriteTestFile;

struct ResolveCall {
  std::string hostname, mode, server;
  std::chrono::nanoseconds timeout;
};

// A scratch installation with resolutions from a table (names not in it fail with
// "NXDOMAIN for <name>"). Each resolution writes a trace line "[fake] <name>", and first
// waits for `gate` when one is set; the names are resolved side by side.
class AddFixture : public test::ScratchInstall {
 public:
  AddFixture() {
    static_cast<HostsEnvironment&>(env_) = hostsEnvironment();
    env_.newDiscoverer = [this] {
      ++discoverers;
      return std::make_unique<FakeDiscoverer>(NetworkInfo{}, Error("not in tests"));
    };
    env_.resolve = [this](const std::string& hostname, const std::string& mode,
                          const std::string& server, std::chrono::nanoseconds timeout,
                          NetworkDiscoverer& discoverer,
                          TextSink& trace) -> Result<std::vector<std::string>> {
      {
        std::lock_guard lock(mu_);
        calls.push_back({hostname, mode, server, timeout});
      }
      if (gate) gate(hostname);
      (void)discoverer.Discover();  // the one discoverer, from every name at once
      trace.Write("[fake] " + hostname + "\n");
      auto it = answers.find(hostname);
      if (it == answers.end()) return Fail("NXDOMAIN for " + hostname);
      return it->second;
    };
  }

  // The call for `hostname`: names are resolved in no fixed order.
  const ResolveCall* callFor(const std::string& hostname) const {
    for (const ResolveCall& call : calls) {
      if (call.hostname == hostname) return &call;
    }
    return nullptr;
  }

  void setNamesInFlight(size_t count) { env_.namesInFlight = count; }

  int run(const std::vector<std::string>& args) {
    out.clear();
    err.clear();
    Console console{out, err};
    return runAddWith(args, console, env_);
  }

  std::map<std::string, std::vector<std::string>> answers;
  std::vector<ResolveCall> calls;
  std::function<void(const std::string&)> gate;
  int discoverers = 0;
  StringSink out, err;

 private:
  std::mutex mu_;
  AddEnvironment env_;
};

// The checks before any resolution: each ends the command with one error line and status 1.
TEST(RunAddTest, ChecksFlagsBeforeAnyWork) {
  const std::string noHost = "Error: -host flag is required for the add command\n";
  const std::string badTimeout = "Error: -timeout must be a positive integer\n";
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
      {{"-host", "x", "-timeout", "9223372037"},
       "Error: -timeout must be at most 9223372036 seconds\n"},
      {{"-host", "x", "-timeout", "0x7fffffffffffffff"},
       "Error: -timeout must be at most 9223372036 seconds\n"},
      {{"-host", "x", "-timeout", "1.5"},
       std::string("invalid value \"1.5\" for flag -timeout: parse error\n") + kAddUsage +
           "Error: invalid value \"1.5\" for flag -timeout: parse error\n"},
      {{"-h"}, std::string(kAddUsage) + "Error: flag: help requested\n"},
      {{"-host", "x", "-server", "dns.example"},
       "Error: invalid server value \"dns.example\": must be empty, \"local\", \"gateway\", a "
       "bare IP, or IP:port\n"},
      {{"-host", "x", "-server", "127.0.0.1:0"},
       "Error: invalid port in server address \"127.0.0.1:0\": port must be between 1 and "
       "65535\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args, " "));
    AddFixture fx;
    EXPECT_EQ(fx.run(c.args), 1);
    EXPECT_EQ(fx.err.text(), c.err);
    EXPECT_EQ(fx.out.text(), "");
    EXPECT_EQ(fx.discoverers, 0);
    EXPECT_TRUE(fx.calls.empty());
  }
}

TEST(RunAddTest, HandsEveryTrimmedNameToTheResolverWithTheParsedFlags) {
  AddFixture fx;
  fx.writeHosts("127.0.0.1\tlocalhost\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> names;
    std::string mode, server;
    int64_t seconds;
    bool verbose;
  };
  const Case cases[] = {
      {{"-host", " a.test ,\tb.test\u3000,,A.test,"},
       {"a.test", "b.test", "", "A.test", ""},
       "default",
       "",
       3,
       false},
      {{"-host", " ", "-server", "LOCAL", "-timeout", "0x10", "-verbose"},
       {""},
       "local",
       "",
       16,
       true},
      {{"--host=x", "-server=[::1]:5353", "-timeout", "9223372036", "-verbose=false"},
       {"x"},
       "explicit",
       "[::1]:5353",
       9223372036,
       false},
      {{"-host", "x", "-server", "Gateway"}, {"x"}, "gateway", "", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args, " "));
    fx.calls.clear();
    fx.discoverers = 0;
    EXPECT_EQ(fx.run(c.args), 1);  // nothing resolves
    EXPECT_EQ(fx.discoverers, 1);
    // Empty names are refused before any query, in their place among the warnings; the
    // traces of the others come first, in list order.
    std::string traces, warnings;
    for (const std::string& name : c.names) {
      if (name.empty()) {
        warnings += "Warning: failed to resolve \"\": host name is empty\n";
        continue;
      }
      const ResolveCall* call = fx.callFor(name);
      ASSERT_NE(call, nullptr) << name;
      EXPECT_EQ(call->mode, c.mode);
      EXPECT_EQ(call->server, c.server);
      EXPECT_EQ(call->timeout.count(), c.seconds * 1'000'000'000);
      if (c.verbose) traces += "[fake] " + name + "\n";
      warnings += "Warning: failed to resolve " + name + ": NXDOMAIN for " + name + "\n";
    }
    EXPECT_EQ(fx.calls.size(),
              static_cast<size_t>(std::count_if(c.names.begin(), c.names.end(),
                                                [](const std::string& n) { return !n.empty(); })));
    // Every name failed: the warnings alone, and the hosts file is never looked for.
    EXPECT_EQ(fx.err.text(), traces + warnings);
    EXPECT_EQ(fx.out.text(), "");
    EXPECT_EQ(fx.pathLookups, 0);
    EXPECT_EQ(fx.hosts(), "127.0.0.1\tlocalhost\n");
    EXPECT_TRUE(fx.leftovers().empty());
  }
}

TEST(RunAddTest, WritesTheResolvedNamesAndReportsInListOrder) {
  AddFixture fx;
  fx.writeHosts(std::string("127.0.0.1\tlocalhost\r\n") + kStartLine + "10.0.0.1\tweb.test\n" +
                "10.0.0.9\tkeep.test\n" + kEndLine + "192.168.1.1\trouter\n");
  fx.answers["Web.test"] = {"192.0.2.1", "192.0.2.2"};
  fx.answers["api.test"] = {"192.0.2.3"};
  fx.answers["API.test"] = {"192.0.2.3"};

  EXPECT_EQ(fx.run({"-host", "Web.test, gone.test,api.test,API.test,api.test"}), 1);
  // Old lines of a name go whatever their case; a line that comes twice is kept once.
  EXPECT_EQ(fx.hosts(), std::string("127.0.0.1\tlocalhost\n") + kStartLine +
                            "10.0.0.9\tkeep.test\n" +
                            "192.0.2.1\tWeb.test\n192.0.2.2\tWeb.test\n192.0.2.3\tapi.test\n" +
                            "192.0.2.3\tAPI.test\n" + kEndLine + "192.168.1.1\trouter\n");
  EXPECT_EQ(fx.out.text(),
            "Added 2 entries for Web.test\nAdded 2 entries for api.test\n"
            "Added 1 entries for API.test\nAdded 2 entries for api.test\n");
  EXPECT_EQ(fx.err.text(), "Warning: failed to resolve gone.test: NXDOMAIN for gone.test\n");
  EXPECT_TRUE(fx.leftovers().empty());  // no lock, no backup

  EXPECT_EQ(fx.run({"-host", "api.test"}), 0);
  EXPECT_EQ(fx.out.text(), "Added 1 entries for api.test\n");
  EXPECT_EQ(fx.err.text(), "");
}

// The names are resolved at once, yet the traces, reports, warnings, hosts file and status
// are those of one name after another: here the first name is the last to finish.
TEST(RunAddTest, NamesSideBySideGiveTheOutputOfOneAfterAnother) {
  const std::string hosts =
      std::string("127.0.0.1\tlocalhost\n") + kStartLine + "10.0.0.1\tweb.test\n" + kEndLine;
  const std::vector<std::string> args = {
      "-host", "web.test,gone.test,a b,Web.test,alias.test,web.test,,late.test", "-verbose"};
  struct Run {
    int status;
    std::string out, err, hosts;
  };
  auto run = [&](size_t inFlight) {
    AddFixture fx;
    fx.writeHosts(hosts);
    fx.answers = {{"web.test", {"192.0.2.1"}},
                  {"Web.test", {"192.0.2.2"}},
                  {"alias.test", {"192.0.2.3", "192.0.2.4"}},
                  {"late.test", {"192.0.2.5"}}};
    fx.setNamesInFlight(inFlight);
    std::mutex mu;
    std::condition_variable lastStarted;
    bool started = false;
    if (inFlight > 1) {
      fx.gate = [&](const std::string& name) {
        std::unique_lock lock(mu);
        if (name == "late.test") started = true;
        lastStarted.notify_all();
        // The first name waits until the last has started: only side by side can they meet.
        if (name == "web.test") {
          EXPECT_TRUE(
              lastStarted.wait_for(lock, std::chrono::seconds(20), [&] { return started; }));
        }
      };
    }
    Run r;
    r.status = fx.run(args);
    r.out = fx.out.text();
    r.err = fx.err.text();
    r.hosts = fx.hosts();
    EXPECT_EQ(fx.discoverers, 1);
    return r;
  };
  const Run one = run(1);
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.out,
            "Added 2 entries for web.test\nAdded 1 entries for Web.test\n"
            "Added 2 entries for alias.test\nAdded 2 entries for web.test\n"
            "Added 1 entries for late.test\n");
  EXPECT_EQ(one.err,
            "[fake] web.test\n[fake] gone.test\n[fake] Web.test\n[fake] alias.test\n"
            "[fake] web.test\n[fake] late.test\n"
            "Warning: failed to resolve gone.test: NXDOMAIN for gone.test\n"
            "Warning: failed to resolve \"a b\": host name contains white space\n"
            "Warning: failed to resolve \"\": host name is empty\n");
  for (size_t inFlight : {size_t{3}, size_t{16}}) {
    SCOPED_TRACE(std::to_string(inFlight) + " in flight");
    const Run many = run(inFlight);
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.out, one.out);
    EXPECT_EQ(many.err, one.err);
    EXPECT_EQ(many.hosts, one.hosts);
  }
}

// A thousand names, with the bound the system chooses and with one set for the run.
TEST(RunAddTest, NeverMoreNamesInFlightThanTheBound) {
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    // Appended piece by piece: g++ 12 at -O3 takes "n" + a temporary for an overlapping copy.
    std::string name = "n";
    name += std::to_string(i);
    name += ".test";
    names.push_back(std::move(name));
  }
  const size_t chosen = NamesInFlight(names, "default", DescriptorLimit());
  for (size_t bound : {size_t{0}, size_t{4}}) {
    const size_t want = bound == 0 ? chosen : bound;
    SCOPED_TRACE(std::to_string(want) + " in flight");
    AddFixture fx;
    fx.writeHosts("127.0.0.1\tlocalhost\n");
    std::mutex mu;
    std::condition_variable changed;
    size_t active = 0, most = 0, started = 0;
    fx.gate = [&](const std::string&) {
      std::unique_lock lock(mu);
      most = std::max(most, ++active);
      ++started;
      changed.notify_all();
      // The first ones wait for each other, so that the bound is reached.
      changed.wait_for(lock, std::chrono::seconds(20), [&] { return started >= want; });
      --active;
    };
    fx.setNamesInFlight(bound);
    EXPECT_EQ(fx.run({"-host", Join(names, ",")}), 1);
    EXPECT_EQ(most, want);
    EXPECT_EQ(fx.calls.size(), 1000u);
    std::string warnings;
    for (const std::string& name : names) {
      warnings += "Warning: failed to resolve " + name + ": NXDOMAIN for " + name + "\n";
    }
    EXPECT_EQ(fx.err.text(), warnings);
  }
}

TEST(RunAddTest, NamesThatWouldBreakTheFileAreRefusedAndTheOthersGoOn) {
  struct Case {
    std::string name;
    std::string warning;
  };
  const std::string control = ": host name contains a control character";
  const std::string space = ": host name contains white space";
  const std::string hash = ": host name contains \"#\"";
  const Case cases[] = {
      // A trailing comma, or blanks alone: written, it would be an address without a name.
      {"", "\"\": host name is empty"},
      // Written, the name would be a comment.
      {"#", "\"#\"" + hash},
      {"x.test#y", "\"x.test#y\"" + hash},
      {"a\nb", "\"a\\nb\"" + control},
      {"a\rb", "\"a\\rb\"" + control},
      {"a\tb", "\"a\\tb\"" + control},
      {std::string("a\0b", 3), "\"a\\x00b\"" + control},
      {"a\x7f", "\"a\\x7f\"" + control},
      {"a\u0085b", "\"a\\u0085b\"" + control},
      {"a b", "\"a b\"" + space},
      {"a\u00a0b", "\"a\\u00a0b\"" + space},
      {"a\u2028b", "\"a\\u2028b\"" + space},
      {std::string("x.test\n") + kEndLine + "evil",
       "\"x.test\\n# zoHostwarden <->> END CONFIG\\nevil\"" + control},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    AddFixture fx;
    fx.writeHosts("127.0.0.1\tlocalhost\n");
    fx.answers["ok.test"] = {"192.0.2.1"};
    fx.answers[c.name] = {"192.0.2.66"};
    EXPECT_EQ(fx.run({"-host", " ok.test ," + c.name + " "}), 1);
    ASSERT_EQ(fx.calls.size(), 1u);  // the bad name never reaches the resolver
    EXPECT_EQ(fx.hosts(), std::string("127.0.0.1\tlocalhost\n") + kStartLine +
                              "192.0.2.1\tok.test\n" + kEndLine);
    EXPECT_EQ(fx.out.text(), "Added 1 entries for ok.test\n");
    EXPECT_EQ(fx.err.text(), "Warning: failed to resolve " + c.warning + "\n");
  }
}

TEST(RunAddTest, FailuresAfterResolutionEndWithOneErrorLine) {
  const std::string corrupt = std::string(kStartLine) + "10.0.0.1\tx\n";
  struct Case {
    std::string name;
    std::string hostsError, exeError, hosts;
    std::string err;
  };
  const Case cases[] = {
      {"no hosts file", "file does not exist: /x/hosts", "", "",
       "Error: file does not exist: /x/hosts\n"},
      {"no executable path", "", "readlink failed", "",
       "Error: determining executable path: readlink failed\n"},
      {"corrupt block", "", "", corrupt,
       "Error: managed block is corrupt: start marker found at line 1 but no end marker\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddFixture fx;
    fx.writeHosts(c.hosts);
    fx.hostsError = c.hostsError;
    fx.exeError = c.exeError;
    fx.answers["ok.test"] = {"192.0.2.1"};
    EXPECT_EQ(fx.run({"-host", "ok.test,bad.test"}), 1);
    // The warnings are not written on these exits.
    EXPECT_EQ(fx.err.text(), c.err);
    EXPECT_EQ(fx.out.text(), "");
    EXPECT_EQ(fx.hosts(), c.hosts);
    EXPECT_TRUE(fx.leftovers().empty());  // the lock, when taken, was released
  }
}

TEST(RunAddTest, LockHeldByAnotherRunStopsTheWrite) {
  AddFixture fx;
  fx.writeHosts("127.0.0.1\tlocalhost\n");
  fx.answers["ok.test"] = {"192.0.2.1"};
  WriteTestFile(fx.lockPath(), "1\n");  // a live process: init
  EXPECT_EQ(fx.run({"-host", "ok.test"}), 1);
  EXPECT_EQ(fx.err.text(), "Error: could not acquire lock file " + fx.lockPath() +
                               ": another instance may be running\n");
  EXPECT_GT(fx.lockSystem.Elapsed(), std::chrono::seconds(2));  // on the fake clock
  EXPECT_EQ(fx.calls.size(), 1u);                               // all resolution happened first
  EXPECT_EQ(fx.hosts(), "127.0.0.1\tlocalhost\n");
  EXPECT_EQ(ReadTestFile(fx.lockPath()), "1\n");
}

}  // namespace
}  // namespace tavik
