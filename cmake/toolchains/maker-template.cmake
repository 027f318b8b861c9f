# The camera maker's own toolchain: a template. Copy it, set the values
# below to the maker's SDK (or give them on the command line), and configure
# the release build with it in place of Debian's:
#
#     cmake --preset board-armhf -B build/camera \
#         -DCMAKE_TOOLCHAIN_FILE=/path/to/camera-toolchain.cmake
#     cmake --build build/camera -j
#     python3 scripts/check-release.py build/camera
#
# README.md ("Building for the board") says when to turn MAKER_TIME64 off.

# The compilers' path and name prefix: <prefix>gcc and <prefix>g++.
set(MAKER_TOOLCHAIN_PREFIX "/opt/maker-sdk/bin/arm-linux-gnueabihf-" CACHE STRING
  "The maker's compilers, path and prefix: <prefix>gcc, <prefix>g++")
# The camera's root as the SDK holds it: its C library and headers. Empty for
# a compiler that knows its own sysroot (as Debian's cross compilers do).
set(MAKER_SYSROOT "/opt/maker-sdk/sysroot" CACHE PATH "The maker's sysroot (empty: the compiler's own)")
# The directory holding libqv_interface_core and libqv_interface_base.
set(MAKER_PLATFORM_LIBRARY "/opt/maker-sdk/sysroot/usr/lib" CACHE PATH
  "The directory of the maker's platform libraries")
# ON when the camera's C library is glibc 2.34 or newer: a 64-bit time_t on
# 32-bit ARM. OFF for an older one, which has none: the daily reboot check
# then stops working in January 2038.
set(MAKER_TIME64 ON CACHE BOOL "The camera's C library has a 64-bit time_t (glibc 2.34 or newer)")

# try_compile projects read this file again, without the cache.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MAKER_TOOLCHAIN_PREFIX MAKER_SYSROOT MAKER_TIME64)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER ${MAKER_TOOLCHAIN_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${MAKER_TOOLCHAIN_PREFIX}g++)
if(MAKER_SYSROOT)
  set(CMAKE_SYSROOT ${MAKER_SYSROOT})
  set(CMAKE_FIND_ROOT_PATH ${MAKER_SYSROOT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(PLATFORM_LIBRARY "${MAKER_PLATFORM_LIBRARY}" CACHE STRING "The maker's platform library")

# -Wno-psabi quiets GCC's notes on an ARM argument-passing change of GCC 7.1:
# everything here is built by the one compiler.
if(MAKER_TIME64)
  set(CMAKE_C_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
  set(CMAKE_CXX_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64 -Wno-psabi")
else()
  set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
  set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -Wno-psabi")
  set(ALLOW_32BIT_TIME_T ON CACHE BOOL "The camera's C library has no 64-bit time_t")
endif()
