# The .deb of a cross build for another Debian architecture, named by the
# toolchain file in CORVANEL_DEBIAN_ARCH. Included from Packaging.cmake.
#
# Its Depends line comes from dpkg-shlibdeps, as for a native package, and
# from the target's own libraries: Debian's libc6, libstdc++6 and libcrypt1
# (libxcrypt, for the clients file's hashes) for that
# architecture, installed beside the native ones (dpkg multiarch). The cross
# toolchain's copies in /usr/<triplet>/lib would not do: they belong to
# packages whose names exist on no board and which mostly carry no symbols
# files, so the line would read "libc6:arm64 (>= 2.36),
# libgcc-s1-arm64-cross (>= 3.0), libstdc++6:arm64".
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CORVANEL_DEBIAN_ARCH})

# Run by cpack before it packs. With DEB_HOST_ARCH set, dpkg-shlibdeps looks
# in the target's library folders and reads the binary with the target's
# objdump.
set(corvanelCpackScript "${CMAKE_CURRENT_BINARY_DIR}/packaging/cross-package.cmake")
file(CONFIGURE OUTPUT "${corvanelCpackScript}" @ONLY CONTENT [=[
set(ENV{DEB_HOST_ARCH} @CORVANEL_DEBIAN_ARCH@)
foreach(library IN ITEMS libstdc++6 libcrypt1)
  execute_process(
    COMMAND dpkg-query -W [[-f=${db:Status-Status}]] ${library}:@CORVANEL_DEBIAN_ARCH@
    OUTPUT_VARIABLE status ERROR_QUIET)
  if(NOT status STREQUAL "installed")
    message(FATAL_ERROR "The package's dependencies are read from Debian's "
      "libraries for @CORVANEL_DEBIAN_ARCH@, which are not installed. As root:\n"
      "  dpkg --add-architecture @CORVANEL_DEBIAN_ARCH@ && apt-get update && "
      "apt-get install libc6:@CORVANEL_DEBIAN_ARCH@ libstdc++6:@CORVANEL_DEBIAN_ARCH@ "
      "libcrypt-dev:@CORVANEL_DEBIAN_ARCH@")
  endif()
endforeach()
]=])
set(CPACK_PROJECT_CONFIG_FILE "${corvanelCpackScript}")
