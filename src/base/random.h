// The process-wide pseudo-random generator: seeded differently on every run, safe for
// concurrent use, not cryptographic. It supplies DNS query IDs and the hex digits of
// backup names, each as the low 16 bits of a 32-bit draw.
#pragma once

#include <cstdint>

namespace tavik {

uint32_t RandomUint32();
// The low 16 bits of one 32-bit draw.
inline uint16_t RandomUint16() { return static_cast<uint16_t>(RandomUint32() & 0xFFFFu); }

}  // namespace tavik
