// System calls that a signal handler may interrupt. Handlers are installed while the lock
// file exists (lockfile/interrupts.h), and a call that fails with EINTR has not failed: it
// is made again, for as long as a signal interrupts it. (Not for close: Linux has closed
// the descriptor even when it says EINTR.)
#pragma once

#include <cerrno>

namespace tavik {

template <typename Call>
auto RetryOnEINTR(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace tavik
