# 32-bit ARM (hard float), the camera's own architecture, with Debian's
# cross compilers (g++-arm-linux-gnueabihf). Programs built here run on the
# PC under qemu-user (qemu-arm), so ctest can run the unit tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CROSS_TRIPLE arm-linux-gnueabihf)
set(CROSS_SYSROOT /usr/${CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLE}-g++)

# A 32-bit time_t ends in January 2038 and the daily reboot check reads the
# clock; 64-bit time_t needs 64-bit file offsets with glibc. -Wno-psabi quiets
# GCC's notes on an argument-passing change of GCC 7.1: everything here is
# built by the one compiler.
set(CMAKE_C_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64 -Wno-psabi")

find_program(CROSS_QEMU qemu-arm)
if(CROSS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CROSS_QEMU} -L ${CROSS_SYSROOT})
endif()

set(CMAKE_FIND_ROOT_PATH ${CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
