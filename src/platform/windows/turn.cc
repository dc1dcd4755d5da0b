// The turn on a file: a named mutex of its real path.
#include "platform/windows/turn.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/windows/common.h"

namespace khprune::win32 {
namespace {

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

}  // namespace

Result<std::optional<std::shared_ptr<void>>> try_turn(const std::filesystem::path& real_path) {
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, turn_name(real_path).c_str());
  if (mutex == nullptr) {
    return last_error();
  }
  const DWORD waited = ::WaitForSingleObject(mutex, 0);
  if (waited == WAIT_TIMEOUT) {
    ::CloseHandle(mutex);
    return std::optional<std::shared_ptr<void>>();
  }
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    IoError failed = last_error();
    ::CloseHandle(mutex);
    return failed;
  }
  return std::optional<std::shared_ptr<void>>(std::shared_ptr<void>(mutex, [](void* held) {
    (void)::ReleaseMutex(held);  // held by this thread: cannot fail
    ::CloseHandle(held);
  }));
}

}  // namespace khprune::win32
