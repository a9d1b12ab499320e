# cpp/fuzz/<component>_<what>_fuzz.cpp: one fuzz target each, built only when
# its component is. With KORVANE_FUZZ (clang) a target links libFuzzer;
# otherwise it links a replay main and ctest runs it once over its corpus,
# cpp/fuzz/corpus/<component>_<what>/.
file(GLOB fuzz_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cpp/fuzz/*_fuzz.cpp)
foreach(file ${fuzz_files})
  get_filename_component(name ${file} NAME_WE)
  string(REGEX MATCH "^[a-z0-9]+" component ${name})
  if(NOT component IN_LIST KORVANE_BUILT_COMPONENTS)
    continue()
  endif()
  string(REGEX REPLACE "_fuzz$" "" corpus ${name})
  if(KORVANE_FUZZ)
    add_executable(${name} ${file})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${file} ${CMAKE_SOURCE_DIR}/cpp/fuzz/replay_main.cpp)
    add_test(NAME ${name}_corpus COMMAND ${name} ${CMAKE_SOURCE_DIR}/cpp/fuzz/corpus/${corpus})
  endif()
  target_link_libraries(${name} PRIVATE korvane_core)
  set_target_properties(${name} PROPERTIES
    BUILD_RPATH ${KORVANE_PKG_DIR}/korvane
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endforeach()
