// The platform on Windows (built with mingw-w64).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <knownfolders.h>
#include <objbase.h>
#include <aclapi.h>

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

// Missing from the mingw-w64 headers.
constexpr DWORD k_error_disk_quota_exceeded = 1295;

}  // namespace

ErrorKind os_error_kind(std::int64_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ErrorKind::not_found;
    case ERROR_ACCESS_DENIED: return ErrorKind::permission_denied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return ErrorKind::already_exists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ErrorKind::storage_full;
    case ERROR_WRITE_PROTECT: return ErrorKind::read_only_filesystem;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return ErrorKind::resource_busy;
    case k_error_disk_quota_exceeded: return ErrorKind::quota_exceeded;
    case ERROR_CANT_RESOLVE_FILENAME: return ErrorKind::filesystem_loop;
    case ERROR_FILE_TOO_LARGE: return ErrorKind::file_too_large;
    case ERROR_TOO_MANY_LINKS: return ErrorKind::too_many_links;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return ErrorKind::broken_pipe;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE: return ErrorKind::invalid_filename;
    case ERROR_DIRECTORY: return ErrorKind::not_a_directory;
    case ERROR_INVALID_PARAMETER: return ErrorKind::invalid_input;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ErrorKind::out_of_memory;
    case ERROR_NOT_SAME_DEVICE: return ErrorKind::crosses_devices;
    default: return ErrorKind::uncategorized;
  }
}

namespace {

// The conversion calls take and give int sizes, so text goes through them
// in pieces of at most this many units, cut between characters; no piece's
// result can exceed an int.
constexpr std::size_t k_conversion_piece = std::size_t{1} << 28;

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text) {
  std::string out;
  while (!text.empty()) {
    std::size_t n = std::min(text.size(), k_conversion_piece);
    if (n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) {
      --n;  // keep a surrogate pair together
    }
    const int length = static_cast<int>(n);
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

// UTF-16 to UTF-8, except that an unpaired surrogate is kept as the three
// bytes it would encode to: not valid UTF-8, so text that is not text (an
// argument, an answer, a reverse name) is refused above the seam as it is
// on Linux, instead of being silently repaired.
std::string text_bytes(std::wstring_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = static_cast<std::uint16_t>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<std::uint16_t>(text[i + 1]) : 0;
    if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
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

// UTF-8 to UTF-16. The caller has checked the text is valid UTF-8.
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

// Builds the error from GetLastError(); call right after the failing call.
IoError os_error(DWORD code) {
  wchar_t* buffer = nullptr;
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
  void close() {
    if (valid()) {
      ::CloseHandle(h_);
    }
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Locks are mandatory on Windows for the locked bytes, so the lock covers a
// byte far past the end of any real file: readers such as ssh never meet it.
constexpr DWORD k_lock_offset_high = 0x40000000;

std::optional<FileStamp> stamp_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandle(file, &info) ||
      !::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    return std::nullopt;
  }
  FileStamp stamp;
  stamp.volume = info.dwVolumeSerialNumber;
  stamp.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  stamp.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  stamp.modified = basic.LastWriteTime.QuadPart;
  stamp.changed = basic.ChangeTime.QuadPart;
  return stamp;
}

// Opens an existing file; only files on a disk are taken (never a pipe or a
// device), so nothing waits on a writer.
Result<std::shared_ptr<Handle>> open_disk_file(const std::filesystem::path& path, DWORD access) {
  auto file = std::make_shared<Handle>(::CreateFileW(
      path.c_str(), access, k_share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file->valid()) {
    return last_error();
  }
  if (::GetFileType(file->get()) != FILE_TYPE_DISK) {
    return os_error(ERROR_INVALID_PARAMETER);
  }
  return file;
}

// A file system that offers no byte-range locks (some network shares)
// says so with ERROR_NOT_SUPPORTED or ERROR_INVALID_FUNCTION.
Result<LockState> lock_range(HANDLE file, DWORD flags) {
  OVERLAPPED at{};
  at.OffsetHigh = k_lock_offset_high;
  if (::LockFileEx(file, flags, 0, 1, 0, &at)) {
    return LockState::held;
  }
  const DWORD code = ::GetLastError();
  if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) {
    return LockState::not_offered;
  }
  return os_error(code);
}

// A failed unlock needs no answer: it runs when the file's record goes,
// which closes the handle too, and closing it releases its locks.
void unlock_range(HANDLE file) {
  OVERLAPPED at{};
  at.OffsetHigh = k_lock_offset_high;
  (void)::UnlockFileEx(file, 0, 1, 0, &at);
}

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Reads up to `size` bytes at `offset`; 0 at the end of the file.
Result<std::size_t> read_at(HANDLE file, std::uint64_t offset, char* into, std::size_t size) {
  OVERLAPPED at = at_offset(offset);
  DWORD got = 0;
  const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (!::ReadFile(file, into, chunk, &got, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) {
      return std::size_t{0};
    }
    return last_error();
  }
  return std::size_t{got};
}

ReadAt read_at_of(const std::shared_ptr<Handle>& file) {
  return [file](std::uint64_t offset, std::span<char> into) {
    return read_at(file->get(), offset, into.data(), into.size());
  };
}

Result<ReadableFile> open_for_reading(const std::filesystem::path& path) {
  auto file =
      std::make_shared<Handle>(::CreateFileW(path.c_str(), GENERIC_READ, k_share_all, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file->valid()) {
    return last_error();
  }
  // (A folder opens only with backup semantics, which are not asked for, and
  // NUL is a character device like any other.)
  if (::GetFileType(file->get()) != FILE_TYPE_DISK) {
    return ReadableFile{std::nullopt, read_at_of(file), FileKind::other};
  }
  // A shared lock while the file is read: another run's rewrite is never
  // seen half-done. It goes before the handle closes.
  Result<LockState> taken = lock_range(file->get(), 0);
  std::shared_ptr<void> lock;
  if (taken.ok() && taken.value() == LockState::held) {
    lock = std::shared_ptr<void>(nullptr, [file](void*) { unlock_range(file->get()); });
  }
  // A file whose stamp cannot be had is still read; only its rewrite is refused.
  const std::optional<FileStamp> stamp = stamp_of(file->get());
  return ReadableFile{stamp,
                      [read = read_at_of(file), lock](std::uint64_t offset, std::span<char> into) {
                        return read(offset, into);
                      },
                      FileKind::regular, std::move(taken)};
}

// Writes all of `data` at `offset`; the bytes that went in, and the error.
WriteResult write_at(HANDLE file, std::uint64_t offset, std::string_view data) {
  WriteResult result;
  while (result.written < data.size()) {
    const std::size_t want = data.size() - result.written;
    const DWORD chunk = want > 0x40000000 ? 0x40000000 : static_cast<DWORD>(want);
    OVERLAPPED at = at_offset(offset + result.written);
    DWORD written = 0;
    if (!::WriteFile(file, data.data() + result.written, chunk, &written, &at)) {
      // A write that failed part-way may still have put some bytes in, and
      // a restore must reach them too.
      result.status = last_error();
      result.written += written;
      return result;
    }
    if (written == 0) {
      result.status = write_zero();
      return result;
    }
    result.written += written;
  }
  return result;
}

// Writes through the shared handle, which it keeps open.
std::function<WriteResult(std::uint64_t, std::string_view)> write_at_of(
    const std::shared_ptr<Handle>& file) {
  return [file](std::uint64_t offset, std::string_view data) {
    return write_at(file->get(), offset, data);
  };
}

// Copies `length` bytes (UINT64_MAX: all up to its end) of `from` at
// `offset` to `to` at `at`.
// (Where, how much, then where to: the order of the seam's copy_range.)
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Result<> copy_range(HANDLE from, std::uint64_t offset, std::uint64_t length, HANDLE to,
                    std::uint64_t at) {
  std::vector<char> buffer(std::size_t{1} << 20);
  for (std::uint64_t done = 0; done < length;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size()));
    auto read = read_at(from, offset + done, buffer.data(), want);
    if (!read.ok()) {
      return std::move(read).error();
    }
    const std::size_t got = read.value();
    if (got == 0) {
      return length == UINT64_MAX ? Result<>() : Result<>(copy_ended_early());
    }
    if (Result<> written = write_at(to, at + done, {buffer.data(), got}).status; !written.ok()) {
      return written;
    }
    done += got;
  }
  return {};
}

// (From, then to: the order of the seam's copy_file.)
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Result<> copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto source = open_disk_file(from, GENERIC_READ);
  if (!source.ok()) {
    return std::move(source).error();
  }
  const HANDLE in = source.value()->get();
  // CREATE_NEW: a file that appeared at the name since the search is never
  // overwritten, and on failure only the file made here is removed. The
  // copy takes the folder's default attributes, never the source's
  // read-only one, so it can be flushed like any file of ours.
  Handle out(::CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
  if (!out.valid()) {
    return last_error();
  }
  Result<> copied = copy_range(in, 0, UINT64_MAX, out.get(), 0);
  if (copied.ok() && !::FlushFileBuffers(out.get())) {
    copied = last_error();
  }
  if (!copied.ok()) {
    out.close();
    if (!::DeleteFileW(to.c_str())) {
      return backup_left_behind(std::move(copied).error(), to_utf8(to.native()));
    }
  }
  return copied;
}

// A scratch file in `folder` under a name of this process's own, opened for
// no one else and deleted when its handle closes.
Result<ScratchFile> open_scratch_file(const std::filesystem::path& folder) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name = L".khprune-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(attempt) + L".tmp";
    auto file = std::make_shared<Handle>(::CreateFileW(
        (folder / name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (file->valid()) {
      return ScratchFile{write_at_of(file), read_at_of(file)};
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) {
      return last_error();
    }
  }
  return os_error(ERROR_FILE_EXISTS);
}

std::filesystem::path temporary_folder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  return length > 0 && length <= MAX_PATH ? std::filesystem::path(buffer)
                                          : std::filesystem::path(L".");
}

// The volume and file index of an open file: what makes it this file.
std::optional<std::pair<DWORD, std::uint64_t>> identity_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) {
    return std::nullopt;
  }
  return std::make_pair(info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
}

// True when the path names the file open as `file`.
bool names_file(const std::filesystem::path& path, HANDLE file) {
  Handle named(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, k_share_all, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!named.valid()) {
    return false;
  }
  const auto want = identity_of(file);
  return want && identity_of(named.get()) == want;
}

// The full path of an open file, links resolved; empty when it cannot be had.
std::filesystem::path final_path_of(HANDLE file) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      return {};
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length + 1);
  }
}

// The SID of a token's user (TokenUser) or default owner (TokenOwner).
std::vector<char> token_sid(HANDLE token, TOKEN_INFORMATION_CLASS which) {
  DWORD size = 0;
  (void)::GetTokenInformation(token, which, nullptr, 0, &size);  // asks for the size
  std::vector<char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, which, buffer.data(), size, &size)) {
    return {};
  }
  return buffer;
}

// True when this process may make `file`'s owner the owner of a new file:
// without a privilege, that is its own user or its default owner.
bool owner_can_be_given(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool allowed = false;
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    const std::vector<char> user = token_sid(token, TokenUser);
    const std::vector<char> default_owner = token_sid(token, TokenOwner);
    allowed =
        (!user.empty() &&
         ::EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid)) ||
        (!default_owner.empty() &&
         ::EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(default_owner.data())->Owner));
    ::CloseHandle(token);
  }
  ::LocalFree(descriptor);
  return allowed;
}

// Gives `to` the owner and the access list of `from`; an access list that
// inherits from the folder goes on inheriting.
// (From, then to, as every copy here.)
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Result<> copy_security(HANDLE from, HANDLE to) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD code = ::GetSecurityInfo(from, SE_FILE_OBJECT,
                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                 nullptr, &dacl, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) {
    return os_error(code);
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  // Without the control bits an inherited access list could not be told
  // from a protected one, and the new file might get more access than the old.
  if (::GetSecurityDescriptorControl(descriptor, &control, &revision) == 0) {
    const DWORD failed = ::GetLastError();
    ::LocalFree(descriptor);
    return os_error(failed);
  }
  const SECURITY_INFORMATION what =
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                          : UNPROTECTED_DACL_SECURITY_INFORMATION);
  code = ::SetSecurityInfo(to, SE_FILE_OBJECT, what, owner, nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
  return code == ERROR_SUCCESS ? Result<>() : Result<>(os_error(code));
}

// False when another program holds the file open without sharing delete,
// so that no rename over it can succeed.
bool rename_allowed(const std::filesystem::path& path) {
  Handle probe(::CreateFileW(path.c_str(), DELETE, k_share_all, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return probe.valid() || ::GetLastError() != ERROR_SHARING_VIOLATION;
}

// The new file being written; it goes unless it was renamed into place.
struct NewFile {
  NewFile(HANDLE h, std::filesystem::path name) : handle(h), name(std::move(name)) {}
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    handle.close();
    if (!committed) {
      (void)::DeleteFileW(name.c_str());  // ours alone; nothing to report it to
    }
  }

  Handle handle;
  std::filesystem::path name;
  bool committed = false;
};

// The locked file and where it lives, links resolved.
struct LockedFile {
  std::shared_ptr<Handle> file;
  std::filesystem::path real_path;
};

// (Asked for only where the real path is known.)
Result<Replacement> start_replacement(const std::shared_ptr<LockedFile>& locked) {
  const std::filesystem::path target = locked->real_path;
  std::shared_ptr<NewFile> file;
  for (unsigned attempt = 0; !file; ++attempt) {
    std::filesystem::path name = target;
    name +=
        L".khprune-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
    // Shared for delete only, so that the rename can open it while it is held here.
    const HANDLE h = ::CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_OWNER | WRITE_DAC,
        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      file = std::make_shared<NewFile>(h, std::move(name));
    } else if (::GetLastError() != ERROR_FILE_EXISTS || attempt == 100) {
      return last_error();
    }
  }
  const HANDLE out = file->handle.get();
  const HANDLE old = locked->file->get();
  const std::shared_ptr<Handle> hold = locked->file;
  Replacement next;
  next.write_at = [file, out](std::uint64_t offset, std::string_view data) {
    return write_at(out, offset, data);
  };
  next.copy_range = [file, out, old, hold](std::uint64_t from, std::uint64_t length,
                                           std::uint64_t to) {
    return copy_range(old, from, length, out, to);
  };
  next.finish = [file, out, old, hold]() -> Result<> {
    if (Result<> done = copy_security(old, out); !done.ok()) {
      return done;
    }
    // The old file's attributes (hidden, archive, ...); the times are the new file's own.
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(old, FileBasicInfo, &basic, sizeof basic)) {
      return last_error();
    }
    FILE_BASIC_INFO attributes{};
    attributes.FileAttributes =
        basic.FileAttributes == 0 ? FILE_ATTRIBUTE_NORMAL : basic.FileAttributes;
    if (!::SetFileInformationByHandle(out, FileBasicInfo, &attributes, sizeof attributes) ||
        !::FlushFileBuffers(out)) {
      return last_error();
    }
    return {};
  };
  next.commit = [file, target, locked]() -> Result<> {
    // Windows renames over no file that is open, not even one that shares
    // delete, so this run's own handle goes first (the turn stays held).
    locked->file->close();
    // One replacing rename, which returns only once it is on disk: Windows
    // has no call that flushes a folder. Another program that reads the
    // file for a moment (a scan of another run, an ssh) holds it up for as
    // long, so a refused rename is tried again for a while.
    for (int attempt = 0;; ++attempt) {
      if (::MoveFileExW(file->name.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        file->committed = true;
        return {};
      }
      const DWORD code = ::GetLastError();
      if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == 300) {
        return os_error(code);
      }
      ::Sleep(10);
    }
  };
  return next;
}

// The name of the mutex that runs of this program take turns on for the
// file at `path`: of its full path, links resolved and letters folded, as
// a 64-bit FNV-1a digest (a mutex name takes no backslash).
std::wstring turn_name(const std::filesystem::path& path) {
  std::wstring key = path.native();
  if (!key.empty()) {
    (void)::CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));  // in place; cannot fail
  }
  std::uint64_t digest = 0xcbf29ce484222325ULL;
  for (const wchar_t c : key) {
    digest = (digest ^ static_cast<std::uint16_t>(c)) * 0x100000001b3ULL;
  }
  wchar_t hex[17] = {};
  for (int i = 15; i >= 0; --i, digest >>= 4) {
    hex[i] = L"0123456789abcdef"[digest & 0xF];
  }
  return std::wstring(L"Local\\khprune-") + hex;
}

// Waits for this run's turn on the file: a named mutex, not a lock on the
// file itself, because Windows renames over no open file, so a run that
// waits must hold no handle on it. A turn that a run ended by force left
// is taken over.
Result<std::shared_ptr<void>> wait_for_turn(const std::filesystem::path& real_path) {
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, turn_name(real_path).c_str());
  if (mutex == nullptr) {
    return last_error();
  }
  const DWORD waited = ::WaitForSingleObject(mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    const IoError error = last_error();
    ::CloseHandle(mutex);
    return error;
  }
  return std::shared_ptr<void>(mutex, [](void* held) {
    (void)::ReleaseMutex(held);  // held by this thread: cannot fail
    ::CloseHandle(held);
  });
}

// The locked file opened again for writing, from its handle: never by name,
// so it is the very file that was locked and checked, and it keeps its
// identity and attributes.
Result<RewriteFile> open_for_rewrite(const LockedFile& locked) {
  const HANDLE h = ::ReOpenFile(locked.file->get(), GENERIC_READ | GENERIC_WRITE, k_share_all, 0);
  if (h == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  auto file = std::make_shared<Handle>(h);
  RewriteFile rewrite;
  // Scans of other runs take a shared lock on the range and wait while the
  // file is rewritten in place (the turn keeps them out of nothing); the
  // lock goes with the handle.
  rewrite.lock = lock_range(h, LOCKFILE_EXCLUSIVE_LOCK);
  rewrite.stamp = stamp_of(h);
  rewrite.write_at = write_at_of(file);
  rewrite.truncate = [file, h](std::uint64_t length) -> Result<> {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFilePointerEx(h, position, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
      return last_error();
    }
    return {};
  };
  rewrite.read_at = read_at_of(file);
  rewrite.flush = [file, h]() -> Result<> {
    if (!::FlushFileBuffers(h)) {
      return last_error();
    }
    return {};
  };
  return rewrite;
}

Result<FileLock> lock_file(const std::filesystem::path& path) {
  std::filesystem::path real_path;
  {
    auto probe = open_disk_file(path, GENERIC_READ);
    if (!probe.ok()) {
      return std::move(probe).error();
    }
    real_path = final_path_of(probe.value()->get());
  }
  auto turn = wait_for_turn(real_path.empty() ? path : real_path);
  if (!turn.ok()) {
    return std::move(turn).error();
  }
  // Opened only now: the file the path names once the turn is ours.
  auto opened = open_disk_file(path, GENERIC_READ);
  if (!opened.ok()) {
    return std::move(opened).error();
  }
  auto locked = std::make_shared<LockedFile>();
  locked->file = opened.value();
  const HANDLE h = locked->file->get();
  locked->real_path = final_path_of(h);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool have_info = ::GetFileInformationByHandle(h, &info) != 0;
  // A run that waited here may find the file replaced by the run before.
  const auto stamp_now = [locked, path]() -> std::optional<FileStamp> {
    if (!names_file(path, locked->file->get())) {
      return std::nullopt;
    }
    return stamp_of(locked->file->get());
  };
  FileLock lock;
  lock.hold = turn.value();
  lock.stamp = stamp_now();
  lock.stamp_now = stamp_now;
  lock.read_at = read_at_of(locked->file);
  lock.facts.links = have_info ? info.nNumberOfLinks : 0;
  lock.facts.owner_can_be_given = owner_can_be_given(h);
  lock.facts.rename_allowed = locked->real_path.empty() || rename_allowed(locked->real_path);
  const DWORD attributes =
      ::GetFileAttributesW((locked->real_path.empty() ? path : locked->real_path).c_str());
  lock.facts.writable =
      attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0;
  lock.facts.path_resolved = !locked->real_path.empty();
  lock.link_as = [locked](const std::filesystem::path& to) -> Result<> {
    if (locked->real_path.empty()) {
      return os_error(ERROR_FILE_NOT_FOUND);
    }
    if (!::CreateHardLinkW(to.c_str(), locked->real_path.c_str(), nullptr)) {
      return last_error();
    }
    return {};
  };
  lock.start_replacement = [locked]() { return start_replacement(locked); };
  lock.open_for_rewrite = [locked]() { return open_for_rewrite(*locked); };
  return lock;
}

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
  // Without sockets the lookup fails, as one that finds nothing does.
  if (!start_sockets()) {
    return std::nullopt;
  }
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

std::optional<std::string> reverse_lookup(const IpAddress& address) {
  if (!start_sockets()) {
    return std::nullopt;
  }
  sockaddr_storage storage{};
  const int length = to_socket_address(address, storage);
  wchar_t host[1024] = {};
  wchar_t service[32] = {};
  if (::GetNameInfoW(reinterpret_cast<const sockaddr*>(&storage), length, host, 1024, service, 32,
                     NI_NAMEREQD | NI_NUMERICSERV) != 0) {
    return std::nullopt;
  }
  return text_bytes(host);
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

Platform real_platform() {
  streams();
  Platform p;
  p.read_stream = read_stdin;
  p.write_stream = write_standard_stream;
  p.home_directory = profile_folder;
  p.open_for_reading = open_for_reading;
  p.exists = [](const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0;
  };
  p.copy_file = copy_to_new_file;
  p.lock_file = lock_file;
  p.open_scratch_file = open_scratch_file;
  p.hold_signals = hold_signals;
  p.resolve = resolve_host;
  p.reverse_name = reverse_lookup;
  p.temporary_folder = temporary_folder;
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
    args.push_back(text_bytes(wide[i]));
  }
  ::LocalFree(wide);
  return args;
}

}  // namespace khprune
