# Cross build of the 32-bit Windows console program and client library with Debian's i686
# MinGW-w64 toolchain (packages g++-mingw-w64-i686). Used by `make win32`:
#   cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(WEBLOGON_MINGW_TRIPLET i686-w64-mingw32 CACHE STRING "Target triplet of the MinGW-w64 tools")
set(CMAKE_C_COMPILER ${WEBLOGON_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${WEBLOGON_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${WEBLOGON_MINGW_TRIPLET}-windres)

# Libraries and headers come from the toolchain's sysroot only; programs run on the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${WEBLOGON_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
