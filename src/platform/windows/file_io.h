// What the Windows file operations share: opening files on a disk, their
// stamps, the range lock, and reads, writes and copies at an offset.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/platform.h"
#include "platform/windows/common.h"

namespace khprune::win32 {

constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::optional<FileStamp> stamp_of(HANDLE file);

// Opens an existing file; only files on a disk are taken (never a pipe or a
// device), so nothing waits on a writer.
Result<std::shared_ptr<Handle>> open_disk_file(const std::filesystem::path& path, DWORD access);

// One try of a lock, shared or exclusive, on the range that stands for the
// whole file; busy while another handle holds one that excludes it. A file
// system that offers no byte-range locks (some network shares) says so with
// ERROR_NOT_SUPPORTED or ERROR_INVALID_FUNCTION.
enum class RangeLock { shared, exclusive };
Result<LockState> try_lock_range(HANDLE file, RangeLock kind);

// A failed unlock needs no answer: it runs when the file's record goes,
// which closes the handle too, and closing it releases its locks.
void unlock_range(HANDLE file);

// Reads up to `size` bytes at `offset`; 0 at the end of the file.
Result<std::size_t> read_at(HANDLE file, std::uint64_t offset, char* into, std::size_t size);

ReadAt read_at_of(const std::shared_ptr<Handle>& file);

// Writes all of `data` at `offset`; the bytes that went in, and the error.
WriteResult write_at(HANDLE file, std::uint64_t offset, std::string_view data);

// Writes through the shared handle, which it keeps open.
std::function<WriteResult(std::uint64_t, std::string_view)> write_at_of(
    const std::shared_ptr<Handle>& file);

// Copies `length` bytes (UINT64_MAX: all up to its end) of `from` at
// `offset` to `to` at `at`.
// (Where, how much, then where to: the order of the seam's copy_range.)
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Result<> copy_range(HANDLE from, std::uint64_t offset, std::uint64_t length, HANDLE to,
                    std::uint64_t at);

}  // namespace khprune::win32
