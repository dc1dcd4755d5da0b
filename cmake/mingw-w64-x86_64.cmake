# Cross build for Windows x86-64 with mingw-w64. The -posix compiler is used
# because the -win32 GCC 12 here has no std::mutex (GoogleTest needs it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests of this build run under Wine, with the address space laid out the
# same each time: Wine maps a page of its own at a fixed address when a
# process starts, and a random layout now and then has that address taken,
# which ends the process with status 1 before the test has run.
set(CMAKE_CROSSCOMPILING_EMULATOR setarch x86_64 --addr-no-randomize wine)
