// Another program on Windows: found in PATH's absolute folders and started
// by its full path (CreateProcessW would look in the current folder first
// for a bare name), its output read through pipes by a thread each.
#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_parts.h"
#include "platform/windows/common.h"

namespace khprune {
namespace win32 {
namespace {

std::wstring environment_variable(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    return {};
  }
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length < size ? length : 0);
  return value;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  const std::wstring folders = environment_variable(L"PATH");
  const std::wstring file = to_wide(name) + L".exe";
  std::error_code ignored;
  const std::filesystem::path here = std::filesystem::current_path(ignored);
  std::size_t start = 0;
  for (;;) {
    const std::size_t semicolon = folders.find(L';', start);
    std::wstring folder = folders.substr(
        start, semicolon == std::wstring::npos ? std::wstring::npos : semicolon - start);
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    // Only a folder with a drive and a root (or a share): "C:tools" and
    // ".\tools" name places below wherever the run was started.
    const std::filesystem::path place(folder);
    if (!folder.empty() && place.is_absolute()) {
      const std::filesystem::path candidate = place / file;
      const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
          !std::filesystem::equivalent(place, here, ignored)) {
        return candidate;
      }
    }
    if (semicolon == std::wstring::npos) {
      return std::nullopt;
    }
    start = semicolon + 1;
  }
}

// One argument as the C runtime's parser (and CommandLineToArgvW) reads it
// back: quoted when it holds blanks or quotes, backslashes doubled only
// before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Reads one pipe to its end into `into`, up to `limit` bytes; past that it
// stops and sets `overflow`.
struct PipeReader {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  std::size_t limit = 0;
  HANDLE overflow = nullptr;
  std::string into;
  bool overflowed = false;
};

DWORD WINAPI read_pipe(void* argument) {
  auto* reader = static_cast<PipeReader*>(argument);
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(reader->pipe, buffer, sizeof buffer, &got, nullptr) || got == 0) {
      return 0;
    }
    const std::size_t room = reader->limit - reader->into.size();
    reader->into.append(buffer, std::min<std::size_t>(got, room));
    if (got > room) {
      reader->overflowed = true;
      ::SetEvent(reader->overflow);
      return 0;
    }
  }
}

Result<ProgramRun> run_program(const std::filesystem::path& program,
                               const std::vector<std::string>& args, const ProgramBounds& bounds) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
  if (!::CreatePipe(&out_read, &out_write, &inherited, 0)) {
    return last_error();
  }
  Handle out_r(out_read);
  Handle out_w(out_write);
  if (!::CreatePipe(&err_read, &err_write, &inherited, 0)) {
    return last_error();
  }
  Handle err_r(err_read);
  Handle err_w(err_write);
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  Handle nothing(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                               OPEN_EXISTING, 0, nullptr));
  if (!nothing.valid()) {
    return last_error();
  }
  Handle overflow(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!overflow.valid()) {
    return last_error();
  }

  std::wstring line;
  append_quoted(line, program.native());
  for (const std::string& arg : args) {
    line += L' ';
    append_quoted(line, to_wide(arg));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing.get();
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &started)) {
    return last_error();
  }
  Handle process(started.hProcess);
  ::CloseHandle(started.hThread);
  // Only the program holds the write ends now: their end is its end.
  out_w.close();
  err_w.close();
  nothing.close();

  PipeReader out_reader{out_read, bounds.max_output, overflow.get(), {}, false};
  PipeReader err_reader{err_read, bounds.max_output, overflow.get(), {}, false};
  Handle out_thread(::CreateThread(nullptr, 0, read_pipe, &out_reader, 0, nullptr));
  Handle err_thread(::CreateThread(nullptr, 0, read_pipe, &err_reader, 0, nullptr));
  if (!out_thread.valid() || !err_thread.valid()) {
    const IoError error = last_error();
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    for (Handle* thread : {&out_thread, &err_thread}) {
      if (thread->valid()) {
        ::WaitForSingleObject(thread->get(), INFINITE);
      }
    }
    return error;
  }

  ProgramRun run;
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(bounds.max_time.count());
  auto left = [&]() -> DWORD {
    const ULONGLONG now = ::GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
  };
  const HANDLE ended_or_flooded[] = {process.get(), overflow.get()};
  const DWORD waited = ::WaitForMultipleObjects(2, ended_or_flooded, FALSE, left());
  bool exited = waited == WAIT_OBJECT_0;
  // The rest of the output, once it has ended, within the same bound.
  const HANDLE readers[] = {out_thread.get(), err_thread.get()};
  if (exited && ::WaitForMultipleObjects(2, readers, TRUE, left()) == WAIT_TIMEOUT) {
    exited = false;
  }
  run.overflowed = out_reader.overflowed || err_reader.overflowed;
  if (!exited || run.overflowed) {
    run.timed_out = !run.overflowed;
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    // A program it started may still hold a pipe open: stop the reads.
    for (const HANDLE thread : readers) {
      if (::WaitForSingleObject(thread, 1000) == WAIT_TIMEOUT) {
        ::CancelSynchronousIo(thread);
        ::WaitForSingleObject(thread, INFINITE);
      }
    }
  } else {
    DWORD code = 0;
    if (::GetExitCodeProcess(process.get(), &code)) {
      run.status = static_cast<int>(code);
    }
  }
  run.overflowed = out_reader.overflowed || err_reader.overflowed;
  run.out = std::move(out_reader.into);
  run.err = std::move(err_reader.into);
  return run;
}

}  // namespace
}  // namespace win32

void add_program_operations(Platform& p) {
  p.find_program = win32::find_program;
  p.run_program = win32::run_program;
}

}  // namespace khprune
