#include "main/usage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"

namespace tavik {
namespace {

constexpr char kUsage[] =
    "Updates the local hosts file with DNS entries resolved by this tool.\n"
    "\n"
    "Usage:\n"
    "  tavik add -host <hostnames> [-server <mode>] [-timeout <seconds>] [-verbose]\n"
    "  tavik delete -host <hostnames>\n"
    "  tavik delete all\n"
    "\n"
    "Flags (add):\n"
    "  -host      Comma-separated list of hostnames to resolve and add (required)\n"
    "  -server    Resolution mode (optional):\n"
    "               (omitted)   Smart default: NS fan-out \xE2\x86\x92 authoritative query "
    "\xE2\x86\x92 parallel A fallback\n"
    "               local       Query locally configured DNS resolvers only (no public "
    "fallback)\n"
    "               gateway     Query default gateway as DNS server (no fallback)\n"
    "               <ip>        Query this IP on port 53\n"
    "               <ip>:<port> Query this IP on the given port\n"
    "  -timeout   Per-query DNS timeout in seconds (default: 3)\n"
    "  -verbose   Emit per-stage resolution trace to stderr\n"
    "\n"
    "Examples:\n"
    "  tavik add -host www.example.com\n"
    "    Resolve using smart default (NS fan-out + authoritative query).\n"
    "  tavik add -host printer.office.local -server local\n"
    "    Resolve using only locally configured DNS resolvers.\n"
    "  tavik add -host www.example.com -server gateway\n"
    "    Resolve via the default gateway IP.\n"
    "  tavik add -host www.example.com -server 8.8.8.8\n"
    "    Resolve via a specific DNS server.\n"
    "  tavik add -host www.example.com -server 8.8.8.8:5353 -timeout 5 -verbose\n"
    "    Resolve via 8.8.8.8:5353 with 5s timeout and verbose trace.\n"
    "  tavik delete -host www.example.com\n"
    "    Remove all managed entries for www.example.com from the hosts file.\n"
    "  tavik delete all\n"
    "    Remove all managed entries from the hosts file.\n"
    "\n"
    "Notes:\n"
    "  Adding a hostname first removes all existing managed entries for that hostname.\n"
    "  Only entries added by this tool are ever removed.\n";

TEST(UsageTest, WritesTheThirtySevenLinesInOnePiece) {
  // Counts the pieces, so that the text cannot interleave with another stream's lines.
  class CountingSink final : public TextSink {
   public:
    void Write(std::string_view utf8) override {
      text += utf8;
      ++writes;
    }
    std::string text;
    int writes = 0;
  } sink;
  printUsage(sink);
  EXPECT_EQ(sink.text, kUsage);
  EXPECT_EQ(sink.writes, 1);

  std::vector<std::string> lines = Split(sink.text, "\n");
  ASSERT_EQ(lines.size(), 38u);  // 37 lines, each ended by a line feed
  EXPECT_EQ(lines.back(), "");
  for (size_t i = 0; i < 37; ++i) {
    const bool ascii =
        std::all_of(lines[i].begin(), lines[i].end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    EXPECT_EQ(ascii, i != 10) << "line " << i + 1;
  }
}

}  // namespace
}  // namespace tavik
