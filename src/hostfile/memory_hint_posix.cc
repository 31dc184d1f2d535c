#include <sys/mman.h>

#include <cstdint>

#include "hostfile/memory_hint.h"

namespace tavik {

void PreferHugePages(void* data, size_t size) {
#ifdef MADV_HUGEPAGE
  // Only whole huge pages inside the buffer: the hint must not reach memory of others.
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const auto first = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = (first + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (first + size) & ~(kHugePage - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace tavik
