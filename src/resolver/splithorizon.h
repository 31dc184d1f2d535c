// The set comparison of the split-horizon check: an authoritative answer and a local answer
// agree when they hold the same addresses, whatever their order and repetitions.
#pragma once

#include <string>
#include <vector>

namespace tavik {

// Each distinct text once, sorted ascending in byte order; `list` is not changed.
std::vector<std::string> sortedDedup(const std::vector<std::string>& list);

// Whether the two lists hold the same set of texts. Texts are compared exactly, with no
// normalisation of addresses.
bool ipSetsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace tavik
