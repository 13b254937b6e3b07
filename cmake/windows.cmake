# Windows build: the agent executable and the test programs run under Wine. The layers and the
# system libraries each uses are in layers.cmake.

# libjpeg-turbo: built once from Debian's source package by scripts/build_libjpeg_windows.sh.
set(BRELMO_LIBJPEG_WINDOWS_PREFIX "${CMAKE_SOURCE_DIR}/build/third_party/libjpeg-turbo-windows"
    CACHE PATH "Install prefix of the static Windows libjpeg-turbo")
if(NOT EXISTS "${BRELMO_LIBJPEG_WINDOWS_PREFIX}/lib/libjpeg.a" OR NOT EXISTS "${BRELMO_LIBJPEG_WINDOWS_PREFIX}/include/jpeglib.h")
  message(FATAL_ERROR "libjpeg-turbo for Windows is missing in ${BRELMO_LIBJPEG_WINDOWS_PREFIX}: run scripts/build_libjpeg_windows.sh")
endif()
target_include_directories(brelmo_preview SYSTEM PUBLIC "${BRELMO_LIBJPEG_WINDOWS_PREFIX}/include")
target_link_libraries(brelmo_preview PUBLIC "${BRELMO_LIBJPEG_WINDOWS_PREFIX}/lib/libjpeg.a")

# Resources: the 16 px icon travels as bytes in the program as well as in the icon group.
set(BRELMO_APP_ICON_PNG "${CMAKE_SOURCE_DIR}/resources/icon-16.png")
file(READ "${BRELMO_APP_ICON_PNG}" icon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," icon_bytes "${icon_hex}")
configure_file("${CMAKE_SOURCE_DIR}/resources/app_icon_png.h.in" "${CMAKE_BINARY_DIR}/generated/app_icon_png.h" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${BRELMO_APP_ICON_PNG}")
configure_file("${CMAKE_SOURCE_DIR}/resources/agent.manifest.in" "${CMAKE_BINARY_DIR}/generated/agent.manifest" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/resources/agent.rc.in" "${CMAKE_BINARY_DIR}/generated/agent.rc" @ONLY)

add_executable(brelmo-agent WIN32 "${CMAKE_SOURCE_DIR}/src/main_win32.cpp" "${CMAKE_BINARY_DIR}/generated/agent.rc")
brelmo_target_defaults(brelmo-agent)
target_link_options(brelmo-agent PRIVATE -municode)
target_link_libraries(brelmo-agent PRIVATE brelmo_shell)
set_source_files_properties("${CMAKE_BINARY_DIR}/generated/agent.rc" PROPERTIES OBJECT_DEPENDS
  "${CMAKE_BINARY_DIR}/generated/agent.manifest;${CMAKE_SOURCE_DIR}/resources/agent.ico")

# The per-user installer (NSIS) around the agent, carrying the one project version.
find_program(BRELMO_MAKENSIS makensis)
if(NOT BRELMO_MAKENSIS)
  message(FATAL_ERROR "makensis is missing: run scripts/setup.sh")
endif()
# Release builds sign the installer and its uninstaller with this command (scripts/release.sh).
set(BRELMO_SIGN_COMMAND "" CACHE FILEPATH "Command that signs an executable in place; empty: no signing")
set(BRELMO_INSTALLER "${CMAKE_BINARY_DIR}/brelmo-agent-${PROJECT_VERSION}-setup.exe")
set(installer_sign_define "")
if(BRELMO_SIGN_COMMAND)
  set(installer_sign_define "-DSIGN_COMMAND=${BRELMO_SIGN_COMMAND}")
endif()
add_custom_command(OUTPUT "${BRELMO_INSTALLER}"
  COMMAND "${BRELMO_MAKENSIS}" -V2 -WX "-DVERSION=${PROJECT_VERSION}" "-DAGENT_EXE=$<TARGET_FILE:brelmo-agent>"
          "-DOUTFILE=${BRELMO_INSTALLER}" ${installer_sign_define} "${CMAKE_SOURCE_DIR}/installer/brelmo-agent.nsi"
  DEPENDS brelmo-agent "${CMAKE_SOURCE_DIR}/installer/brelmo-agent.nsi" "${CMAKE_SOURCE_DIR}/resources/agent.ico"
  COMMENT "Building the installer ${BRELMO_INSTALLER}"
  VERBATIM)
add_custom_target(brelmo-installer ALL DEPENDS "${BRELMO_INSTALLER}")

# Tests: the portable suite again as a Windows program, and the Win32 suite.
set(BRELMO_WINE_DIR "${CMAKE_BINARY_DIR}/wine")
function(brelmo_windows_test name)
  add_executable(${name} ${ARGN} ${BRELMO_TEST_SUPPORT})
  brelmo_target_defaults(${name})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(${name} PRIVATE BRELMO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE brelmo_shell GTest::gtest_main GTest::gmock)
  # Naming the target (not a file) makes CTest run it through the Wine emulator.
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS wine TIMEOUT 600
    ENVIRONMENT "BRELMO_WINE_DIR=${BRELMO_WINE_DIR};BRELMO_AGENT_EXE=$<TARGET_FILE:brelmo-agent>")
endfunction()
brelmo_windows_test(portable_tests_win ${BRELMO_PORTABLE_TESTS})
if(BRELMO_WIN32_TESTS)
  brelmo_windows_test(win32_tests ${BRELMO_WIN32_TESTS})
  # Local time in a zone with daylight saving: Wine takes a program's time zone from the TZ
  # variable it starts with, so these run once more in Warsaw's.
  add_test(NAME win32_tests_warsaw COMMAND win32_tests --gtest_brief=1 --gtest_filter=DailyLogInWarsaw.*)
  set_tests_properties(win32_tests_warsaw PROPERTIES LABELS wine TIMEOUT 120
    ENVIRONMENT "TZ=Europe/Warsaw;BRELMO_WINE_DIR=${BRELMO_WINE_DIR}")
endif()

# End-to-end tests: Python scripts drive the real executable under Wine against the test server.
file(GLOB BRELMO_E2E_TESTS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/e2e/test_*.py")
foreach(e2e ${BRELMO_E2E_TESTS})
  get_filename_component(e2e_name ${e2e} NAME_WE)
  add_test(NAME e2e_${e2e_name} COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${e2e})
  set_tests_properties(e2e_${e2e_name} PROPERTIES LABELS "wine;e2e" TIMEOUT 900
    ENVIRONMENT "BRELMO_WINE_DIR=${BRELMO_WINE_DIR};BRELMO_AGENT_EXE=$<TARGET_FILE:brelmo-agent>;BRELMO_SOURCE_DIR=${CMAKE_SOURCE_DIR};BRELMO_BUILD_DIR=${CMAKE_BINARY_DIR};BRELMO_INSTALLER_EXE=${BRELMO_INSTALLER};BRELMO_PROJECT_VERSION=${PROJECT_VERSION}")
endforeach()

# Small Windows tools the end-to-end tests drive (tests/tools/NAME_win32.cpp -> NAME.exe).
file(GLOB BRELMO_TEST_TOOLS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/tools/*_win32.cpp")
foreach(tool_source ${BRELMO_TEST_TOOLS})
  get_filename_component(tool_name ${tool_source} NAME_WE)
  string(REGEX REPLACE "_win32$" "" tool_name ${tool_name})
  add_executable(${tool_name} ${tool_source})
  brelmo_target_defaults(${tool_name})
  target_link_libraries(${tool_name} PRIVATE brelmo_shell)
  # A tool may carry resources of its own (tests/tools/NAME.rc).
  if(EXISTS "${CMAKE_SOURCE_DIR}/tests/tools/${tool_name}.rc")
    target_sources(${tool_name} PRIVATE "${CMAKE_SOURCE_DIR}/tests/tools/${tool_name}.rc")
  endif()
endforeach()

# Benchmarks (bench/**/NAME_win32.cpp -> NAME.exe), run by scripts/bench.sh under Wine.
file(GLOB_RECURSE BRELMO_BENCHES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/bench/*_win32.cpp")
if(BRELMO_SOURCE_FILTER)
  list(FILTER BRELMO_BENCHES INCLUDE REGEX "${BRELMO_SOURCE_FILTER}")
endif()
foreach(bench_source ${BRELMO_BENCHES})
  get_filename_component(bench_name ${bench_source} NAME_WE)
  string(REGEX REPLACE "_win32$" "" bench_name ${bench_name})
  add_executable(${bench_name} ${bench_source})
  brelmo_target_defaults(${bench_name})
  target_link_libraries(${bench_name} PRIVATE brelmo_shell)
endforeach()

include(cmake/windows_test_groups.cmake)
