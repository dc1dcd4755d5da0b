/*
 * Converts text between UTF-16 and UTF-8 and turns Windows error codes into the program's errors.
 * Two conversions go through the system calls piece by piece, while a third encodes by hand so
 * that unpaired surrogates survive. Error messages take the first route, from the system's wide
 * text to UTF-8.
 */
#include "platform/windows/common.h"
#include "platform/platform_parts.h"

#include <algorithm>

namespace khprune::win32 {

namespace {

// The conversion calls take and give int sizes, so text goes through them
// in pieces of at most this many units, cut between characters; no piece's
// result can exceed an int.
constexpr std::size_t k_conversion_piece = std::size_t{1} << 28;

}  // namespace

// Unpaired surrogates come out as U+FFFD, so different inputs can give equal results; text_bytes
// keeps them apart.
std::string to_utf8(std::wstring_view text) {
  std::string out;
  while (!text.empty()) {
    std::size_t n = std::min(text.size(), k_conversion_piece);
    if (n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) {
      --n;  // keep a surrogate pair together
    }
    const int length = static_cast<int>(n);
    // The first call only measures. A unit gives at most 3 bytes, so a full piece needs at most
    // 805306368, within an int.
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(size > 0 ? size : 0));
    if (size > 0) {
      (void)::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data() + at, size, nullptr,
                                  nullptr);  // the size it just gave
    }
    text.remove_prefix(n);
  }
  return out;
}

// A surrogate without its partner takes the three-byte branch like other units: a lone D800
// becomes ED A0 80, which strict UTF-8 forbids.
std::string text_bytes(std::wstring_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = static_cast<std::uint16_t>(text[i]);
    // Past the end this is 0, which is no low surrogate, so a trailing high one counts as
    // unpaired.
    const auto next = i + 1 < text.size() ? static_cast<std::uint16_t>(text[i + 1]) : 0;
    if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring to_wide(std::string_view text) {
  std::wstring out;
  while (!text.empty()) {
    std::size_t n = std::min(text.size(), k_conversion_piece);
    while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
      --n;  // end the piece before a continuation byte, at a character's end
    }
    const int length = static_cast<int>(n);
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(size > 0 ? size : 0));
    if (size > 0) {
      (void)::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data() + at, size);
    }
    text.remove_prefix(n);
  }
  return out;
}

// If the system has no text for the code, the message stays empty, but the code and kind are still
// reported.
IoError os_error(DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, hence LocalFree below; inserts are ignored because no
  // arguments are passed for them.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0 && buffer != nullptr) {
    message = to_utf8(std::wstring_view(buffer, length));
  }
  if (buffer != nullptr) {
    ::LocalFree(buffer);
  }
  return system_error(static_cast<std::int64_t>(code), os_error_kind(code), std::move(message));
}

// Call it straight after the failed call, since another API call on this thread may overwrite the
// code.
IoError last_error() { return os_error(::GetLastError()); }

}  // namespace khprune::win32
