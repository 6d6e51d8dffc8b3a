# The manual page corvanel(8), written once in scdoc's markup
# (docs/corvanel.8.scd) and built here, compressed as Debian installs
# manual pages. Included from Packaging.cmake on Linux only: the Windows zip
# carries README.md instead.
#
# Without scdoc the caster still builds, with the page left out; a build
# that packages it (CORVANEL_REQUIRE_MAN_PAGE, set by the deb presets) stops
# instead, since lintian and operators expect the page.
option(CORVANEL_REQUIRE_MAN_PAGE "Fail the configure step when scdoc is missing" OFF)
find_program(CORVANEL_SCDOC scdoc)
if(NOT CORVANEL_SCDOC)
  if(CORVANEL_REQUIRE_MAN_PAGE)
    message(FATAL_ERROR "scdoc is missing, and this build packages the "
      "manual page it makes (Debian: apt-get install scdoc)")
  endif()
  message(STATUS "scdoc not found: the manual page corvanel(8) is not built "
    "(Debian: apt-get install scdoc)")
  return()
endif()

# The version goes into the page's footer.
set(corvanelManSource "${PROJECT_SOURCE_DIR}/docs/corvanel.8.scd")
set(corvanelManConfigured "${CMAKE_CURRENT_BINARY_DIR}/packaging/corvanel.8.scd")
set(corvanelMan "${CMAKE_CURRENT_BINARY_DIR}/packaging/corvanel.8")
configure_file("${corvanelManSource}" "${corvanelManConfigured}" @ONLY)
# scdoc reads standard input and writes standard output; the page appears
# only once it is whole, so a failed run leaves nothing to install. gzip's
# -n leaves out the name and time, so the package's bytes depend on the
# source only.
add_custom_command(OUTPUT "${corvanelMan}" "${corvanelMan}.gz"
  COMMAND sh -c "\"$1\" < \"$2\" > \"$3.tmp\" && gzip -9n -c \"$3.tmp\" > \"$3.gz\" && mv \"$3.tmp\" \"$3\""
    sh "${CORVANEL_SCDOC}" "${corvanelManConfigured}" "${corvanelMan}"
  DEPENDS "${corvanelManConfigured}"
  COMMENT "Manual page corvanel(8)"
  VERBATIM)
add_custom_target(corvanel_man ALL DEPENDS "${corvanelMan}" "${corvanelMan}.gz")
# Made with the caster itself, so a build of the caster alone (the quick
# start's preset) has its page too.
add_dependencies(corvanel corvanel_man)
install(FILES "${corvanelMan}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man8")

if(BUILD_TESTING AND NOT CMAKE_CROSSCOMPILING)
  # As lintian and man(1) read it: rendered without a troff warning, with
  # every setting the caster prints in --print-config at its default.
  add_test(NAME man_page_renders
    COMMAND "${PROJECT_SOURCE_DIR}/packaging/check-man.sh"
      "${corvanelMan}.gz" $<TARGET_FILE:corvanel>)
endif()
