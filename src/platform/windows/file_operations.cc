// Files on Windows: reading under a shared range lock, the backup copy,
// scratch files and the profile folder. The lock on known_hosts and the new
// file that replaces it have files of their own.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>
#include <objbase.h>

#include <string>

#include "platform/platform.h"
#include "platform/platform_parts.h"
#include "platform/windows/common.h"
#include "platform/windows/file_io.h"
#include "platform/windows/locked_file.h"
#include "platform/temporary_names.h"

namespace khprune {

namespace win32 {
namespace {

// A file open for reading, and the shared range lock once it is had,
// which is let go before the handle closes.
struct ReadHandle {
  explicit ReadHandle(HANDLE h) : file(std::make_shared<Handle>(h)) {}
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;
  ~ReadHandle() {
    if (locked) {
      unlock_range(file->get());
    }
  }

  std::shared_ptr<Handle> file;
  bool locked = false;
};

Result<ReadableFile> open_for_reading(const std::filesystem::path& path) {
  auto held =
      std::make_shared<ReadHandle>(::CreateFileW(path.c_str(), GENERIC_READ, k_share_all, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held->file->valid()) {
    return last_error();
  }
  ReadableFile readable;
  readable.read_at = [held, read = read_at_of(held->file)](
                         std::uint64_t offset, std::span<char> into) { return read(offset, into); };
  // (A folder opens only with backup semantics, which are not asked for, and
  // NUL is a character device like any other.)
  if (::GetFileType(held->file->get()) != FILE_TYPE_DISK) {
    readable.kind = FileKind::other;
    readable.stamp = [] { return std::optional<FileStamp>(); };
    readable.try_shared_lock = [] { return Result<LockState>(LockState::not_offered); };
    return readable;
  }
  // A file whose stamp cannot be had is still read; only its rewrite is refused.
  readable.stamp = [held] { return stamp_of(held->file->get()); };
  // A shared lock while the file is read: another run's rewrite is never
  // seen half-done.
  readable.try_shared_lock = [held]() -> Result<LockState> {
    Result<LockState> state = try_lock_range(held->file->get(), RangeLock::shared);
    if (state.ok() && state.value() == LockState::held) {
      held->locked = true;
    }
    return state;
  };
  return readable;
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
  p.try_lock_file = win32::try_lock_file;
  p.open_scratch_file = win32::open_scratch_file;
  p.temporary_folder = win32::temporary_folder;
  p.display_path = [](const std::filesystem::path& path) { return win32::to_utf8(path.native()); };
  p.path_from_text = [](const std::string& text) {
    return std::filesystem::path(win32::to_wide(text));
  };
}

}  // namespace khprune
