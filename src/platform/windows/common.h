// What the Windows platform's files share: text between UTF-8 and UTF-16,
// errors from GetLastError(), and an owned handle.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace khprune::win32 {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);

// UTF-16 to UTF-8, except that an unpaired surrogate is kept as the three
// bytes it would encode to: not valid UTF-8, so text that is not text (an
// argument, an answer, a reverse name) is refused above the seam as it is
// on Linux, instead of being silently repaired.
std::string text_bytes(std::wstring_view text);

// UTF-8 to UTF-16. The caller has checked the text is valid UTF-8.
std::wstring to_wide(std::string_view text);

// Builds the error from GetLastError(); call right after the failing call.
IoError os_error(DWORD code);
IoError last_error();

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) {
      ::CloseHandle(h_);
    }
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  void close() {
    if (valid()) {
      ::CloseHandle(h_);
    }
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

}  // namespace khprune::win32
