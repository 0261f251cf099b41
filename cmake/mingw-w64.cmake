# Cross build for Windows with Debian's mingw-w64: 64-bit (x86_64) by default, which is what the
# tests can run under Wine here; BREVANTA_WINDOWS_ARCH=i686 gives the 32-bit program for 32-bit
# Windows. Both read the game's registry keys through the 32-bit view, as the game's own
# installer wrote them.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT BREVANTA_WINDOWS_ARCH)
  set(BREVANTA_WINDOWS_ARCH x86_64)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${BREVANTA_WINDOWS_ARCH})
set(triple ${BREVANTA_WINDOWS_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BREVANTA_WINDOWS_ARCH)
# The downloaded programs carry no symbol tables (about half their size).
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
# Hardening for programs a player runs as administrator: stack canaries, the checked forms of
# the C library's copying functions, and terminal-server awareness (no compatibility shims on a
# Remote Desktop server). ASLR (with high entropy on 64-bit) and DEP are the linker's defaults.
set(CMAKE_C_FLAGS_INIT "-fstack-protector-strong -D_FORTIFY_SOURCE=2")
set(CMAKE_CXX_FLAGS_INIT "-fstack-protector-strong -D_FORTIFY_SOURCE=2")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -fstack-protector-strong -Wl,--tsaware,--dynamicbase,--nxcompat")
