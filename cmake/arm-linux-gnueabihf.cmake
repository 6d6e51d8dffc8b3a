# 32-bit ARM Linux (Debian armhf, ARMv7 or later: Raspberry Pi 2 and later
# with a 32-bit system); needs crossbuild-essential-armhf, and qemu-user for
# tests.
set(CORVANEL_DEBIAN_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
