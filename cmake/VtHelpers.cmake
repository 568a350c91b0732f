# vt_add_library(<name> [DEPS <targets...>])
# A static library of every .cpp in the calling folder (an interface library
# while the folder holds headers only). Headers are included by their path from
# the repository root: #include "vtcore/vtalignmemory.h".
function(vt_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(_src)
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# The libraries every test, benchmark and fuzz target may use.
set(VT_CORE_LIBS mpegcore_scte mpegcore vt_common vtcore platform CACHE INTERNAL "")
