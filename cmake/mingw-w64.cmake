# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 toolchain. The POSIX thread
# model makes std::thread, std::mutex and std::condition_variable work; everything links
# statically (the C++ runtime, the thread library and the cross-built dependencies), so the
# program is one .exe without DLLs. scripts/windows passes ORVANE_WINDOWS_SYSROOT: the staging
# directory with the cross-built libraries and the header-only ones, and nothing else.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORVANE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANE_MINGW_TRIPLET}-windres)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANE_WINDOWS_SYSROOT)
set(CMAKE_FIND_ROOT_PATH ${ORVANE_WINDOWS_SYSROOT} /usr/${ORVANE_MINGW_TRIPLET})
set(CMAKE_PREFIX_PATH ${ORVANE_WINDOWS_SYSROOT})
# Libraries, headers and packages only from those roots: no Linux one can slip in.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(OPENSSL_ROOT_DIR ${ORVANE_WINDOWS_SYSROOT})
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest and the test discovery run the test programs under Wine.
find_program(ORVANE_WINE NAMES wine wine64)
if(ORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVANE_WINE})
endif()

# Release at -O2, the level the Linux build uses: at -O3, GCC 12 reports a false -Wrestrict
# inside libstdc++'s string code, which -Werror would turn into a failed build.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of Release builds")
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of Release builds")
