# Cross-compiles for a Debian architecture with Debian's cross compilers
# (package crossbuild-essential-<arch>). Not used on its own: a toolchain file
# per architecture (aarch64-linux-gnu.cmake, arm-linux-gnueabihf.cmake) sets
# CORVANEL_DEBIAN_ARCH and includes this file.
#
# Tests and other target programs run under qemu-user, named explicitly with
# the cross toolchain's libraries (-L), so nothing depends on binfmt_misc
# being set up on the build machine.
if(CORVANEL_DEBIAN_ARCH STREQUAL "arm64")
  set(corvanelTriplet aarch64-linux-gnu)
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(corvanelQemu qemu-aarch64)
elseif(CORVANEL_DEBIAN_ARCH STREQUAL "armhf")
  # Debian's armhf: ARMv7-A with VFPv3-D16, the hard-float ABI, Thumb-2.
  set(corvanelTriplet arm-linux-gnueabihf)
  set(CMAKE_SYSTEM_PROCESSOR armv7l)
  set(corvanelQemu qemu-arm)
else()
  message(FATAL_ERROR "debian-cross.cmake: no toolchain for Debian "
    "architecture '${CORVANEL_DEBIAN_ARCH}' (arm64 or armhf)")
endif()

# Where the target's multiarch libraries and headers are (OpenSSL's).
set(CORVANEL_TARGET_TRIPLET ${corvanelTriplet})

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${corvanelTriplet}-gcc)
set(CMAKE_CXX_COMPILER ${corvanelTriplet}-g++)

# The cross toolchain's own root: its C library, libstdc++ and headers.
set(CORVANEL_TARGET_ROOT /usr/${corvanelTriplet})
set(CMAKE_FIND_ROOT_PATH ${CORVANEL_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files (multiarch -dev packages such as
# libsystemd-dev:arm64), not this machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${corvanelTriplet}/pkgconfig:/usr/share/pkgconfig")

# A missing qemu only matters once something runs: the packages build
# without it. -L makes qemu look for the dynamic loader and libraries under
# the toolchain's root first. The loader still reads this machine's
# /etc/ld.so.cache, which lists the target's own libraries in
# /lib/<triplet> once they are installed through multiarch (packaging needs
# them); a loader from one glibc build with the C library of another hangs
# or crashes in the first pthread_create. LD_LIBRARY_PATH, set for the
# emulated program only, comes before that cache.
find_program(CORVANEL_QEMU ${corvanelQemu})
if(CORVANEL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVANEL_QEMU} -L ${CORVANEL_TARGET_ROOT}
      -E LD_LIBRARY_PATH=${CORVANEL_TARGET_ROOT}/lib)
endif()
