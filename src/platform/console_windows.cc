#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>

#include "base/syserror.h"
#include "platform/console.h"

namespace tavik {
namespace {

// Pieces handed to WriteConsoleW stay well below the sizes some consoles refuse.
constexpr size_t kConsoleChunk = 8192;
// Lines up to this many bytes are converted on the stack: an error line about memory that
// ran out must not need memory itself. UTF-16 never takes more units than UTF-8 bytes.
constexpr size_t kShortText = 1024;

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// A standard stream on Windows. A console gets UTF-16 through the wide console API, which
// shows every character whatever the code page; a file or pipe gets the UTF-8 bytes as
// they are. Each Write goes out whole, under a lock.
class StdHandleSink final : public TextSink {
 public:
  explicit StdHandleSink(DWORD which) : which_(which) {}

  void Write(std::string_view utf8) override {
    if (utf8.empty()) return;
    std::lock_guard lock(mu_);
    HANDLE handle = GetStdHandle(which_);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode)) {
      WriteToFile(handle, utf8);
    } else if (utf8.size() <= kShortText) {
      wchar_t wide[kShortText];
      int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide,
                                  static_cast<int>(kShortText));
      WriteToConsole(handle, std::wstring_view(wide, static_cast<size_t>(n)));
    } else {
      WriteToConsole(handle, Utf8ToWide(utf8));
    }
  }

 private:
  static void WriteToConsole(HANDLE handle, std::wstring_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t n = std::min(kConsoleChunk, text.size() - pos);
      // Never split a surrogate pair between two calls.
      if (pos + n < text.size() && IsHighSurrogate(text[pos + n - 1])) --n;
      DWORD written = 0;
      if (!WriteConsoleW(handle, text.data() + pos, static_cast<DWORD>(n), &written, nullptr) ||
          written == 0) {
        return;
      }
      pos += written;
    }
  }

  static void WriteToFile(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
      DWORD n = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
      DWORD written = 0;
      if (!WriteFile(handle, bytes.data(), n, &written, nullptr) || written == 0) return;
      bytes.remove_prefix(written);
    }
  }

  const DWORD which_;
  std::mutex mu_;
};

}  // namespace

// Nothing to do: a write to a pipe whose reader went away fails (ERROR_NO_DATA) and raises
// nothing, and a missing standard handle makes the sink write nothing.
void PrepareStandardStreams() {}

// Never destroyed, so that a line written during exit still has its sink.
TextSink& StdoutSink() {
  static StdHandleSink* sink = new StdHandleSink(STD_OUTPUT_HANDLE);
  return *sink;
}

TextSink& StderrSink() {
  static StdHandleSink* sink = new StdHandleSink(STD_ERROR_HANDLE);
  return *sink;
}

}  // namespace tavik
