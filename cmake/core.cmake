# One shared library holds all plain C++ code and all process-wide state.
# Each sub-folder of cpp/core is one component; KORVANE_COMPONENTS narrows the set.
file(GLOB component_dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/cpp/core/*)
set(core_sources "")
set(KORVANE_BUILT_COMPONENTS "")
foreach(dir ${component_dirs})
  if(NOT IS_DIRECTORY ${dir})
    continue()
  endif()
  get_filename_component(component ${dir} NAME)
  if(KORVANE_COMPONENTS AND NOT component IN_LIST KORVANE_COMPONENTS)
    continue()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(APPEND core_sources ${sources})
  list(APPEND KORVANE_BUILT_COMPONENTS ${component})
endforeach()

add_library(korvane_core SHARED ${core_sources})
target_include_directories(korvane_core PUBLIC ${CMAKE_SOURCE_DIR}/cpp/core ${ASIO_INCLUDE_DIR})
target_compile_definitions(korvane_core PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(korvane_core PUBLIC
  Threads::Threads CURL::libcurl OpenSSL::SSL OpenSSL::Crypto
  spdlog::spdlog)
set_target_properties(korvane_core PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${KORVANE_PKG_DIR}/korvane
  LINKER_LANGUAGE CXX)
install(TARGETS korvane_core LIBRARY DESTINATION korvane)
