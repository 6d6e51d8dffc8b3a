# Testing a build made for another machine on this one. GoogleTest is built
# for the target from Debian's sources; the target's test executables run
# through CMAKE_CROSSCOMPILING_EMULATOR (wine for Windows, set up in
# WineTesting.cmake; qemu-user for Linux on another processor, named by the
# toolchain file); the end-to-end suite, a program for this machine, is
# built natively in a folder of this build and starts the target's caster
# through the same emulator. Included from tests/CMakeLists.txt when
# cross-compiling.

set(CORVANEL_GTEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest sources to build for the target (Debian: libgtest-dev)")
if(NOT EXISTS ${CORVANEL_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources are missing from "
    "${CORVANEL_GTEST_SOURCE}, and the target's tests are built from them "
    "(Debian: apt-get install libgtest-dev). To build only the caster, "
    "configure with -DBUILD_TESTING=OFF.")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${CORVANEL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest
                 EXCLUDE_FROM_ALL)

# WineTesting.cmake sets CMAKE_CROSSCOMPILING_EMULATOR, and for the
# end-to-end suite CORVANEL_E2E_ENVIRONMENT (NAME=VALUE entries) and
# CORVANEL_EMULATOR_TEST_PROPERTIES (for every test that runs a target
# program). For Linux the toolchain file has named qemu-user already.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WineTesting.cmake)
elseif(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "Running the tests needs an emulator for "
    "${CMAKE_SYSTEM_PROCESSOR}: install qemu-user, or configure with "
    "-DBUILD_TESTING=OFF")
endif()

# As in the native build: one failure when another program holds 1102 or
# 1103, and the end-to-end tests left out. Tests discovered before they run
# cannot be given a second fixture, so under wine the check is one more
# set-up of the wine fixture (the unit tests wait for it too).
if(WIN32)
  set(portsFixture wine)
else()
  set(portsFixture fixed_ports)
  list(APPEND CORVANEL_EMULATOR_TEST_PROPERTIES FIXTURES_REQUIRED fixed_ports)
endif()

# The end-to-end suite is the native build's own program: a native build
# at hand (CI's, of the same sources and build type) can lend its e2e_tests
# instead of building another.
set(CORVANEL_NATIVE_E2E_TESTS "" CACHE FILEPATH
    "e2e_tests of a native build of these sources to use (empty: build one here)")
if(CORVANEL_NATIVE_E2E_TESTS)
  set(nativeE2eTests ${CORVANEL_NATIVE_E2E_TESTS})
else()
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
  add_dependencies(native_e2e corvanel)
  set(nativeE2eTests ${CMAKE_BINARY_DIR}/native-e2e/tests/e2e_tests)
endif()

# The harness starts the caster with CORVANEL_COMMAND, split at blanks.
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulatorCommand)
set(e2eLauncher env ${CORVANEL_E2E_ENVIRONMENT}
    "CORVANEL_COMMAND=${emulatorCommand} $<TARGET_FILE:corvanel>")
add_executable(native_e2e_tests IMPORTED)
set_target_properties(native_e2e_tests PROPERTIES
  IMPORTED_LOCATION ${nativeE2eTests}
  CROSSCOMPILING_EMULATOR "${e2eLauncher}")
# Under wine or qemu-user every test's caster runs several times slower,
# and the code is the native build's own, tested in full there: these
# suites run every unit test (Windows's socket layer, its own, among them)
# and the representative end-to-end set (tests/CMakeLists.txt). "*" runs
# every end-to-end test here too.
set(CORVANEL_EMULATED_E2E_FILTER "${CORVANEL_REPRESENTATIVE_E2E}" CACHE STRING
    "gtest filter of the end-to-end tests run against the emulated caster")

add_test(NAME e2e_fixed_ports_free COMMAND native_e2e_tests --check-fixed-ports)
set_tests_properties(e2e_fixed_ports_free PROPERTIES
  FIXTURES_SETUP ${portsFixture} RESOURCE_LOCK corvanel_fixed_ports TIMEOUT 660)
gtest_discover_tests(native_e2e_tests DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 60
  TEST_FILTER "${CORVANEL_EMULATED_E2E_FILTER}"
  PROPERTIES RESOURCE_LOCK corvanel_fixed_ports TIMEOUT 180
             ${CORVANEL_EMULATOR_TEST_PROPERTIES})
