// A hint to the system about large buffers that are about to be filled.
#pragma once

#include <cstddef>

namespace tavik {

// Asks for huge pages under [data, data + size) where the system offers them. Filling fresh
// memory one 4 KiB page fault at a time can cost more than the work done with it (about
// three times a read of the same bytes on virtual machines whose faults are dear), and a
// blocklist-sized hosts file fills tens of megabytes. Only a hint: nothing changes where
// the system has no huge pages to give, and regions smaller than one huge page are left as
// they are.
void PreferHugePages(void* data, size_t size);

// Buffers at least this large are worth the hint.
inline constexpr size_t kHugePageHintSize = size_t{2} << 20;

}  // namespace tavik
