// Holds a file open as another program may, so that a rename cannot
// replace it for a while:
//   hold_open FILE [--share-delete | --scan] [--for MS]
// opens FILE for reading and writing without sharing delete (as a C
// runtime's fopen opens it), or with every sharing (as a reader that lets
// others delete and rename), prints "held" once it is open, and keeps it
// open until its standard input ends, or for MS milliseconds. With --scan
// it opens the file as a run's scan does and holds the scan's shared lock,
// taken by the program's own code.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "platform/windows/file_io.h"

int wmain(int argc, wchar_t** argv) {
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  long hold_ms = -1;
  bool scan = false;
  bool usable = argc >= 2;
  for (int i = 2; usable && i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--share-delete") == 0) {
      share |= FILE_SHARE_DELETE;
      access = GENERIC_READ;
    } else if (std::wcscmp(argv[i], L"--scan") == 0) {
      share |= FILE_SHARE_DELETE;
      access = GENERIC_READ;
      scan = true;
    } else if (std::wcscmp(argv[i], L"--for") == 0 && i + 1 < argc) {
      hold_ms = std::wcstol(argv[++i], nullptr, 10);
    } else {
      usable = false;
    }
  }
  if (!usable) {
    std::fputs("usage: hold_open FILE [--share-delete | --scan] [--for MS]\n", stderr);
    return 2;
  }
  const HANDLE file =
      ::CreateFileW(argv[1], access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open: error %lu\n", ::GetLastError());
    return 1;
  }
  if (scan) {
    const khprune::Result<khprune::LockState> locked =
        khprune::win32::try_lock_range(file, khprune::win32::RangeLock::shared);
    if (!locked.ok() || locked.value() != khprune::LockState::held) {
      std::fputs("the scan's lock was not had\n", stderr);
      return 1;
    }
  }
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  if (hold_ms >= 0) {
    ::Sleep(static_cast<DWORD>(hold_ms));
  } else {
    char buffer[256];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
           got > 0) {
    }
  }
  ::CloseHandle(file);
  return 0;
}
