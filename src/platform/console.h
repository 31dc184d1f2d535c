// The process's standard output and standard error as text sinks. On a Windows console the
// text goes through the wide console API, so that every character shows whatever the code
// page; redirected output is written as UTF-8 bytes.
#pragma once

#include "base/sink.h"

namespace tavik {

TextSink& StdoutSink();
TextSink& StderrSink();

}  // namespace tavik
