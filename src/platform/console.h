// The process's standard output and standard error as text sinks. On a Windows console the
// text goes through the wide console API, so that every character shows whatever the code
// page; redirected output is written as UTF-8 bytes.
#pragma once

#include "base/sink.h"

namespace tavik {

// The two standard streams of a command: the process's own in the program, string sinks in
// the tests of the commands.
struct Console {
  TextSink& out;
  TextSink& err;
};

TextSink& StdoutSink();
TextSink& StderrSink();

// Makes a standard stream that cannot be written harmless for the rest of the run: a write
// to a pipe whose reader went away, to a closed stream or to a full disk loses its text and
// nothing else, and the command goes on to its end. Called first thing in main.
void PrepareStandardStreams();

}  // namespace tavik
