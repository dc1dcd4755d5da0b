// The new file that replaces the locked one on Windows, and the locked
// file opened again for a rewrite in place.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <aclapi.h>

#include <filesystem>
#include <memory>

#include "platform/windows/file_io.h"
#include "platform/windows/locked_file.h"
#include "platform/temporary_names.h"

namespace khprune::win32 {
namespace {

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

}  // namespace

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
  rewrite.try_exclusive_lock = [file, h] { return try_lock_range(h, RangeLock::exclusive); };
  rewrite.stamp = [file, h] { return stamp_of(h); };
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

}  // namespace khprune::win32
