# The agent's layers: one static library per folder of src/, and the dependencies between them.
# Each layer compiles against include roots that hold only its own folder and the folders of the
# layers below it (build/include/<layer>/<folder> links to src/<folder>), so an upward include is
# "No such file" at compile time, not a link error found later.
#
#   base                       <- every layer
#   storage, status, preview   use base
#   runtime                    uses storage, status and preview
#   windows_ui                 uses runtime
#   shell (the files in src/ itself: test-agent mode, main's helpers) uses windows_ui
#
# Expects BRELMO_PORTABLE_SOURCES and the platform's list, BRELMO_PLATFORM_SOURCES (base is never
# filtered out by BRELMO_SOURCE_FILTER, so it always has sources).

# One layer's library: the sources matching `pattern`, compiled against `root` and the roots of
# the layers it uses, which it passes on to whoever uses it.
function(brelmo_layer_library target pattern root)
  cmake_parse_arguments(LAYER "" "" "USES" ${ARGN})
  set(sources ${BRELMO_PORTABLE_SOURCES} ${BRELMO_PLATFORM_SOURCES})
  list(FILTER sources INCLUDE REGEX "${pattern}")
  if(sources)
    add_library(${target} STATIC ${sources})
    brelmo_target_defaults(${target})
    set(scope PUBLIC)
  else()
    # Everything filtered out by BRELMO_SOURCE_FILTER: the headers are still there for others.
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} "${root}")
  foreach(used ${LAYER_USES})
    target_link_libraries(${target} ${scope} brelmo_${used})
  endforeach()
endfunction()

function(brelmo_layer layer)
  set(root "${CMAKE_BINARY_DIR}/include/${layer}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${CMAKE_SOURCE_DIR}/src/${layer}" "${root}/${layer}" SYMBOLIC)
  brelmo_layer_library(brelmo_${layer} "/src/${layer}/" "${root}" ${ARGN})
endfunction()

# Every layer library, the shell included, from the bottom up.
set(BRELMO_LAYERS base storage status preview runtime windows_ui shell)

brelmo_layer(base)
brelmo_layer(storage USES base)
brelmo_layer(status USES base)
brelmo_layer(preview USES base)
brelmo_layer(runtime USES storage status preview)
brelmo_layer(windows_ui USES runtime)
# The shell sits on top and sees all of src/.
brelmo_layer_library(brelmo_shell "/src/[^/]+\\.cpp$" "${CMAKE_SOURCE_DIR}/src" USES windows_ui)

# What each layer asks of the system, beside the standard library. (nlohmann/json is header-only:
# every target gets its folder through brelmo_target_defaults.)
function(brelmo_layer_uses_system target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${target} INTERFACE ${ARGN})
  else()
    target_link_libraries(${target} PUBLIC ${ARGN})
  endif()
endfunction()

if(WIN32)
  target_compile_definitions(brelmo_base PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  brelmo_layer_uses_system(brelmo_base bcrypt)
  brelmo_layer_uses_system(brelmo_storage advapi32 crypt32 bcrypt user32)
  brelmo_layer_uses_system(brelmo_status user32 version)
  brelmo_layer_uses_system(brelmo_preview user32 gdi32)
  brelmo_layer_uses_system(brelmo_runtime winhttp ws2_32 secur32 crypt32)
  brelmo_layer_uses_system(brelmo_windows_ui user32 gdi32 shell32)
  brelmo_layer_uses_system(brelmo_shell shell32 ole32)
else()
  brelmo_layer_uses_system(brelmo_base pthread)
endif()

# The build refuses an upward include: for each probe a one-line source that includes a header
# is compiled as a layer would compile it (outside the normal build), and the test passes only
# when the compiler reports exactly that header as not found. One allowed include is compiled
# the same way, so a probe cannot pass because of some unrelated failure.
function(brelmo_layer_probe name layer header expectation)
  set(source "${CMAKE_BINARY_DIR}/layer_probes/${name}.cpp")
  file(WRITE "${source}" "#include \"${header}\"\n")
  add_library(${name} OBJECT EXCLUDE_FROM_ALL "${source}")
  target_link_libraries(${name} PRIVATE brelmo_${layer})
  add_test(NAME ${name} COMMAND "${CMAKE_COMMAND}" --build "${CMAKE_BINARY_DIR}" --target ${name})
  string(REPLACE "." "\\." header_pattern "${header}")
  if(expectation STREQUAL "refused")
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${header_pattern}: No such file or directory")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "layers" TIMEOUT 120 RUN_SERIAL TRUE)
endfunction()

brelmo_layer_probe(layer_probe_runtime_uses_status runtime "status/activity.h" allowed)
brelmo_layer_probe(layer_probe_status_refuses_runtime status "runtime/agent_state.h" refused)
brelmo_layer_probe(layer_probe_runtime_refuses_windows_ui runtime "windows_ui/status_texts.h" refused)
brelmo_layer_probe(layer_probe_preview_refuses_status preview "status/activity.h" refused)
brelmo_layer_probe(layer_probe_base_refuses_storage base "storage/files.h" refused)
