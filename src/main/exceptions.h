// Standard-library exceptions that reach a command. Nothing of ours throws, but the library
// does: std::bad_alloc when memory runs out, std::system_error when a thread cannot be
// started, std::length_error and the like. Such a failure is an error like any other: one
// "Error: " line, status 1, and the usual clean-up on the way out (lock released, temporary
// file and backup removed), never an abort with the lock held.
#pragma once

#include <exception>

#include "platform/console.h"

namespace tavik {

// Writes "Error: out of memory" for an allocation failure, else "Error: <what()>", as one
// line on standard error. The line is built in a fixed buffer, as memory may be what ran
// out, and a failing write is dropped.
void printException(Console& console, const std::exception& e) noexcept;

}  // namespace tavik
