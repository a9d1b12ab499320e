# Mirror the package's Python files into the build folder's pkg/ tree.
file(GLOB_RECURSE package_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
  ${CMAKE_SOURCE_DIR}/korvane/*.py)
foreach(rel ${package_files})
  configure_file(${CMAKE_SOURCE_DIR}/${rel} ${KORVANE_PKG_DIR}/${rel} COPYONLY)
endforeach()
