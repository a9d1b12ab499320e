# Each extension module comes from cpp/bindings by path:
#   cpp/bindings/<sub>/<name>.cpp          -> korvane.<sub>.<name> (one file)
#   cpp/bindings/<sub>/<name>/module.cpp   -> korvane.<sub>.<name>, built from every .cpp
#                                             under that folder
# Without <sub> the module sits at the top of the package (korvane.<name>).
# What several modules share is no module:
#   cpp/bindings/runtime  module set-up, methods and signatures, exceptions,
#                         GIL release, texts, names, imports
#   cpp/bindings/records  the native record machinery, row and reply records
#   cpp/bindings/session  the session framework
#   cpp/bindings/cpython  the headers that reach into the interpreter
# The .cpp files of runtime/ and session/ (helpers no hot path inlines) are
# compiled once into the static library korvane_support that every module links.
# Headers that serve one module or family sit beside it.
set(bindings_root ${CMAKE_SOURCE_DIR}/cpp/bindings)
file(GLOB_RECURSE binding_files CONFIGURE_DEPENDS RELATIVE ${bindings_root} ${bindings_root}/*.cpp)
list(FILTER binding_files EXCLUDE REGEX "^(runtime|records|session)/")

# korvane_support, made with the first module built: compiled as
# nanobind_add_module compiles a module's own files, against the same static
# nanobind, hidden symbols, no stack protector.
function(add_support_library)
  nanobind_build_library(nanobind-static)
  file(GLOB support_sources CONFIGURE_DEPENDS ${bindings_root}/runtime/*.cpp ${bindings_root}/session/*.cpp)
  add_library(korvane_support STATIC ${support_sources})
  target_include_directories(korvane_support PUBLIC ${bindings_root})
  target_link_libraries(korvane_support PUBLIC nanobind-static korvane_core)
  set_target_properties(korvane_support PROPERTIES CXX_VISIBILITY_PRESET hidden)
  nanobind_disable_stack_protector(korvane_support)
endfunction()

# Module `key` ("sub/name" or "name") is built from the given paths under cpp/bindings.
set(module_keys "")
macro(declare_module key)
  list(APPEND module_keys ${key})
  string(REPLACE "/" "_" var "${key}")
  set(module_sources_${var} ${ARGN})
endmacro()

# Module folders first: every file under one belongs to that module.
set(folder_files "")
foreach(rel ${binding_files})
  get_filename_component(file_name ${rel} NAME)
  if(file_name STREQUAL "module.cpp")
    get_filename_component(folder ${rel} DIRECTORY)
    file(GLOB_RECURSE members CONFIGURE_DEPENDS RELATIVE ${bindings_root} ${bindings_root}/${folder}/*.cpp)
    list(APPEND folder_files ${members})
    declare_module(${folder} ${members})
  endif()
endforeach()
foreach(rel ${binding_files})
  if(NOT rel IN_LIST folder_files)
    string(REGEX REPLACE "\\.cpp$" "" key ${rel})
    declare_module(${key} ${rel})
  endif()
endforeach()

foreach(key ${module_keys})
  if(KORVANE_MODULES AND NOT key IN_LIST KORVANE_MODULES)
    continue()
  endif()
  if(NOT TARGET korvane_support)
    add_support_library()
  endif()
  get_filename_component(name ${key} NAME)
  get_filename_component(sub ${key} DIRECTORY)
  if(sub)
    set(dest "korvane/${sub}")
    set(rpath "$ORIGIN/..")
  else()
    set(dest "korvane")
    set(rpath "$ORIGIN")
  endif()
  string(REPLACE "/" "_" var "${key}")
  list(TRANSFORM module_sources_${var} PREPEND ${bindings_root}/ OUTPUT_VARIABLE sources)
  set(target "korvane_mod_${var}")
  # Built for speed (the bindings carry the hot paths), not the size nanobind defaults to.
  # A domain of the package's own: its exception mapping (runtime/exceptions.hpp)
  # is nanobind's for its modules only, not for another package's in the process.
  nanobind_add_module(${target} NB_STATIC NOMINSIZE NB_DOMAIN korvane ${sources})
  list(APPEND KORVANE_MODULE_TARGETS ${target})
  target_link_libraries(${target} PRIVATE korvane_support)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${KORVANE_PKG_DIR}/${dest}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${rpath}")
  install(TARGETS ${target} LIBRARY DESTINATION ${dest})
endforeach()
