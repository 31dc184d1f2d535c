// Recorded command output for the platform tests, kept in src/platform/testdata/; the
// build passes that folder in.
#pragma once

#include <string>
#include <string_view>

namespace tavik::test {

// The recording's bytes; a missing recording fails the test that asked for it.
std::string ReadPlatformTestdata(std::string_view name);

// The recordings are stored with LF; netsh itself ends its lines with CR LF.
std::string WithCRLF(std::string_view text);

}  // namespace tavik::test
