# Install rules and packages: on Linux the caster with its systemd unit and
# credentials file, packed as a .deb; on Windows a .zip to unpack anywhere.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME corvanel)
set(CPACK_PACKAGE_VENDOR "The Corvanel developers")
set(CPACK_PACKAGE_CONTACT "Corvanel developers <corvanel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "NTRIP caster for GNSS base stations and their rovers")
set(CPACK_PACKAGE_DESCRIPTION
  "Corvanel relays a GNSS correction source (an NTRIP server such as a base
station, on TCP port 1102) to rovers (NTRIP clients, on TCP port 1103),
NTRIP 1.0 and 2.0. It checks the source's password and each rover's
credentials, then relays the source's bytes to the rovers unchanged; by
default it serves one rover, and more with max_clients. A status page,
rover accounts in an htpasswd file and a log for journald are there when
asked for.

The package installs a systemd unit, corvanel.service, that is not enabled:
put the credentials in /etc/corvanel/corvanel.env (settings, if any, in
/etc/corvanel/corvanel.conf), then enable it.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # Unpacked into one folder and started from there, so everything sits
  # side by side.
  if(MINGW)
    # The zip has to run on a PC that has no MinGW runtime DLLs.
    target_link_options(corvanel PRIVATE -static)
  elseif(MSVC)
    # Likewise without the Visual C++ runtime installed: ship its DLLs.
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
    include(InstallRequiredSystemLibraries)
  endif()
  install(TARGETS corvanel RUNTIME DESTINATION .)
  install(FILES README.md packaging/windows/run.cmd packaging/windows/README-Windows.txt
    packaging/windows/corvanel.conf packaging/windows/clients.txt
    packaging/windows/sources.txt DESTINATION .)
  # With the ending, a double-click opens it in Notepad.
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  set(CPACK_GENERATOR ZIP)
else()
  install(TARGETS corvanel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  include(${CMAKE_CURRENT_LIST_DIR}/ManPage.cmake)

  # Debian compresses documentation over a few kilobytes, and a package's
  # own changelog always: gzip -9n, so the bytes depend on the source only.
  set(corvanelDocs "${CMAKE_CURRENT_BINARY_DIR}/packaging/doc")
  add_custom_command(OUTPUT "${corvanelDocs}/README.md.gz" "${corvanelDocs}/changelog.Debian.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${corvanelDocs}"
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh
      "${PROJECT_SOURCE_DIR}/README.md" "${corvanelDocs}/README.md.gz"
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh
      "${PROJECT_SOURCE_DIR}/packaging/debian/changelog" "${corvanelDocs}/changelog.Debian.gz"
    DEPENDS README.md packaging/debian/changelog
    VERBATIM)
  add_custom_target(corvanel_docs ALL DEPENDS
    "${corvanelDocs}/README.md.gz" "${corvanelDocs}/changelog.Debian.gz")
  install(FILES "${corvanelDocs}/README.md.gz" "${corvanelDocs}/changelog.Debian.gz"
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Prometheus alerting rules for declared mountpoints, for the operator
  # to copy into Prometheus's rule_files.
  install(FILES packaging/linux/corvanel-alerts.yml
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  # Tags that lintian raises on purpose, each with its reason.
  install(FILES packaging/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME corvanel)

  # The license as Debian wants it: /usr/share/doc/corvanel/copyright in the
  # machine-readable format, its notice and terms taken from LICENSE so the
  # two cannot drift apart. In a paragraph's text every line starts with a
  # blank, and an empty line is written " .".
  file(READ "${PROJECT_SOURCE_DIR}/LICENSE" corvanelLicense)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/LICENSE")
  if(NOT corvanelLicense MATCHES "Copyright \\(c\\) ([0-9, -]+), ([^\n]+)")
    message(FATAL_ERROR "LICENSE has no line 'Copyright (c) YEARS, HOLDER'")
  endif()
  set(corvanelCopyrightYears "${CMAKE_MATCH_1}")
  set(corvanelCopyrightHolder "${CMAKE_MATCH_2}")
  string(FIND "${corvanelLicense}" "Redistribution and use" corvanelTermsAt)
  string(SUBSTRING "${corvanelLicense}" ${corvanelTermsAt} -1 corvanelLicenseTerms)
  string(STRIP "${corvanelLicenseTerms}" corvanelLicenseTerms)
  string(REPLACE "\n\n" "\n.\n" corvanelLicenseTerms "${corvanelLicenseTerms}")
  string(REPLACE "\n" "\n " corvanelLicenseTerms " ${corvanelLicenseTerms}")
  configure_file(packaging/debian/copyright.in
    "${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright" @ONLY)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright"
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # Debian 12 keeps packaged units in /lib/systemd/system; under any other
  # prefix the unit goes where systemd also looks (e.g.
  # /usr/local/lib/systemd/system).
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(corvanelDefaultUnitDir /lib/systemd/system)
  else()
    set(corvanelDefaultUnitDir lib/systemd/system)
  endif()
  set(CORVANEL_SYSTEMD_UNIT_DIR "${corvanelDefaultUnitDir}" CACHE STRING
    "Where corvanel.service is installed (relative paths are under the prefix)")

  # The unit names the executable and the credentials file by their full
  # paths, so it is written for the prefix configured here.
  set(CORVANEL_EXECUTABLE "${CMAKE_INSTALL_FULL_BINDIR}/corvanel")
  set(CORVANEL_ENV_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/corvanel")
  set(CORVANEL_ENV_FILE "${CORVANEL_ENV_DIR}/corvanel.env")
  set(CORVANEL_CONFIG_FILE "${CORVANEL_ENV_DIR}/corvanel.conf")
  set(CORVANEL_DOC_DIR "${CMAKE_INSTALL_FULL_DOCDIR}")
  configure_file(packaging/linux/corvanel.service.in
    "${CMAKE_CURRENT_BINARY_DIR}/packaging/corvanel.service" @ONLY)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/corvanel.service"
    DESTINATION "${CORVANEL_SYSTEMD_UNIT_DIR}")
  # Holds secrets once filled in: root only.
  install(FILES packaging/linux/corvanel.env
    DESTINATION "${CORVANEL_ENV_DIR}"
    PERMISSIONS OWNER_READ OWNER_WRITE)
  # The settings, every one at its default and commented out but the
  # service's log and status page.
  install(FILES packaging/linux/corvanel.conf DESTINATION "${CORVANEL_ENV_DIR}")

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    message(STATUS "Packaging: a .deb built here installs under "
      "${CMAKE_INSTALL_PREFIX}; the deb preset builds one for /usr")
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The caster's own version, then the packaging's revision: the package is
  # built from the upstream tree, and its changes are in changelog.Debian.gz.
  # A new caster version starts again at 1.
  file(STRINGS packaging/debian/changelog corvanelChangelogTop LIMIT_COUNT 1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/packaging/debian/changelog")
  if(NOT corvanelChangelogTop MATCHES "^corvanel \\(${PROJECT_VERSION}-([0-9]+)\\) ")
    message(FATAL_ERROR "packaging/debian/changelog must start with an entry "
      "for corvanel (${PROJECT_VERSION}-N), the version being built")
  endif()
  set(CPACK_DEBIAN_PACKAGE_RELEASE "${CMAKE_MATCH_1}")
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  # Depends comes from the libraries the binary links: libc6, libstdc++6,
  # libgcc-s1 and libcrypt1 (libxcrypt, the clients file's hashes).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # postinst makes the service's system user with adduser.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
  if(CORVANEL_DEBIAN_ARCH)
    # Set by the toolchain files of a cross build for another Debian
    # architecture.
    include(${CMAKE_CURRENT_LIST_DIR}/CrossPackaging.cmake)
  endif()
  # An operator's credentials and settings survive upgrades and are kept on
  # removal.
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/packaging/conffiles"
    "${CORVANEL_CONFIG_FILE}\n${CORVANEL_ENV_FILE}\n")
  # The scripts reload systemd and stop the caster on removal; none of them
  # enables the unit.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_CURRENT_BINARY_DIR}/packaging/conffiles"
    "${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/postinst"
    "${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/prerm"
    "${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/postrm")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
