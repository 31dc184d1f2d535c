/*
 * Defines the default path style; the header's extern gives it external linkage.
 */
#include "base/path.h"

namespace tavik {

const PathStyle kNativePathStyle = PathStyle::kPosix;

}  // namespace tavik
