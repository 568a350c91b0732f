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

# The libraries every test, benchmark and fuzz target may use (the VANC layer
# among them, as an oracle of what the elements write).
set(VT_CORE_LIBS mpegcore_scte mpegcore vt_common vtcore platform vt_klvanc CACHE INTERNAL "")

# vt_add_plugin_part(<name> SOURCES <files...> [DEPS <targets...>])
# A static library of some files of an element folder that stand on the
# shared libraries alone (readers of outside data, encoders). A later
# vt_add_plugin in the same folder leaves these files out of the core, which
# links the part instead; the fuzz targets link the part without the rest of
# the element, so each file is compiled once in either build.
function(vt_add_plugin_part name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_property(DIRECTORY APPEND PROPERTY VT_PLUGIN_PARTS ${name})
  foreach(f ${ARG_SOURCES})
    set_property(DIRECTORY APPEND PROPERTY VT_PLUGIN_PART_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
endfunction()

# vt_add_plugin(<plugin> GLUE <file.cpp> CORE <core-target> [DEPS <targets...>])
# One element folder: every .cpp but the GStreamer glue file forms the static
# core library that tests drive without a pipeline; the glue file over the core
# is the plug-in shared object, written to <build>/plugins so that
# GST_PLUGIN_PATH=<build>/plugins finds the four plug-ins and nothing else
# (the board emulator's preload library must never be loaded as a plug-in).
# Symbols stay hidden: the plug-in exports only its two entry points.
set(VT_PLUGIN_DIR ${PROJECT_BINARY_DIR}/plugins CACHE INTERNAL "")
# Files of the folder's parts (vt_add_plugin_part) are the parts' own. The
# fuzz build takes an element's parts only.
function(vt_add_plugin plugin)
  cmake_parse_arguments(ARG "" "GLUE;CORE" "DEPS" ${ARGN})
  if(VT_BUILD_FUZZ)
    return()
  endif()
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(REMOVE_ITEM _src ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_GLUE})
  get_property(_part_src DIRECTORY PROPERTY VT_PLUGIN_PART_SOURCES)
  get_property(_parts DIRECTORY PROPERTY VT_PLUGIN_PARTS)
  if(_part_src)
    list(REMOVE_ITEM _src ${_part_src})
  endif()
  list(APPEND ARG_DEPS ${_parts})
  if(_src)
    add_library(${ARG_CORE} STATIC ${_src})
    target_include_directories(${ARG_CORE} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${ARG_CORE} PUBLIC ${ARG_DEPS})
  else()
    add_library(${ARG_CORE} INTERFACE)
    target_include_directories(${ARG_CORE} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${ARG_CORE} INTERFACE ${ARG_DEPS})
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_GLUE})
    add_library(${plugin} SHARED ${ARG_GLUE})
    target_link_libraries(${plugin} PRIVATE ${ARG_CORE})
    # Static libraries' symbols never leave the plug-in, whatever their
    # visibility: two plug-ins in one process must not interpose each other.
    target_link_options(${plugin} PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:--no-undefined"
                        "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/vt_plugin.map")
    set_target_properties(${plugin} PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/vt_plugin.map)
    set_target_properties(${plugin} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VT_PLUGIN_DIR})
    install(TARGETS ${plugin} LIBRARY DESTINATION ${VT_GST_PLUGIN_INSTALL_DIR})
  endif()
endfunction()

# vt_sanitizer_runtimes(<var>): the sanitizer runtimes of this build, joined
# with ":" for LD_PRELOAD (empty without VT_SANITIZE). A sanitizer-built
# plug-in or emulator library loads into another program (gst-launch-1.0,
# gst-inspect-1.0) only with them preloaded first.
function(vt_sanitizer_runtimes var)
  set(_preload)
  foreach(_rt address:libasan.so undefined:libubsan.so thread:libtsan.so)
    string(REPLACE ":" ";" _pair ${_rt})
    list(GET _pair 0 _san)
    list(GET _pair 1 _lib)
    if(VT_SANITIZE MATCHES ${_san})
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_lib} OUTPUT_VARIABLE _path
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      list(APPEND _preload ${_path})
    endif()
  endforeach()
  list(JOIN _preload ":" _preload)
  set(${var} "${_preload}" PARENT_SCOPE)
endfunction()
