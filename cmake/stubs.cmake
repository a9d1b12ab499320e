# Stubs (.pyi) and py.typed for the package. Once every module is built, the
# build tool korvane_stubs (cpp/tools/stubs.cpp) runs nanobind's stub
# generator on them and writes the stubs into the build's package tree, from
# where they are installed. stubs/korvane holds the reference copy that the
# test stubs_match_reference compares them with (`make stubs` refreshes it);
# where the generator cannot run (it needs typing_extensions before Python
# 3.11), the reference is installed instead.
set(KORVANE_STUB_REFERENCE ${CMAKE_SOURCE_DIR}/stubs/korvane)
execute_process(COMMAND ${Python_EXECUTABLE} -c "import nanobind.stubgen"
  RESULT_VARIABLE stubgen_failed OUTPUT_QUIET ERROR_QUIET)
if(stubgen_failed)
  message(STATUS "nanobind's stub generator does not run on this Python: installing the reference stubs")
  install(DIRECTORY ${KORVANE_STUB_REFERENCE}/ DESTINATION korvane)
  return()
endif()

nanobind_add_module(korvane_stubs NB_STATIC ${CMAKE_SOURCE_DIR}/cpp/tools/stubs.cpp)
set_target_properties(korvane_stubs PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# write_stubs(<package folder>, <output folder>) with the built package first on the path.
set(KORVANE_STUB_WRITER ${CMAKE_COMMAND} -E env
  "PYTHONPATH=${KORVANE_PKG_DIR}:${CMAKE_BINARY_DIR}/tools:$ENV{PYTHONPATH}"
  ${Python_EXECUTABLE} -c "__import__('korvane_stubs').write_stubs(*__import__('sys').argv[1:])"
  ${KORVANE_PKG_DIR}/korvane)
add_custom_target(korvane_stub_files ALL
  COMMAND ${KORVANE_STUB_WRITER} ${KORVANE_PKG_DIR}/korvane
  DEPENDS korvane_stubs korvane_core ${KORVANE_MODULE_TARGETS}
  COMMENT "Writing the package's stubs" VERBATIM)
install(DIRECTORY ${KORVANE_PKG_DIR}/korvane/ DESTINATION korvane
  FILES_MATCHING PATTERN "*.pyi" PATTERN "py.typed")

# The drift test needs every module; a partial build has no complete set to compare.
if(KORVANE_TESTS AND NOT KORVANE_MODULES)
  add_test(NAME stubs_match_reference
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${CMAKE_BINARY_DIR}/stubcheck/korvane
      -DREFERENCE=${KORVANE_STUB_REFERENCE} "-DWRITER=${KORVANE_STUB_WRITER}"
      -P ${CMAKE_SOURCE_DIR}/cmake/compare_stubs.cmake)
endif()
