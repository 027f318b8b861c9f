# 32-bit ARM (hard float), the camera's own architecture, with Debian's
# cross compilers (g++-arm-linux-gnueabihf); tests run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CROSS_TRIPLE arm-linux-gnueabihf)
set(CROSS_QEMU_NAME qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

# A 32-bit time_t ends in January 2038 and the daily reboot check reads the
# clock; 64-bit time_t needs 64-bit file offsets with glibc. -Wno-psabi quiets
# GCC's notes on an argument-passing change of GCC 7.1: everything here is
# built by the one compiler.
set(CMAKE_C_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64 -Wno-psabi")
