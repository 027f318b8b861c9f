# 64-bit ARM with Debian's cross compilers (g++-aarch64-linux-gnu); tests run
# under qemu-aarch64. time_t and file offsets are 64-bit already.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CROSS_TRIPLE aarch64-linux-gnu)
set(CROSS_QEMU_NAME qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
