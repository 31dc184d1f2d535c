// Texts that the tests of several folders expect byte for byte, written out here once rather
// than taken from the code under test.
#pragma once

namespace tavik::test {

// The marker lines of the managed block, each with its line feed.
inline constexpr char kStartLine[] = "# zoHostwarden <<-> START CONFIG\n";
inline constexpr char kEndLine[] = "# zoHostwarden <->> END CONFIG\n";

// The usage summary of the add command's flags.
inline constexpr char kAddUsage[] =
    "Usage of add:\n"
    "  -host string\n"
    "    \tComma separated list of hostnames to add\n"
    "  -server string\n"
    "    \tResolution mode: omit for smart default, local, gateway, or IP/IP:port\n"
    "  -timeout int\n"
    "    \tPer-query DNS timeout in seconds (default 3)\n"
    "  -verbose\n"
    "    \tEmit per-stage resolution trace to stderr\n";

// The usage summary of the delete command's flag.
inline constexpr char kDeleteUsage[] =
    "Usage of delete:\n"
    "  -host string\n"
    "    \tComma separated list of hostnames to delete\n";

}  // namespace tavik::test
