// The usage text, shown when the command word is missing or unknown.
#pragma once

#include "base/sink.h"

namespace tavik {

// Writes the usage text (37 lines) to `out`, the standard output.
void printUsage(TextSink& out);

}  // namespace tavik
