# cpp/bindings/<sub>/<name>.cpp becomes the module korvane.<sub>.<name>;
# cpp/bindings/<name>.cpp becomes korvane.<name>. cpp/bindings/support holds
# headers shared by the bindings.
file(GLOB_RECURSE binding_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/cpp/bindings
  ${CMAKE_SOURCE_DIR}/cpp/bindings/*.cpp)
foreach(rel ${binding_files})
  if(rel MATCHES "^support/")
    continue()
  endif()
  get_filename_component(name ${rel} NAME_WE)
  get_filename_component(sub ${rel} DIRECTORY)
  if(sub)
    set(key "${sub}/${name}")
    set(dest "korvane/${sub}")
    set(rpath "$ORIGIN/..")
  else()
    set(key "${name}")
    set(dest "korvane")
    set(rpath "$ORIGIN")
  endif()
  if(KORVANE_MODULES AND NOT key IN_LIST KORVANE_MODULES)
    continue()
  endif()
  string(REPLACE "/" "_" target "korvane_mod_${key}")
  nanobind_add_module(${target} NB_STATIC ${CMAKE_SOURCE_DIR}/cpp/bindings/${rel})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cpp/bindings)
  target_link_libraries(${target} PRIVATE korvane_core)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${KORVANE_PKG_DIR}/${dest}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${rpath}")
  install(TARGETS ${target} LIBRARY DESTINATION ${dest})
endforeach()
