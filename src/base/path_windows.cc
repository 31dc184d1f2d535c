/*
 * Fixes the native path style of a Windows build as a constant.
 */
#include "base/path.h"

namespace tavik {

const PathStyle kNativePathStyle = PathStyle::kWindows;

}  // namespace tavik
