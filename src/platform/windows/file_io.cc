// What the Windows file operations share (see the header).
#include "platform/windows/file_io.h"

#include <algorithm>
#include <memory>
#include <span>

#include "platform/copy_buffer.h"

namespace khprune::win32 {
namespace {

// Locks are mandatory on Windows for the locked bytes, so the lock covers a
// byte far past the end of any real file: readers such as ssh never meet it.
constexpr DWORD k_lock_offset_high = 0x40000000;

// Splits a 64-bit offset into the two 32-bit halves that OVERLAPPED holds: 0x140000010 becomes
// Offset 0x40000010 and OffsetHigh 1. Reads and writes that pass it name their own position, so
// they don't depend on where an earlier call left the file pointer.
OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

// Two queries are needed because the change time comes only with FILE_BASIC_INFO, while the
// volume, index and size come with the other structure. If either fails there is no stamp at all,
// never a half-filled one.
std::optional<FileStamp> stamp_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandle(file, &info) ||
      !::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    return std::nullopt;
  }
  FileStamp stamp;
  stamp.volume = info.dwVolumeSerialNumber;
  // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
  stamp.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  stamp.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  stamp.modified = basic.LastWriteTime.QuadPart;
  stamp.changed = basic.ChangeTime.QuadPart;
  return stamp;
}

Result<std::shared_ptr<Handle>> open_disk_file(const std::filesystem::path& path, DWORD access) {
  auto file = std::make_shared<Handle>(::CreateFileW(
      path.c_str(), access, k_share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file->valid()) {
    return last_error();
  }
  // The type can be asked only of an open handle, so the check follows the open; on refusal the
  // shared Handle closes it again.
  if (::GetFileType(file->get()) != FILE_TYPE_DISK) {
    return os_error(ERROR_INVALID_PARAMETER);
  }
  return file;
}

Result<LockState> try_lock_range(HANDLE file, RangeLock kind) {
  OVERLAPPED at{};
  at.OffsetHigh = k_lock_offset_high;
  // Without LOCKFILE_FAIL_IMMEDIATELY the call would wait for the other holder instead of
  // reporting busy.
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY |
                      (kind == RangeLock::exclusive ? DWORD{LOCKFILE_EXCLUSIVE_LOCK} : DWORD{0});
  if (::LockFileEx(file, flags, 0, 1, 0, &at)) {
    return LockState::held;
  }
  const DWORD code = ::GetLastError();
  if (code == ERROR_LOCK_VIOLATION) {
    return LockState::busy;
  }
  if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) {
    return LockState::not_offered;
  }
  return os_error(code);
}

void unlock_range(HANDLE file) {
  OVERLAPPED at{};
  // The range must match the one try_lock_range took, the same offset and one byte, or the unlock
  // fails.
  at.OffsetHigh = k_lock_offset_high;
  (void)::UnlockFileEx(file, 0, 1, 0, &at);
}

Result<std::size_t> read_at(HANDLE file, std::uint64_t offset, char* into, std::size_t size) {
  OVERLAPPED at = at_offset(offset);
  DWORD got = 0;
  const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  // Given an explicit offset at or past the end, ReadFile can fail with ERROR_HANDLE_EOF rather
  // than succeed with no bytes; both come out as 0.
  if (!::ReadFile(file, into, chunk, &got, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) {
      return std::size_t{0};
    }
    return last_error();
  }
  return std::size_t{got};
}

ReadAt read_at_of(const std::shared_ptr<Handle>& file) {
  // The copy of the shared pointer keeps the handle open for as long as the returned function
  // lives.
  return [file](std::uint64_t offset, std::span<char> into) {
    return read_at(file->get(), offset, into.data(), into.size());
  };
}

WriteResult write_at(HANDLE file, std::uint64_t offset, std::string_view data) {
  WriteResult result;
  while (result.written < data.size()) {
    const std::size_t want = data.size() - result.written;
    // The cap keeps the length within a DWORD: 2.5 GiB goes out as 1, 1 and 0.5 GiB, each at its
    // own offset.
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
    // A success that wrote nothing would otherwise repeat this loop forever.
    if (written == 0) {
      result.status = write_zero();
      return result;
    }
    result.written += written;
  }
  return result;
}

std::function<WriteResult(std::uint64_t, std::string_view)> write_at_of(
    const std::shared_ptr<Handle>& file) {
  return [file](std::uint64_t offset, std::string_view data) {
    return write_at(file->get(), offset, data);
  };
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Result<> copy_range(HANDLE from, std::uint64_t offset, std::uint64_t length, HANDLE to,
                    std::uint64_t at) {
  const std::span<char> buffer = copy_buffer();
  for (std::uint64_t done = 0; done < length;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size()));
    auto read = read_at(from, offset + done, buffer.data(), want);
    if (!read.ok()) {
      return std::move(read).error();
    }
    const std::size_t got = read.value();
    // With 6 bytes left in the source and a length of 10, the first read gives 6 and the next 0,
    // which is an error; with UINT64_MAX the same 0 is the normal finish.
    if (got == 0) {
      return length == UINT64_MAX ? Result<>() : Result<>(copy_ended_early());
    }
    if (Result<> written = write_at(to, at + done, {buffer.data(), got}).status; !written.ok()) {
      return written;
    }
    // Advances by what was read, not what was wanted, since a read may come back short.
    done += got;
  }
  return {};
}

}  // namespace khprune::win32
