# Running a Windows build made on Linux under wine: one wine prefix per build
# folder, one wineserver for the whole test run. Included from
# CrossTesting.cmake.

# No wine chatter in test output.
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
set(CORVANEL_EMULATOR_TEST_PROPERTIES FIXTURES_REQUIRED wine)

# corvanel.exe's console has CR LF line ends.
set(CORVANEL_E2E_ENVIRONMENT CORVANEL_EXPECT_CRLF=1)
