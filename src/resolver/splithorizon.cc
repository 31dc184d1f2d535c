#include "resolver/splithorizon.h"

#include <algorithm>
#include <unordered_set>

namespace tavik {

std::vector<std::string> sortedDedup(const std::vector<std::string>& list) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  for (const std::string& text : list) {
    if (seen.insert(text).second) kept.push_back(text);
  }
  // std::string compares its bytes as unsigned values, which is byte order.
  std::sort(kept.begin(), kept.end());
  return kept;
}

bool ipSetsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return sortedDedup(a) == sortedDedup(b);
}

}  // namespace tavik
