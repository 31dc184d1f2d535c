// The command-line flag parser of the commands. Each command defines its own set of text,
// integer and boolean flags, parses its arguments with it and gets a failure back instead
// of an ended process.
//
// Syntax: -name or --name; -name=value, or the value as the next argument for text and
// integer flags; a boolean flag alone means true and takes a value only after '='. "--"
// ends the flags and is consumed; the first argument that is not a flag (a lone "-"
// included) ends them and stays in Args(). A flag given twice keeps its last value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/sink.h"

namespace tavik {

class FlagSet {
 public:
  // `output` receives the failure lines and the usage summary (the error stream).
  FlagSet(std::string name, TextSink& output);

  // Each definition stores the default in *target at once; Parse overwrites it when the
  // flag is given. The targets must outlive the set.
  void StringVar(std::string* target, std::string name, std::string defaultValue,
                 std::string usage);
  void Int64Var(int64_t* target, std::string name, int64_t defaultValue, std::string usage);
  void BoolVar(bool* target, std::string name, bool defaultValue, std::string usage);

  // Parses `args` (the arguments after the command word). On failure writes the failure
  // text as one line and then the usage summary to the output, and returns the failure
  // text as the error; for -h or -help only the summary is written and the error, of kind
  // ErrorKind::kHelp, is "flag: help requested".
  Status Parse(const std::vector<std::string>& args);

  // The arguments after the flags.
  const std::vector<std::string>& Args() const { return args_; }

  // "Usage of <name>:" and one entry per flag in the lexical order of the names.
  void PrintUsage() const;

 private:
  struct Flag {
    std::variant<std::string*, int64_t*, bool*> target;
    std::string usage;
    // The default as the summary shows it; empty when it is the kind's zero value.
    std::string shownDefault;
  };

  void Define(std::string name, Flag flag);
  // Sets the flag from its value text; for a value that does not parse, the failure text.
  std::optional<std::string> Set(const std::string& name, const Flag& flag,
                                 const std::string& value);
  // Writes the failure line and the summary, and returns the failure.
  Error Failure(std::string text) const;

  std::string name_;
  TextSink& output_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> args_;
};

}  // namespace tavik
