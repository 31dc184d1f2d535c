// A context that only its release ends, for tests of cancellation: its deadline lies beyond
// any test's run, so whatever happens to it happens through the cancel.
#pragma once

#include <chrono>

#include "resolver/context.h"

namespace tavik::test {

inline DerivedContext Cancelable(const Context& parent = Background()) {
  return WithTimeout(parent, std::chrono::hours(24));
}

}  // namespace tavik::test
