# Native Linux build of the portable code, with AddressSanitizer and UBSan.
set(BRELMO_SANITIZE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
add_compile_options(${BRELMO_SANITIZE})
add_link_options(${BRELMO_SANITIZE})

# Debian's libjpeg-turbo (libjpeg62-turbo-dev) encodes the preview frames.
find_package(JPEG REQUIRED)
target_link_libraries(brelmo_preview PUBLIC JPEG::JPEG)

include(GoogleTest)
add_executable(portable_tests ${BRELMO_PORTABLE_TESTS} ${BRELMO_POSIX_TESTS} ${BRELMO_TEST_SUPPORT})
brelmo_target_defaults(portable_tests)
target_include_directories(portable_tests PRIVATE "${CMAKE_SOURCE_DIR}/tests")
target_compile_definitions(portable_tests PRIVATE BRELMO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(portable_tests PRIVATE brelmo_shell GTest::gtest_main GTest::gmock)
gtest_discover_tests(portable_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS native)

# Fuzz targets need clang's libFuzzer; they build only with clang (see scripts/fuzz.sh).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND BRELMO_FUZZ)
  # The libraries under test need coverage instrumentation too, or the fuzzers run blind.
  foreach(layer ${BRELMO_LAYERS})
    get_target_property(type brelmo_${layer} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      target_compile_options(brelmo_${layer} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
  file(GLOB BRELMO_FUZZERS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp")
  foreach(fuzzer_source ${BRELMO_FUZZERS})
    get_filename_component(fuzzer_name ${fuzzer_source} NAME_WE)
    add_executable(${fuzzer_name} ${fuzzer_source})
    brelmo_target_defaults(${fuzzer_name})
    target_compile_options(${fuzzer_name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${fuzzer_name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${fuzzer_name} PRIVATE brelmo_shell)
  endforeach()
endif()

# The Python test server's own tests run on Linux alone.
file(GLOB BRELMO_SERVER_TESTS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/server/test_*.py")
foreach(server_test ${BRELMO_SERVER_TESTS})
  get_filename_component(server_test_name ${server_test} NAME_WE)
  add_test(NAME server_${server_test_name} COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${server_test})
  set_tests_properties(server_${server_test_name} PROPERTIES LABELS server TIMEOUT 300
    ENVIRONMENT "BRELMO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endforeach()

# The URL parser is checked against Node's WHATWG URL over a corpus of tricky inputs.
add_executable(url_dump tests/base/url_dump.cpp)
brelmo_target_defaults(url_dump)
target_link_libraries(url_dump PRIVATE brelmo_base)
find_program(BRELMO_NODE node HINTS /usr/bin)
if(BRELMO_NODE)
  add_test(NAME url_matches_node
    COMMAND ${BRELMO_NODE} "${CMAKE_SOURCE_DIR}/tests/base/url_compare_node.mjs"
            $<TARGET_FILE:url_dump> "${CMAKE_SOURCE_DIR}/tests/base/url_corpus.txt")
  set_tests_properties(url_matches_node PROPERTIES LABELS native)
endif()
