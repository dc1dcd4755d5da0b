// The turn on a file: a named mutex of its real path.
#include "platform/platform_win32_turn.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/lock_wait.h"
#include "platform/platform_win32_common.h"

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

}  // namespace khprune::win32
