# 64-bit ARM Linux (Debian arm64: Raspberry Pi 3, 4, 5 and Zero 2 W with a
# 64-bit system); needs crossbuild-essential-arm64, and qemu-user for tests.
set(CORVANEL_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
