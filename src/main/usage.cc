/*
 * Holds the usage text as a table of lines, fixed at compile time, and joins them into one string
 * for the caller's sink. An empty element gives a blank line. No element contains a line feed, so
 * the number of elements is the number of lines, which the test pins at 37. It also pins index 10,
 * the line with the arrows, as the one outside ASCII, so a line added or moved above it breaks the
 * test.
 */
#include "main/usage.h"

#include <string>
#include <string_view>

namespace tavik {
namespace {

// One element per line; the command name is the literal word, whatever the program file
// is called.
constexpr std::string_view kUsageLines[] = {
    "Updates the local hosts file with DNS entries resolved by this tool.",
    "",
    "Usage:",
    "  tavik add -host <hostnames> [-server <mode>] [-timeout <seconds>] [-verbose]",
    "  tavik delete -host <hostnames>",
    "  tavik delete all",
    "",
    "Flags (add):",
    "  -host      Comma-separated list of hostnames to resolve and add (required)",
    "  -server    Resolution mode (optional):",
    "               (omitted)   Smart default: NS fan-out \u2192 authoritative query \u2192 "
    "parallel "
    "A fallback",
    "               local       Query locally configured DNS resolvers only (no public fallback)",
    "               gateway     Query default gateway as DNS server (no fallback)",
    "               <ip>        Query this IP on port 53",
    "               <ip>:<port> Query this IP on the given port",
    "  -timeout   Per-query DNS timeout in seconds (default: 3)",
    "  -verbose   Emit per-stage resolution trace to stderr",
    "",
    "Examples:",
    "  tavik add -host www.example.com",
    "    Resolve using smart default (NS fan-out + authoritative query).",
    "  tavik add -host printer.office.local -server local",
    "    Resolve using only locally configured DNS resolvers.",
    "  tavik add -host www.example.com -server gateway",
    "    Resolve via the default gateway IP.",
    "  tavik add -host www.example.com -server 8.8.8.8",
    "    Resolve via a specific DNS server.",
    "  tavik add -host www.example.com -server 8.8.8.8:5353 -timeout 5 -verbose",
    "    Resolve via 8.8.8.8:5353 with 5s timeout and verbose trace.",
    "  tavik delete -host www.example.com",
    "    Remove all managed entries for www.example.com from the hosts file.",
    "  tavik delete all",
    "    Remove all managed entries from the hosts file.",
    "",
    "Notes:",
    "  Adding a hostname first removes all existing managed entries for that hostname.",
    "  Only entries added by this tool are ever removed.",
};

}  // namespace

void printUsage(TextSink& out) {
  std::string text;
  // The line feed follows the last element too: split at line feeds, the text gives 38 parts, the
  // last one empty.
  for (std::string_view line : kUsageLines) {
    text += line;
    text += '\n';
  }
  // One Write for the whole text, since the standard stream sinks hold their lock for one Write at
  // a time; line by line, another thread's output could come in between.
  out.Write(text);
}

}  // namespace tavik
