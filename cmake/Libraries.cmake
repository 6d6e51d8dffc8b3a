# The libraries the caster builds with, found for native and cross builds
# alike. Included from the top CMakeLists.txt.
#
# A cross build (Windows, ARM) takes a library's headers from this machine
# through a folder of the build holding only them: the host's /usr/include
# itself would put the host C library's headers before the target's.
function(corvanel_host_headers name folder)
  set(linked "${CMAKE_BINARY_DIR}/host-headers/${name}")
  file(MAKE_DIRECTORY "${linked}")
  file(CREATE_LINK "${folder}" "${linked}/${name}" SYMBOLIC)
  set(corvanelHostHeaders "${CMAKE_BINARY_DIR}/host-headers/${name}" PARENT_SCOPE)
endfunction()

# A static build (the container image, which has no C library to link to):
# every library from its archive. Debian ships archives of all but
# libsystemd, so readiness is off there.
option(CORVANEL_STATIC "Link the caster statically (Linux)" OFF)
if(CORVANEL_STATIC AND (WIN32 OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux"))
  message(FATAL_ERROR "CORVANEL_STATIC is for Linux (a Windows build links statically anyway)")
endif()

# CLI11, header-only (Debian: libcli11-dev).
add_library(corvanel_cli11 INTERFACE)
if(CMAKE_CROSSCOMPILING)
  find_path(CORVANEL_CLI11_INCLUDE_DIR CLI/CLI.hpp PATHS /usr/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT CORVANEL_CLI11_INCLUDE_DIR)
    message(FATAL_ERROR "CLI11 is missing (Debian: apt-get install libcli11-dev)")
  endif()
  corvanel_host_headers(CLI "${CORVANEL_CLI11_INCLUDE_DIR}/CLI")
  # Its headers are not ours: our warnings do not apply to them.
  target_include_directories(corvanel_cli11 SYSTEM INTERFACE "${corvanelHostHeaders}")
else()
  find_package(CLI11 CONFIG QUIET)
  if(NOT CLI11_FOUND)
    message(FATAL_ERROR "CLI11 is missing (Debian: apt-get install libcli11-dev)")
  endif()
  target_link_libraries(corvanel_cli11 INTERFACE CLI11::CLI11)
endif()

# toml++, for the config file (Debian: libtomlplusplus-dev). Used header-only
# (its headers carry the whole implementation), so a cross build needs
# nothing of it but the host's headers, and nothing links to Debian's
# shared library of it.
add_library(corvanel_tomlplusplus INTERFACE)
find_path(CORVANEL_TOMLPLUSPLUS_INCLUDE_DIR toml++/toml.h PATHS /usr/include
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT CORVANEL_TOMLPLUSPLUS_INCLUDE_DIR)
  message(FATAL_ERROR "toml++ is missing (Debian: apt-get install libtomlplusplus-dev)")
endif()
if(CMAKE_CROSSCOMPILING)
  corvanel_host_headers(toml++ "${CORVANEL_TOMLPLUSPLUS_INCLUDE_DIR}/toml++")
  target_include_directories(corvanel_tomlplusplus SYSTEM INTERFACE "${corvanelHostHeaders}")
else()
  target_include_directories(corvanel_tomlplusplus SYSTEM INTERFACE
    "${CORVANEL_TOMLPLUSPLUS_INCLUDE_DIR}")
endif()
target_compile_definitions(corvanel_tomlplusplus INTERFACE
  TOML_HEADER_ONLY=1 TOML_EXCEPTIONS=0)

# libsystemd, for readiness and status under systemd (Debian:
# libsystemd-dev, for a cross build libsystemd-dev:arm64 and so on). AUTO
# uses it where found; ON (the Debian package presets, whose unit says
# Type=notify and would otherwise wait for a readiness that never comes)
# insists on it; OFF does without.
set(CORVANEL_SYSTEMD AUTO CACHE STRING "Tell systemd of readiness and status: AUTO, ON or OFF")
set_property(CACHE CORVANEL_SYSTEMD PROPERTY STRINGS AUTO ON OFF)
unset(CORVANEL_SYSTEMD_LIBRARY)
if(CORVANEL_STATIC AND CORVANEL_SYSTEMD STREQUAL "ON")
  message(FATAL_ERROR "CORVANEL_SYSTEMD=ON needs libsystemd, which Debian ships "
    "shared only: a static build takes CORVANEL_SYSTEMD=OFF")
endif()
if(NOT WIN32 AND NOT CORVANEL_STATIC AND NOT CORVANEL_SYSTEMD STREQUAL "OFF")
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(CORVANEL_LIBSYSTEMD QUIET libsystemd)
  endif()
  if(CORVANEL_LIBSYSTEMD_FOUND)
    # By its full path: a cross build's find_library would look for it
    # under the toolchain's root, and the target's libraries are not there.
    find_library(CORVANEL_SYSTEMD_LIBRARY systemd
                 PATHS ${CORVANEL_LIBSYSTEMD_LIBRARY_DIRS}
                 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  endif()
  if(CORVANEL_SYSTEMD_LIBRARY)
    add_library(corvanel_systemd INTERFACE)
    target_link_libraries(corvanel_systemd INTERFACE "${CORVANEL_SYSTEMD_LIBRARY}")
    if(CMAKE_CROSSCOMPILING)
      find_path(CORVANEL_SYSTEMD_INCLUDE_DIR systemd/sd-daemon.h PATHS /usr/include
                NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
      corvanel_host_headers(systemd "${CORVANEL_SYSTEMD_INCLUDE_DIR}/systemd")
      target_include_directories(corvanel_systemd SYSTEM INTERFACE "${corvanelHostHeaders}")
      # What libsystemd itself links to sits beside it.
      target_link_options(corvanel_systemd INTERFACE
        "LINKER:-rpath-link,${CORVANEL_LIBSYSTEMD_LIBRARY_DIRS}")
    else()
      target_include_directories(corvanel_systemd SYSTEM INTERFACE ${CORVANEL_LIBSYSTEMD_INCLUDE_DIRS})
    endif()
    message(STATUS "systemd readiness: ${CORVANEL_SYSTEMD_LIBRARY}")
  elseif(CORVANEL_SYSTEMD STREQUAL "ON")
    message(FATAL_ERROR "libsystemd is missing (Debian: apt-get install "
      "libsystemd-dev pkg-config, for a cross build libsystemd-dev:ARCH); "
      "-DCORVANEL_SYSTEMD=OFF builds without readiness")
  else()
    message(STATUS "systemd readiness: none (libsystemd not found)")
  endif()
endif()

# OpenSSL 3, for the TLS listeners (Debian: libssl-dev, for a cross build
# libssl-dev:arm64 or libssl-dev:armhf beside the native one). Not for
# Windows, where Debian has none: the TLS settings are refused there.
if(NOT WIN32)
  add_library(corvanel_openssl INTERFACE)
  if(CMAKE_CROSSCOMPILING)
    # The target's own libraries, and its configuration header, from its
    # multiarch folders; the rest of the headers are the same for every
    # architecture.
    find_library(CORVANEL_SSL_LIBRARY ssl PATHS /usr/lib/${CORVANEL_TARGET_TRIPLET}
                 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    find_library(CORVANEL_CRYPTO_LIBRARY crypto PATHS /usr/lib/${CORVANEL_TARGET_TRIPLET}
                 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    set(corvanelSslConfig /usr/include/${CORVANEL_TARGET_TRIPLET}/openssl/configuration.h)
    if(NOT CORVANEL_SSL_LIBRARY OR NOT CORVANEL_CRYPTO_LIBRARY OR NOT EXISTS "${corvanelSslConfig}")
      message(FATAL_ERROR "OpenSSL for ${CORVANEL_TARGET_TRIPLET} is missing "
        "(Debian: apt-get install libssl-dev:ARCH)")
    endif()
    # One folder of links: the common headers, and the target's own
    # configuration headers in their place among them.
    set(linked "${CMAKE_BINARY_DIR}/host-headers/openssl/openssl")
    file(MAKE_DIRECTORY "${linked}")
    file(GLOB corvanelSslHeaders /usr/include/openssl/*.h
         /usr/include/${CORVANEL_TARGET_TRIPLET}/openssl/*.h)
    foreach(header ${corvanelSslHeaders})
      get_filename_component(name "${header}" NAME)
      file(CREATE_LINK "${header}" "${linked}/${name}" SYMBOLIC)
    endforeach()
    target_include_directories(corvanel_openssl SYSTEM INTERFACE
      "${CMAKE_BINARY_DIR}/host-headers/openssl")
    target_link_libraries(corvanel_openssl INTERFACE
      "${CORVANEL_SSL_LIBRARY}" "${CORVANEL_CRYPTO_LIBRARY}")
  else()
    if(CORVANEL_STATIC)
      set(OPENSSL_USE_STATIC_LIBS TRUE)
    endif()
    find_package(OpenSSL 3 QUIET)
    if(NOT OPENSSL_FOUND)
      message(FATAL_ERROR "OpenSSL 3 is missing (Debian: apt-get install libssl-dev)")
    endif()
    target_link_libraries(corvanel_openssl INTERFACE OpenSSL::SSL OpenSSL::Crypto)
  endif()
endif()

# liburing, for the fan-out's sends in one system call per few hundred
# rovers (Debian: liburing-dev, for a cross build liburing-dev:arm64 or
# liburing-dev:armhf beside the native one). Linux only. AUTO uses it where
# found, ON insists on it, OFF sends one by one (as other systems do); the
# caster also sends one by one where the running kernel refuses io_uring.
set(CORVANEL_IO_URING AUTO CACHE STRING "Fan-out sends through io_uring: AUTO, ON or OFF")
set_property(CACHE CORVANEL_IO_URING PROPERTY STRINGS AUTO ON OFF)
set(corvanelHaveIoUring FALSE)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CORVANEL_IO_URING STREQUAL "OFF")
  if(CMAKE_CROSSCOMPILING)
    find_library(CORVANEL_URING_LIBRARY uring PATHS /usr/lib/${CORVANEL_TARGET_TRIPLET}
                 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  elseif(CORVANEL_STATIC)
    # By the archive's name: find_library prefers the shared library, which
    # a static link cannot take.
    find_library(CORVANEL_URING_LIBRARY liburing.a)
  else()
    find_library(CORVANEL_URING_LIBRARY uring)
  endif()
  find_path(CORVANEL_URING_INCLUDE_DIR liburing.h PATHS /usr/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(CORVANEL_URING_LIBRARY AND CORVANEL_URING_INCLUDE_DIR)
    add_library(corvanel_uring INTERFACE)
    target_link_libraries(corvanel_uring INTERFACE "${CORVANEL_URING_LIBRARY}")
    if(CMAKE_CROSSCOMPILING)
      # The same headers for every architecture, without the rest of the
      # host's /usr/include.
      set(linked "${CMAKE_BINARY_DIR}/host-headers/uring")
      file(MAKE_DIRECTORY "${linked}")
      file(CREATE_LINK "${CORVANEL_URING_INCLUDE_DIR}/liburing.h" "${linked}/liburing.h" SYMBOLIC)
      file(CREATE_LINK "${CORVANEL_URING_INCLUDE_DIR}/liburing" "${linked}/liburing" SYMBOLIC)
      target_include_directories(corvanel_uring SYSTEM INTERFACE "${linked}")
    else()
      target_include_directories(corvanel_uring SYSTEM INTERFACE "${CORVANEL_URING_INCLUDE_DIR}")
    endif()
    set(corvanelHaveIoUring TRUE)
    message(STATUS "fan-out sends: io_uring (${CORVANEL_URING_LIBRARY})")
  elseif(CORVANEL_IO_URING STREQUAL "ON")
    message(FATAL_ERROR "liburing is missing (Debian: apt-get install liburing-dev, "
      "for a cross build liburing-dev:ARCH); -DCORVANEL_IO_URING=OFF sends one by one")
  else()
    message(STATUS "fan-out sends: one by one (liburing not found)")
  endif()
endif()
