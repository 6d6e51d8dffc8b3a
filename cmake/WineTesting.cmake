# Testing a Windows build made on Linux: GoogleTest built for the target from
# Debian's sources, the Windows test executables run under wine, and the
# end-to-end suite (a Linux program) built natively to drive corvanel.exe.
# Included from tests/CMakeLists.txt when cross-compiling for Windows.

set(CORVANEL_GTEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest sources to build for the target (Debian: libgtest-dev)")
if(NOT EXISTS ${CORVANEL_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources are missing from "
    "${CORVANEL_GTEST_SOURCE}, and the Windows tests are built from them "
    "(Debian: apt-get install libgtest-dev). To build only the caster, "
    "configure with -DBUILD_TESTING=OFF.")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${CORVANEL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest
                 EXCLUDE_FROM_ALL)

# One wine prefix per build folder, and no wine chatter in test output.
find_program(CORVANEL_WINE wine REQUIRED)
find_program(CORVANEL_WINESERVER wineserver REQUIRED)
set(wineEnvironment WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all)
set(CMAKE_CROSSCOMPILING_EMULATOR env ${wineEnvironment} ${CORVANEL_WINE})

# A wineserver that outlives each test, with the prefix set up and wine's
# own services running before the first test: otherwise every test pays
# wine's start-up and the first one seconds of prefix creation. The server
# and the services keep the output they were started with, so it must not be
# CTest's pipe, or the test would never end. A server left by an
# interrupted run is replaced.
add_test(NAME wine_start COMMAND sh -c [[
  mkdir -p "$WINEPREFIX" && { "$0" -k 2>/dev/null; true; } &&
  "$0" -p >/dev/null 2>&1 </dev/null &&
  "$1" wineboot -i >/dev/null 2>&1 </dev/null]]
  ${CORVANEL_WINESERVER} ${CORVANEL_WINE})
add_test(NAME wine_stop COMMAND ${CORVANEL_WINESERVER} -k)
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300
                     ENVIRONMENT "${wineEnvironment}")
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine
                     ENVIRONMENT "${wineEnvironment}")
# Added to every test that runs a Windows executable.
set(CORVANEL_WINE_TEST_PROPERTIES FIXTURES_REQUIRED wine)

# The end-to-end suite, built natively in a folder of this build and run
# against corvanel.exe under wine. Its console has CR LF line ends.
include(ExternalProject)
ExternalProject_Add(native_e2e
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/native-e2e
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
             -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST
  # Only the suite's own target; a build of its own, outside make's job server.
  BUILD_COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS
                ${CMAKE_COMMAND} --build <BINARY_DIR> --target e2e_tests
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")
add_executable(native_e2e_tests IMPORTED)
set_target_properties(native_e2e_tests PROPERTIES
  IMPORTED_LOCATION ${CMAKE_BINARY_DIR}/native-e2e/tests/e2e_tests
  CROSSCOMPILING_EMULATOR
    "env;${wineEnvironment};CORVANEL_EXPECT_CRLF=1;CORVANEL_COMMAND=${CORVANEL_WINE} $<TARGET_FILE:corvanel>")
add_dependencies(native_e2e corvanel)
# As in the native build: one failure when another program holds 1102 or
# 1103, and the end-to-end tests left out. Tests discovered before they run
# cannot be given a second fixture, so the check is one more set-up of the
# wine fixture; the unit tests wait for it too.
add_test(NAME e2e_fixed_ports_free COMMAND native_e2e_tests --check-fixed-ports)
set_tests_properties(e2e_fixed_ports_free PROPERTIES
  FIXTURES_SETUP wine RESOURCE_LOCK corvanel_fixed_ports TIMEOUT 660)
gtest_discover_tests(native_e2e_tests DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 60
  PROPERTIES RESOURCE_LOCK corvanel_fixed_ports TIMEOUT 180
             ${CORVANEL_WINE_TEST_PROPERTIES})
