// Files on Windows: reading under a shared range lock, the backup copy,
// scratch files, the turn on known_hosts and the new file that replaces it.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>
#include <objbase.h>
#include <aclapi.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/lock_wait.h"
#include "platform/platform.h"
#include "platform/platform_parts.h"
#include "platform/platform_win32_common.h"
#include "platform/temporary_names.h"

namespace khprune {

namespace win32 {
namespace {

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

Result<ReadableFile> open_for_reading(const std::filesystem::path& path, const LockWait& wait) {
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
  Result<LockState> taken = wait_for_lock(
      [&]() -> std::optional<Result<LockState>> {
        Result<LockState> state = lock_range(file->get(), LOCKFILE_FAIL_IMMEDIATELY);
        if (!state.ok() && state.error().code == ERROR_LOCK_VIOLATION) {
          return std::nullopt;  // another handle holds it exclusively
        }
        return state;
      },
      wait);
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

// A scratch file in `folder` under a fresh name, opened for no one else and
// deleted when its handle closes.
Result<ScratchFile> open_scratch_file(const std::filesystem::path& folder) {
  Result<std::shared_ptr<Handle>> made =
      with_temporary_name(folder / "", [](const std::filesystem::path& name) {
        auto file = std::make_shared<Handle>(::CreateFileW(
            name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        return file->valid() ? Result<std::shared_ptr<Handle>>(file)
                             : Result<std::shared_ptr<Handle>>(last_error());
      });
  if (!made.ok()) {
    return std::move(made).error();
  }
  return ScratchFile{write_at_of(made.value()), read_at_of(made.value())};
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

// Whether the path names the file open as `file`, another one or none;
// nothing when the system cannot say.
std::optional<PathNames> what_path_names(const std::filesystem::path& path, HANDLE file) {
  const auto open = identity_of(file);
  if (!open) {
    return std::nullopt;
  }
  Handle named(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, k_share_all, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!named.valid()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return PathNames::another_or_none;
    }
    return std::nullopt;
  }
  const auto now = identity_of(named.get());
  if (!now) {
    return std::nullopt;
  }
  return now == open ? PathNames::locked_file : PathNames::another_or_none;
}

// The longest path the wide calls take, in UTF-16 units with the end mark.
constexpr std::size_t k_longest_path = 32768;

// The path of an open file from its name on its volume (links resolved) and
// the volume that `opened_as` lies on, in the form GetFinalPathNameByHandleW
// gives; empty unless that path names this very file.
std::filesystem::path path_from_volume_name(HANDLE file, const std::filesystem::path& opened_as) {
  std::vector<char> buffer(sizeof(FILE_NAME_INFO) + k_longest_path * sizeof(wchar_t));
  if (!::GetFileInformationByHandleEx(file, FileNameInfo, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
    return {};
  }
  FILE_NAME_INFO info;
  std::memcpy(&info, buffer.data(), offsetof(FILE_NAME_INFO, FileName));
  std::wstring name(info.FileNameLength / sizeof(wchar_t), L'\0');
  std::memcpy(name.data(), buffer.data() + offsetof(FILE_NAME_INFO, FileName),
              name.size() * sizeof(wchar_t));
  std::wstring volume(k_longest_path, L'\0');
  if (!::GetVolumePathNameW(opened_as.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
    return {};
  }
  volume.resize(std::wcslen(volume.c_str()));
  if (!volume.empty() && volume.back() == L'\\') {
    volume.pop_back();  // the name starts with one
  }
  if (volume.rfind(LR"(\\?\)", 0) != 0) {
    volume.insert(0, LR"(\\?\)");
  }
  std::filesystem::path candidate = volume + name;
  return what_path_names(candidate, file) == PathNames::locked_file ? candidate
                                                                    : std::filesystem::path();
}

// The full path of an open file, links resolved; empty when it cannot be had.
std::filesystem::path final_path_of(HANDLE file, const std::filesystem::path& opened_as) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      if (::GetLastError() != ERROR_MORE_DATA) {
        return {};
      }
      // Wine answers so, instead of the size it needs, for every path longer
      // than 260 units: ask once more with room for the longest, then take
      // the path from the file's name on its volume.
      if (buffer.size() < k_longest_path) {
        buffer.resize(k_longest_path);
        continue;
      }
      return path_from_volume_name(file, opened_as);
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
  Result<std::shared_ptr<NewFile>> made =
      with_temporary_name(target, [](const std::filesystem::path& name) {
        // Shared for delete only, so that the rename can open it while it is held here.
        const HANDLE h = ::CreateFileW(
            name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_OWNER | WRITE_DAC,
            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
            nullptr);
        if (h == INVALID_HANDLE_VALUE) {
          return Result<std::shared_ptr<NewFile>>(last_error());
        }
        return Result<std::shared_ptr<NewFile>>(std::make_shared<NewFile>(h, name));
      });
  if (!made.ok()) {
    return std::move(made).error();
  }
  const std::shared_ptr<NewFile> file = made.value();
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
Result<std::shared_ptr<void>> wait_for_turn(const std::filesystem::path& real_path,
                                            const LockWait& wait) {
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, turn_name(real_path).c_str());
  if (mutex == nullptr) {
    return last_error();
  }
  const Result<LockState> turn = wait_for_lock(
      [&]() -> std::optional<Result<LockState>> {
        const DWORD waited = ::WaitForSingleObject(mutex, 0);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
          return LockState::held;
        }
        if (waited == WAIT_TIMEOUT) {
          return std::nullopt;
        }
        return last_error();
      },
      wait);
  if (!turn.ok()) {
    ::CloseHandle(mutex);
    return turn.error();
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

Result<FileLock> lock_file(const std::filesystem::path& path, const LockWait& wait) {
  std::filesystem::path real_path;
  {
    auto probe = open_disk_file(path, GENERIC_READ);
    if (!probe.ok()) {
      return std::move(probe).error();
    }
    real_path = final_path_of(probe.value()->get(), path);
  }
  auto turn = wait_for_turn(real_path.empty() ? path : real_path, wait);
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
  locked->real_path = final_path_of(h, path);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool have_info = ::GetFileInformationByHandle(h, &info) != 0;
  FileLock lock;
  lock.hold = turn.value();
  lock.read_at = read_at_of(locked->file);
  // After a commit, which closed the handle, neither can be told.
  lock.stamp = [locked]() -> std::optional<FileStamp> {
    if (!locked->file->valid()) {
      return std::nullopt;
    }
    return stamp_of(locked->file->get());
  };
  lock.path_names = [locked, path]() -> std::optional<PathNames> {
    if (!locked->file->valid()) {
      return std::nullopt;
    }
    return what_path_names(path, locked->file->get());
  };
  if (!locked->real_path.empty()) {
    lock.real_path = locked->real_path;
  }
  lock.links = have_info ? std::optional<std::uint64_t>(info.nNumberOfLinks) : std::nullopt;
  lock.owner_can_be_given = owner_can_be_given(h);
  lock.rename_allowed = locked->real_path.empty() || rename_allowed(locked->real_path);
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

}  // namespace
}  // namespace win32

void add_file_operations(Platform& p) {
  p.home_directory = win32::profile_folder;
  p.open_for_reading = win32::open_for_reading;
  p.exists = [](const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0;
  };
  p.copy_file = win32::copy_to_new_file;
  p.may_write = [](const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0;
  };
  p.remove_file = [](const std::filesystem::path& path) -> Result<> {
    if (!::DeleteFileW(path.c_str())) {
      return win32::last_error();
    }
    return {};
  };
  p.lock_file = win32::lock_file;
  p.open_scratch_file = win32::open_scratch_file;
  p.temporary_folder = win32::temporary_folder;
  p.display_path = [](const std::filesystem::path& path) { return win32::to_utf8(path.native()); };
}

}  // namespace khprune
