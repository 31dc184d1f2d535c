/*
 * Turns an argument list into values written straight through the pointers that callers
 * registered; one table keyed by name serves both parsing and the usage summary. Parse walks the
 * arguments once, looks each flag up and hands its text to Set, which converts it by the pointer's
 * type. Errors other than a help request pass through Failure, which prints before it returns.
 * Flags must be defined before Parse runs, and targets set ahead of a failing argument keep their
 * new values.
 */
#include "base/flags.h"

#include <utility>

#include "base/numbers.h"
#include "base/text.h"

namespace tavik {
namespace {

// The accepted spellings of a boolean value.
std::optional<bool> ParseBool(const std::string& text) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  // Matching is exact, so "yes", "tRUE" and the empty text of "-verbose=" all end here.
  return std::nullopt;
}

}  // namespace

FlagSet::FlagSet(std::string name, TextSink& output) : name_(std::move(name)), output_(output) {}

// A second definition of a name replaces the first, though the first target has already received
// its default.
void FlagSet::Define(std::string name, Flag flag) {
  flags_.insert_or_assign(std::move(name), std::move(flag));
}

void FlagSet::StringVar(std::string* target, std::string name, std::string defaultValue,
                        std::string usage) {
  // Built before the next line moves defaultValue away.
  std::string shown = defaultValue.empty() ? "" : Quote(defaultValue);
  *target = std::move(defaultValue);
  Define(std::move(name), Flag{target, std::move(usage), std::move(shown)});
}

void FlagSet::Int64Var(int64_t* target, std::string name, int64_t defaultValue, std::string usage) {
  *target = defaultValue;
  Define(std::move(name),
         Flag{target, std::move(usage), defaultValue == 0 ? "" : std::to_string(defaultValue)});
}

void FlagSet::BoolVar(bool* target, std::string name, bool defaultValue, std::string usage) {
  *target = defaultValue;
  Define(std::move(name), Flag{target, std::move(usage), defaultValue ? "true" : ""});
}

std::optional<std::string> FlagSet::Set(const std::string& name, const Flag& flag,
                                        const std::string& value) {
  if (auto* text = std::get_if<std::string*>(&flag.target)) {
    **text = value;
  } else if (auto* number = std::get_if<int64_t*>(&flag.target)) {
    // Base 0 lets the text choose its base: "0x10" gives 16 and "017" gives 15. The target is
    // written only once the parse has succeeded.
    auto parsed = ParseInt64(value, 0);
    if (!parsed) {
      const char* reason =
          parsed.error().fault == NumberFault::kRange ? "value out of range" : "parse error";
      return "invalid value " + Quote(value) + " for flag -" + name + ": " + reason;
    }
    **number = *parsed;
  } else {
    std::optional<bool> parsed = ParseBool(value);
    if (!parsed) return "invalid boolean value " + Quote(value) + " for -" + name + ": parse error";
    *std::get<bool*>(flag.target) = *parsed;
  }
  return std::nullopt;
}

Error FlagSet::Failure(std::string text) const {
  output_.Write(text + "\n");
  PrintUsage();
  return Error(std::move(text));
}

Status FlagSet::Parse(const std::vector<std::string>& args) {
  size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    // An empty argument or a lone "-" stops the loop here without being consumed.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t hyphens = 1;
    if (arg[1] == '-') {
      hyphens = 2;
      if (arg.size() == 2) {
        ++next;
        break;
      }
    }
    std::string name = arg.substr(hyphens);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return std::unexpected(Failure("bad flag syntax: " + arg));
    }
    // Moves past the flag itself, so args[next] is now the candidate for its value.
    ++next;

    // The name ends at the first '=' (never the first character, checked above).
    std::optional<std::string> value;
    // "-host=x=y" gives the value "x=y". "-timeout=" gives an empty value that still counts as
    // present, so the next argument is not taken.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }

    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Reached only when the lookup misses, so a set that defines its own "h" or "help" keeps it
      // as an ordinary flag.
      if (name == "h" || name == "help") {
        PrintUsage();
        return std::unexpected(Error("flag: help requested", ErrorKind::kHelp));
      }
      return std::unexpected(Failure("flag provided but not defined: -" + name));
    }
    const Flag& flag = it->second;

    if (std::holds_alternative<bool*>(flag.target)) {
      // A boolean never takes the next argument: "-verbose false" leaves "false" behind.
      if (!value) value = "true";
    } else if (!value) {
      if (next == args.size()) return std::unexpected(Failure("flag needs an argument: -" + name));
      value = args[next++];
    }
    if (auto failure = Set(name, flag, *value)) return std::unexpected(Failure(*failure));
  }
  // Runs only on success; after a failure Args() still holds what it held before the call.
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return {};
}

void FlagSet::PrintUsage() const {
  std::string text = "Usage of " + name_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    text += "  -" + name;
    if (std::holds_alternative<std::string*>(flag.target)) text += " string";
    if (std::holds_alternative<int64_t*>(flag.target)) text += " int";
    text += "\n    \t" + flag.usage;
    if (!flag.shownDefault.empty()) text += " (default " + flag.shownDefault + ")";
    text += "\n";
  }
  output_.Write(text);
}

}  // namespace tavik
