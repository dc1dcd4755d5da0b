// The platform on Windows (built with mingw-w64).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <knownfolders.h>
#include <objbase.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/socket_address.h"
#include "platform/stdio_line.h"
#include "text/unicode.h"

namespace khprune {

namespace {

const char* kind_of_win32(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: return "NotFound";
    case ERROR_ACCESS_DENIED: return "PermissionDenied";
    case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: return "AlreadyExists";
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: return "StorageFull";
    case ERROR_WRITE_PROTECT: return "ReadOnlyFilesystem";
    case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: return "ResourceBusy";
    case ERROR_INVALID_NAME: case ERROR_FILENAME_EXCED_RANGE: return "InvalidFilename";
    case ERROR_DIRECTORY: return "NotADirectory";
    case ERROR_INVALID_PARAMETER: return "InvalidInput";
    case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY: return "OutOfMemory";
    case ERROR_NOT_SAME_DEVICE: return "CrossesDevices";
    default: return "Uncategorized";
  }
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(const wchar_t* text, int length) {
  if (length <= 0) {
    return {};
  }
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  }
  return out;
}

std::string to_utf8(const std::wstring& text) {
  return to_utf8(text.data(), static_cast<int>(text.size()));
}

// UTF-8 to UTF-16. The caller has checked the text is valid UTF-8.
std::wstring to_wide(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  }
  return out;
}

// Builds the error from GetLastError(); call right after the failing call.
IoError os_error(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0 && buffer != nullptr) {
    message = to_utf8(buffer, static_cast<int>(length));
  }
  if (buffer != nullptr) {
    ::LocalFree(buffer);
  }
  while (!message.empty() && (message.back() == ' ' || message.back() == '\n' ||
                              message.back() == '\r' || message.back() == '\t')) {
    message.pop_back();
  }
  return IoError{static_cast<std::int64_t>(code), kind_of_win32(code), message};
}

IoError last_error() { return os_error(::GetLastError()); }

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

 private:
  HANDLE h_;
};

constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::optional<FileStamp> stamp_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) {
    return std::nullopt;
  }
  FileStamp stamp;
  stamp.volume = info.dwVolumeSerialNumber;
  stamp.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  stamp.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  stamp.modified = static_cast<std::int64_t>(
      (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  return stamp;
}

std::optional<LoadedFile> read_whole_file(const std::filesystem::path& path) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, k_share_all, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    return std::nullopt;
  }
  auto stamp = stamp_of(file.get());
  LARGE_INTEGER size{};
  if (!stamp || !::GetFileSizeEx(file.get(), &size)) {
    return std::nullopt;
  }
  LoadedFile loaded;
  loaded.stamp = *stamp;
  std::size_t capacity = static_cast<std::size_t>(size.QuadPart) + 1;
  loaded.bytes = uninitialized_buffer(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used == capacity) {
      capacity *= 2;
      loaded.bytes = grown_buffer({loaded.bytes.get(), used}, capacity);
    }
    const std::size_t want = capacity - used;
    const DWORD chunk = want > 0x40000000 ? 0x40000000 : static_cast<DWORD>(want);
    DWORD got = 0;
    if (!::ReadFile(file.get(), loaded.bytes.get() + used, chunk, &got, nullptr)) {
      return std::nullopt;
    }
    if (got == 0) {
      break;
    }
    used += got;
  }
  loaded.size = used;
  return loaded;
}

std::optional<IoError> write_all(HANDLE file, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t want = data.size() - done;
    const DWORD chunk = want > 0x40000000 ? 0x40000000 : static_cast<DWORD>(want);
    DWORD written = 0;
    if (!::WriteFile(file, data.data() + done, chunk, &written, nullptr)) {
      return last_error();
    }
    if (written == 0) {
      return fixed_error("WriteZero", "failed to write whole buffer");
    }
    done += written;
  }
  return std::nullopt;
}

std::optional<IoError> set_length(HANDLE file, std::size_t length) {
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
    return last_error();
  }
  return std::nullopt;
}

std::optional<IoError> rewind(HANDLE file) {
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(file, zero, nullptr, FILE_BEGIN)) {
    return last_error();
  }
  return std::nullopt;
}

std::optional<IoError> copy_to_new_file(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
  if (!::CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, 0)) {
    IoError error = last_error();
    // The name was found free before the copy, so anything there now is the
    // copy's own partial file.
    ::DeleteFileW(to.c_str());
    return error;
  }
  Handle copy(::CreateFileW(to.c_str(), GENERIC_WRITE, k_share_all, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!copy.valid() || !::FlushFileBuffers(copy.get())) {
    return last_error();
  }
  return std::nullopt;
}

// Writes the pieces one after another; small ones are gathered into large
// writes, so a file of short lines does not cost a call per line.
std::optional<IoError> write_pieces(HANDLE file, std::span<const std::string_view> pieces) {
  constexpr std::size_t k_batch = 1 << 20;
  std::string staged;
  for (const std::string_view piece : pieces) {
    if (staged.size() + piece.size() > k_batch && !staged.empty()) {
      if (auto error = write_all(file, staged)) {
        return error;
      }
      staged.clear();
    }
    if (piece.size() >= k_batch) {
      if (auto error = write_all(file, piece)) {
        return error;
      }
    } else {
      staged += piece;
    }
  }
  return staged.empty() ? std::nullopt : write_all(file, staged);
}

std::optional<IoError> rewrite_in_place(const std::filesystem::path& path,
                                        std::span<const std::string_view> pieces,
                                        std::string_view restore) {
  // OPEN_ALWAYS, never CREATE_ALWAYS: that would reset the file's attributes.
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, k_share_all, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    return last_error();
  }
  std::size_t size = 0;
  for (const std::string_view piece : pieces) {
    size += piece.size();
  }
  auto error = write_pieces(file.get(), pieces);
  if (!error) {
    error = set_length(file.get(), size);
  }
  if (!error && !::FlushFileBuffers(file.get())) {
    error = last_error();
  }
  if (error) {
    // Best effort: put the old bytes back so a failure loses nothing.
    if (!rewind(file.get()) && !write_all(file.get(), restore)) {
      (void)set_length(file.get(), restore.size());
      ::FlushFileBuffers(file.get());
    }
    return error;
  }
  return std::nullopt;
}

// Sockets are started once, before the first lookup of the run, whichever
// lookup that is.
bool start_sockets() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

std::optional<std::vector<IpAddress>> resolve_host(const std::string& host) {
  start_sockets();
  ADDRINFOW hints{};
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* result = nullptr;
  const std::wstring wide_host = to_wide(host);
  if (::GetAddrInfoW(wide_host.c_str(), nullptr, &hints, &result) != 0) {
    return std::nullopt;
  }
  std::vector<IpAddress> addresses = ip_addresses_of(result);
  ::FreeAddrInfoW(result);
  return addresses;
}

// A UTF-16 name with an unpaired surrogate is not valid text.
bool has_unpaired_surrogate(const std::wstring& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
        return true;
      }
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> reverse_lookup(const IpAddress& address) {
  start_sockets();
  sockaddr_storage storage{};
  const int length = to_socket_address(address, storage);
  wchar_t host[1024] = {};
  wchar_t service[32] = {};
  if (::GetNameInfoW(reinterpret_cast<const sockaddr*>(&storage), length, host, 1024, service, 32,
                     NI_NAMEREQD | NI_NUMERICSERV) != 0) {
    return std::nullopt;
  }
  const std::wstring name(host);
  if (has_unpaired_surrogate(name)) {
    return std::nullopt;
  }
  return to_utf8(name);
}

std::optional<std::filesystem::path> profile_folder() {
  wchar_t* folder = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder);
  if (FAILED(hr)) {
    ::CoTaskMemFree(folder);
    return std::nullopt;
  }
  // The wide path keeps every UTF-16 unit, an unpaired surrogate included.
  std::filesystem::path path(std::wstring(folder, static_cast<std::size_t>(::lstrlenW(folder))));
  ::CoTaskMemFree(folder);
  return path;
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
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
  }
};

Streams& streams() {
  static Streams s;
  return s;
}

void write_console(HANDLE console, std::string_view text) {
  const std::wstring wide = to_wide(text);
  std::size_t done = 0;
  while (done < wide.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
    if (!::WriteConsoleW(console, wide.data() + done, chunk, &written, nullptr) || written == 0) {
      return;
    }
    done += written;
  }
}

ReadLineResult read_console_line(HANDLE console) {
  ReadLineResult result;
  std::wstring line;
  bool read_any = false;
  for (;;) {
    wchar_t c = 0;
    DWORD got = 0;
    if (!::ReadConsoleW(console, &c, 1, &got, nullptr)) {
      result.error = last_error();
      break;
    }
    if (got == 0 || c == 0x1A) {  // end of input (Ctrl+Z)
      break;
    }
    read_any = true;
    if (c == L'\n') {
      break;
    }
    line.push_back(c);
  }
  if (has_unpaired_surrogate(line)) {
    // Not valid UTF-8, so the caller reports it. (assign(count, char): GCC 12
    // warns falsely, -Wrestrict, on assigning a literal here.)
    result.line.assign(1, '\xFF');
  } else {
    result.line = to_utf8(line);
  }
  result.end_of_input = !read_any;
  return result;
}

ReadLineResult read_stdin_line() {
  if (streams().in_console) {
    return read_console_line(streams().in);
  }
  StdioLine read = read_stdio_line(stdin);
  ReadLineResult result{std::move(read.line), !read.read_any, std::nullopt};
  if (read.failed) {
    result.error = fixed_error("Uncategorized", "failed to read standard input");
  }
  return result;
}

}  // namespace

Platform real_platform() {
  streams();
  Platform p;
  p.read_line = read_stdin_line;
  p.write_out = [](std::string_view text) {
    if (streams().out_console) {
      (void)std::fflush(stdout);
      write_console(streams().out, text);
    } else {
      (void)std::fwrite(text.data(), 1, text.size(), stdout);
    }
  };
  p.write_err = [](std::string_view text) {
    (void)std::fflush(stdout);  // keep the two streams in order on a shared console
    if (streams().err_console) {
      write_console(streams().err, text);
    } else {
      (void)std::fwrite(text.data(), 1, text.size(), stderr);
      (void)std::fflush(stderr);
    }
  };
  p.flush_out = []() -> std::optional<IoError> {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      return fixed_error("Uncategorized", "failed to write standard output");
    }
    return std::nullopt;
  };
  p.home_directory = profile_folder;
  p.read_file = read_whole_file;
  p.file_stamp = [](const std::filesystem::path& path) -> std::optional<FileStamp> {
    Handle file(::CreateFileW(path.c_str(), 0, k_share_all, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      return std::nullopt;
    }
    return stamp_of(file.get());
  };
  p.exists = [](const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0;
  };
  p.copy_file = copy_to_new_file;
  p.rewrite_file = rewrite_in_place;
  p.resolve = resolve_host;
  p.reverse_name = reverse_lookup;
  p.display_path = [](const std::filesystem::path& path) { return to_utf8(path.native()); };
  return p;
}

std::vector<std::string> command_line_arguments(int /*argc*/, char** /*argv*/) {
  // The narrow argv is in the ANSI code page and loses non-ASCII targets.
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    return args;
  }
  for (int i = 0; i < count; ++i) {
    args.push_back(to_utf8(wide[i], ::lstrlenW(wide[i])));
  }
  ::LocalFree(wide);
  return args;
}

}  // namespace khprune
