// The lock on known_hosts on Windows: this run's turn on the file, held by
// the FileLock's operations, and the facts of the file it was had for (its
// real path, links resolved, among them).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <aclapi.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/windows/file_io.h"
#include "platform/windows/locked_file.h"
#include "platform/windows/turn.h"

namespace khprune::win32 {
namespace {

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

// False when another program holds the file open without sharing delete,
// so that no rename over it can succeed.
bool rename_allowed(const std::filesystem::path& path) {
  Handle probe(::CreateFileW(path.c_str(), DELETE, k_share_all, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return probe.valid() || ::GetLastError() != ERROR_SHARING_VIOLATION;
}

}  // namespace

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path) {
  // Open only for this one try: a run that finds the turn taken closes it at
  // once, so the holder's rename, which no open file lets through, is held
  // up for a moment at most, and tries again. Opened before the turn is
  // had, it is still the file the path names once the turn is ours: the
  // holder could not rename over it while it was open here.
  auto opened = open_disk_file(path, GENERIC_READ);
  if (!opened.ok()) {
    return std::move(opened).error();
  }
  auto locked = std::make_shared<LockedFile>();
  locked->file = opened.value();
  const HANDLE h = locked->file->get();
  locked->real_path = final_path_of(h, path);
  auto turn = try_turn(locked->real_path.empty() ? path : locked->real_path);
  if (!turn.ok()) {
    return std::move(turn).error();
  }
  if (!turn.value()) {
    return std::optional<FileLock>();
  }
  locked->turn = std::move(*turn.value());
  BY_HANDLE_FILE_INFORMATION info{};
  const bool have_info = ::GetFileInformationByHandle(h, &info) != 0;
  FileLock lock;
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
  return std::optional<FileLock>(std::move(lock));
}

}  // namespace khprune::win32
