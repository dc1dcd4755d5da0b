// Starts a program with a wide command line that may hold any UTF-16 units,
// unpaired surrogates included, which no narrow command line can carry:
//   wide_launcher [--raw-console] PROGRAM ARG...
// where \uXXXX in an ARG is that code unit. --raw-console first turns line
// input off on the console, as a program that ran before may leave it.
// Standard streams are passed on; the exit status is the program's. A
// console whose input mode the program did not put back is said on
// standard error.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring unescaped(const wchar_t* arg) {
  std::wstring out;
  for (const wchar_t* p = arg; *p != 0; ++p) {
    if (p[0] == L'\\' && p[1] == L'u' && std::wcslen(p) >= 6) {
      out.push_back(
          static_cast<wchar_t>(std::wcstoul(std::wstring(p + 2, 4).c_str(), nullptr, 16)));
      p += 5;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

// Quoted as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  int first = 1;
  if (args != nullptr && count > 1 && std::wcscmp(args[1], L"--raw-console") == 0) {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!::GetConsoleMode(in, &mode) ||
        !::SetConsoleMode(in, mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT))) {
      std::fputs("wide_launcher: no console to set\n", stderr);
      return 2;
    }
    first = 2;
  }
  if (args == nullptr || count < first + 1) {
    std::fputs("usage: wide_launcher [--raw-console] PROGRAM ARG...\n", stderr);
    return 2;
  }
  std::wstring command = quoted(args[first]);
  for (int i = first + 1; i < count; ++i) {
    command += L" " + quoted(unescaped(args[i]));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode_before = 0;
  const bool console = ::GetConsoleMode(in, &mode_before) != 0;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(args[first], command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    std::fprintf(stderr, "wide_launcher: CreateProcessW failed with %lu\n", ::GetLastError());
    return 2;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  DWORD mode_after = 0;
  if (console && ::GetConsoleMode(in, &mode_after) && mode_after != mode_before) {
    std::fprintf(stderr, "wide_launcher: the console's input mode was 0x%lx, and 0x%lx after\n",
                 mode_before, mode_after);
  }
  return static_cast<int>(status);
}
