// Standard input and output on Windows (UTF-16 on a console, bytes
// otherwise), the console events held during a save, and the process's
// set-up: the standard streams are looked at once, first.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/platform_parts.h"
#include "platform/windows/common.h"
#include "platform/stdio_line.h"

namespace khprune {

namespace win32 {
namespace {

// Ctrl+C, Ctrl+Break and the console's close wait while held: the handler
// runs on a thread of its own and returns only once the rewrite is over,
// and then the default handling ends the process.
struct ConsoleEvents {
  CRITICAL_SECTION guard;
  HANDLE released = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
  DWORD created = released != nullptr ? ERROR_SUCCESS : ::GetLastError();
  int depth = 0;

  ConsoleEvents() { ::InitializeCriticalSection(&guard); }
};

ConsoleEvents& console_events() {
  static ConsoleEvents events;
  return events;
}

BOOL WINAPI wait_while_held(DWORD) {
  ::WaitForSingleObject(console_events().released, INFINITE);
  return FALSE;
}

Result<std::shared_ptr<void>> hold_signals() {
  ConsoleEvents& events = console_events();
  if (events.created != ERROR_SUCCESS) {
    return os_error(events.created);
  }
  // Once for the process: the handler stays, and waits only while held.
  static const DWORD registered =
      ::SetConsoleCtrlHandler(wait_while_held, TRUE) != 0 ? ERROR_SUCCESS : ::GetLastError();
  if (registered != ERROR_SUCCESS) {
    return os_error(registered);
  }
  ::EnterCriticalSection(&events.guard);
  if (events.depth++ == 0) {
    // A manual-reset event made by this process: resetting it cannot fail.
    (void)::ResetEvent(events.released);
  }
  ::LeaveCriticalSection(&events.guard);
  return std::shared_ptr<void>(nullptr, [](void*) {
    ConsoleEvents& held = console_events();
    ::EnterCriticalSection(&held.guard);
    if (--held.depth == 0) {
      // The same event made by this process: setting it cannot fail.
      (void)::SetEvent(held.released);
    }
    ::LeaveCriticalSection(&held.guard);
  });
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode);
}

// Standard streams: UTF-16 through the console API on a real console, UTF-8
// bytes in binary mode otherwise, so "\n" stays one line feed.
struct Streams {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  bool out_console = is_console(out);
  bool err_console = is_console(err);
  bool in_console = is_console(in);

  Streams() {
    // Answers are read through stdio; in text mode it would drop the CR of
    // CR LF. Without a standard input (-1) there is nothing to read anyway.
    (void)_setmode(_fileno(stdin), _O_BINARY);
  }
};

Streams& streams() {
  static Streams s;
  return s;
}

// Hands the text to the console in chunks that never split a surrogate pair.
Result<> write_console(HANDLE console, std::string_view text) {
  const std::wstring wide = to_wide(text);
  std::size_t done = 0;
  while (done < wide.size()) {
    std::size_t chunk = std::min<std::size_t>(wide.size() - done, 16384);
    const wchar_t last = wide[done + chunk - 1];
    if (chunk > 1 && done + chunk < wide.size() && last >= 0xD800 && last <= 0xDBFF) {
      --chunk;
    }
    DWORD written = 0;
    if (!::WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(chunk), &written,
                         nullptr)) {
      return last_error();
    }
    if (written == 0) {
      return write_zero();
    }
    done += written;
  }
  return {};
}

Result<> write_stream(HANDLE stream, bool console, std::string_view text) {
  if (console) {
    return write_console(stream, text);
  }
  while (!text.empty()) {
    const DWORD chunk = text.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(text.size());
    DWORD written = 0;
    if (!::WriteFile(stream, text.data(), chunk, &written, nullptr)) {
      return last_error();
    }
    if (written == 0) {
      return write_zero();
    }
    text.remove_prefix(written);
  }
  return {};
}

// Reads one line from the console with line input on, so that Enter ends it
// whatever mode the console was left in; the mode is put back afterwards.
// A line ends at CR or LF (Enter gives CR LF; the LF is taken along).
Result<std::string> read_console_line(HANDLE console, std::size_t max) {
  DWORD mode = 0;
  const bool have_mode = ::GetConsoleMode(console, &mode) != 0;
  const DWORD line_mode = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
  const bool line_input =
      have_mode && ((mode & line_mode) == line_mode || ::SetConsoleMode(console, mode | line_mode));
  std::optional<IoError> failed;
  std::wstring line;
  std::size_t bytes = 0;  // of the line in UTF-8, which the limit counts
  bool ended = false;
  const auto read_unit = [&](wchar_t& c) {
    DWORD got = 0;
    if (!::ReadConsoleW(console, &c, 1, &got, nullptr)) {
      failed = last_error();
      return false;
    }
    return got == 1 && c != 0x1A;  // Ctrl+Z is the end of input
  };
  while (bytes < max) {
    wchar_t c = 0;
    if (!read_unit(c)) {
      break;
    }
    if (c == L'\r') {
      wchar_t next = 0;
      if (line_input) {
        (void)read_unit(next);  // the LF that follows in line mode
      }
      ended = true;
      break;
    }
    if (c == L'\n') {
      ended = true;
      break;
    }
    line.push_back(c);
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : (c >= 0xD800 && c <= 0xDFFF) ? 2 : 3;
  }
  if (have_mode) {
    // The mode the console was in; if it cannot be put back, the user's
    // console keeps line input, which is no harm to report.
    (void)::SetConsoleMode(console, mode);
  }
  if (failed) {
    return *failed;
  }
  std::string text = text_bytes(line);
  if (ended) {
    text += '\n';
  }
  return text;
}

Result<std::string> read_stdin(std::size_t max) {
  if (streams().in_console) {
    return read_console_line(streams().in, max);
  }
  StdioLine read = read_stdio_line(stdin, max);
  if (read.failed) {
    // The C library keeps the system's code of the read that failed; a
    // standard input without a handle has none, and is refused as such.
    return os_error(_doserrno != 0 ? static_cast<DWORD>(_doserrno) : ERROR_INVALID_HANDLE);
  }
  return std::move(read.bytes);
}

Result<> write_standard_stream(Stream stream, std::string_view bytes) {
  const Streams& s = streams();
  return stream == Stream::out ? write_stream(s.out, s.out_console, bytes)
                               : write_stream(s.err, s.err_console, bytes);
}

}  // namespace
}  // namespace win32

void set_up_process() { win32::streams(); }

void add_console_operations(Platform& p) {
  p.read_stream = win32::read_stdin;
  p.write_stream = win32::write_standard_stream;
  p.hold_signals = win32::hold_signals;
}

}  // namespace khprune
