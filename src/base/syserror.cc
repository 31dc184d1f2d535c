#include "base/syserror.h"

#include <utility>

namespace tavik {

// The wording is the same on every system; only the reason text and the kind come from
// the platform's own files.
Error SystemError(std::string_view op, std::string_view subject, unsigned long code) {
  std::string message(op);
  if (!subject.empty()) {
    message += ' ';
    message += subject;
  }
  message += ": ";
  message += SystemMessage(code);
  return Error(std::move(message), KindOfSystemCode(code));
}

}  // namespace tavik
