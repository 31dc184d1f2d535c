// The command-line flag parser with the add command's flags, the -server value and the
// integer syntax behind -timeout. The input is split at NUL bytes into arguments.
//
// Properties: parsing is deterministic (a second flag set given the same arguments ends
// with the same values, error and output); a failure is one of the parser's own texts,
// written as one line before the usage summary; the arguments left over are a tail of the
// given ones; decimal numbers agree with std::from_chars, overflow included, and all
// numbers with an independent reading of the syntax; and a -server value gives one of the
// four modes, the explicit one keeping the value as typed.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/numbers.h"
#include "base/sink.h"
#include "fuzz/fuzz_check.h"
#include "resolver/parse.h"
#include "testing/string_sink.h"

namespace tavik::fuzz {
namespace {

using test::StringSink;

struct Outcome {
  std::string host, server;
  int64_t timeout = 0;
  bool verbose = false;
  std::string error;
  std::vector<std::string> rest;
  std::string output;

  bool operator==(const Outcome&) const = default;
};

Outcome ParseAdd(const std::vector<std::string>& args) {
  Outcome o;
  StringSink err;
  FlagSet flags("add", err);
  flags.StringVar(&o.host, "host", "", "Comma separated list of hostnames to add");
  flags.StringVar(&o.server, "server", "", "Resolution mode");
  flags.Int64Var(&o.timeout, "timeout", 3, "Per-query DNS timeout in seconds");
  flags.BoolVar(&o.verbose, "verbose", false, "Emit per-stage resolution trace to stderr");
  if (Status parsed = flags.Parse(args); !parsed) o.error = parsed.error().message();
  o.rest = flags.Args();
  o.output = err.text();
  return o;
}

bool IsParserFailure(const std::string& e) {
  return StartsWith(e, "bad flag syntax: ") || StartsWith(e, "flag provided but not defined: -") ||
         StartsWith(e, "flag needs an argument: -") || StartsWith(e, "invalid value \"") ||
         StartsWith(e, "invalid boolean value \"") || e == "flag: help requested";
}

void CheckDecimal(const std::string& text) {
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (i == text.size() || text.find_first_not_of("0123456789", i) != std::string::npos) return;
  // from_chars takes no '+'.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  int64_t want = 0;
  const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), want);
  auto got = ParseInt64(text, 10);
  if (ec == std::errc::result_out_of_range) {
    Check(!got && got.error().fault == NumberFault::kRange, "decimal overflow is a range fault",
          text);
  } else {
    Check(ec == std::errc() && ptr == text.data() + text.size() && got && *got == want,
          "decimal numbers read as std::from_chars reads them", text);
  }
}

// The number syntax of -timeout, written out independently: an optional sign, then "0x",
// "0b", "0o" (either case) or a bare leading "0" choosing the base, else decimal; underscores
// only between digits, the prefix counting as a digit. Compared only where the text has
// just one fault, since which of two faults is reported first is the parser's own choice.
void CheckNumberSyntax(const std::string& text) {
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  const bool negative = i == 1 && text[0] == '-';
  int base = 10;
  bool prefixIsDigit = false;
  bool bareZero = false;  // a leading "0" is itself a digit of the number
  if (text.size() - i >= 2 && text[i] == '0') {
    const char p = static_cast<char>(text[i + 1] | 0x20);
    if (p == 'x' || p == 'b' || p == 'o') {
      base = p == 'x' ? 16 : p == 'b' ? 2 : 8;
      i += 2;
      prefixIsDigit = true;
    } else {
      base = 8;
      i += 1;
      prefixIsDigit = true;
      bareZero = true;
    }
  }
  bool syntax = true, sawDigit = false, lastWasDigit = prefixIsDigit;
  unsigned __int128 value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      if (!lastWasDigit) syntax = false;
      lastWasDigit = false;
      continue;
    }
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    const char lower = static_cast<char>(c | 0x20);
    if (lower >= 'a' && lower <= 'z') digit = lower - 'a' + 10;
    if (digit < 0 || digit >= base) {
      syntax = false;
      lastWasDigit = false;
      continue;
    }
    sawDigit = true;
    lastWasDigit = true;
    if (value <= (unsigned __int128)1 << 64) value = value * base + digit;
  }
  if (!lastWasDigit || (!sawDigit && !bareZero)) syntax = false;
  const unsigned __int128 limit = ((unsigned __int128)1 << 63) - (negative ? 0 : 1);
  const bool overflow = value > limit;

  auto got = ParseInt64(text, 0);
  if (syntax && !overflow) {
    const __int128 want = negative ? -(__int128)value : (__int128)value;
    Check(got.has_value() && *got == want, "numbers read as the syntax says", text);
  } else if (syntax) {
    Check(!got && got.error().fault == NumberFault::kRange, "overflow is a range fault", text);
  } else if (!overflow) {
    Check(!got && got.error().fault == NumberFault::kSyntax, "bad syntax is a syntax fault", text);
  } else {
    Check(!got.has_value(), "text with bad syntax and overflow is refused", text);
  }
}

void CheckServerFlag(const std::string& value) {
  auto flag = ParseServerFlag(value);
  if (!flag) {
    const std::string& e = flag.error().message();
    Check(StartsWith(e, "invalid server address \"") || StartsWith(e, "invalid port in server") ||
              StartsWith(e, "invalid server value \""),
          "a refused -server value is refused with one of its texts", e);
    return;
  }
  if (flag->mode == kModeExplicit) {
    Check(flag->server == value, "the explicit mode keeps the value as typed", value);
  } else {
    Check((flag->mode == kModeDefault && value.empty()) ||
              ((flag->mode == kModeLocal || flag->mode == kModeGateway) && flag->server.empty()),
          "-server gives one of the four modes", value);
  }
}

}  // namespace
}  // namespace tavik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavik::fuzz;
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  args.push_back(std::move(current));
  if (args.size() > 64) return -1;  // longer lists explore nothing new

  const Outcome first = ParseAdd(args);
  Check(ParseAdd(args) == first, "parsing the same arguments twice gives the same outcome");
  Check(first.rest.size() <= args.size() &&
            std::equal(first.rest.begin(), first.rest.end(), args.end() - first.rest.size()),
        "the arguments left over are a tail of the arguments given");
  if (!first.error.empty()) {
    Check(IsParserFailure(first.error), "a failure is one of the parser's texts", first.error);
    const std::string summary = "Usage of add:\n";
    const std::string want =
        first.error == "flag: help requested" ? summary : first.error + "\n" + summary;
    Check(StartsWith(first.output, want), "the failure line comes right before the summary",
          first.output);
  } else {
    Check(first.output.empty(), "a successful parse writes nothing", first.output);
  }
  for (const std::string& arg : args) {
    CheckDecimal(arg);
    CheckNumberSyntax(arg);
    CheckServerFlag(arg);
  }
  return 0;
}
