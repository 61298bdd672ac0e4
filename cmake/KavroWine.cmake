# Running the cross-built Windows programs under wine.
#
# Every program CTest starts goes through a generated wrapper that points
# wine at a prefix inside the build tree. A setup fixture starts a persistent
# wineserver (and creates the prefix on first use) and a cleanup fixture
# stops it, so CTest never waits for a lingering server.

find_program(KAVRO_WINE NAMES wine REQUIRED)
find_program(KAVRO_WINESERVER NAMES wineserver PATHS /usr/lib/wine /usr/bin REQUIRED)

set(KAVRO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
               @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)

# Call once, in the directory that adds the tests.
function(kavro_add_wine_fixtures)
  set(env "WINEPREFIX=${KAVRO_WINEPREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=")
  add_test(NAME wine_start
           COMMAND sh -c "mkdir -p ${KAVRO_WINEPREFIX} && ${KAVRO_WINESERVER} -p >/dev/null 2>&1 && ${CMAKE_BINARY_DIR}/wine-run.sh wineboot --init >/dev/null 2>&1")
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${env}")
  add_test(NAME wine_stop COMMAND ${KAVRO_WINESERVER} -k)
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${env}")
endfunction()
