// Reads, and first sets if asked, a file's attributes, as Windows keeps them:
//   file_attributes FILE [HEX]
// prints the attributes in hex ("0x22": hidden and archive).
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: file_attributes FILE [HEX]\n", stderr);
    return 2;
  }
  if (argc == 3 && !::SetFileAttributesW(argv[1], std::wcstoul(argv[2], nullptr, 16))) {
    std::fprintf(stderr, "cannot set: error %lu\n", ::GetLastError());
    return 1;
  }
  const DWORD attributes = ::GetFileAttributesW(argv[1]);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "cannot read: error %lu\n", ::GetLastError());
    return 1;
  }
  std::printf("0x%lx\n", attributes);
  return 0;
}
