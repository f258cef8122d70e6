# vask-host: the reference installer host. It loads libvask with dlopen and
# is built against the plug-in's public headers only (and vask/export.h and
# vask/vask.h, which they include), never linked with the library, so that
# it checks the binary contract as a host built apart does.
find_package(CLI11 2 CONFIG REQUIRED)

add_executable(vask_host
  ${CMAKE_CURRENT_LIST_DIR}/vask_host/vask_host.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_host/vask_host_log.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_host/vask_host_plugin.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_host/vask_host_holder.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_host/vask_host_causes.cc
  ${CMAKE_CURRENT_LIST_DIR}/lock_holder.cc
  ${CMAKE_CURRENT_LIST_DIR}/terminal_text.cc)
set_target_properties(vask_host PROPERTIES OUTPUT_NAME vask-host)
target_include_directories(vask_host PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/plugin/include
  ${PROJECT_SOURCE_DIR}/store/include)
# Where the library is found by default: beside the program in the build
# tree, else by the loader's own search.
file(RELATIVE_PATH VASK_HOST_LIBRARY_RELATIVE_DIR ${CMAKE_CURRENT_BINARY_DIR} ${PROJECT_BINARY_DIR})
if(NOT VASK_HOST_LIBRARY_RELATIVE_DIR MATCHES "(^|/)$")
  string(APPEND VASK_HOST_LIBRARY_RELATIVE_DIR "/")
endif()
target_compile_definitions(vask_host PRIVATE
  VASK_HOST_LIBRARY_NAME="$<TARGET_SONAME_FILE_NAME:vask>"
  VASK_HOST_LIBRARY_RELATIVE_DIR="${VASK_HOST_LIBRARY_RELATIVE_DIR}")
target_link_libraries(vask_host PRIVATE vask_build_flags CLI11::CLI11 ${CMAKE_DL_LIBS})
# The sanitizer's vptr check names the typeinfo of TeskCommand, which only
# the library defines; the host must link without it.
# (Set on the sources, whose options come after the shared sanitizer flags.)
if(VASK_SANITIZE)
  get_target_property(VASK_HOST_SOURCES vask_host SOURCES)
  set_source_files_properties(${VASK_HOST_SOURCES} PROPERTIES COMPILE_OPTIONS -fno-sanitize=vptr)
endif()
# Built after the library, so that the default path has something to load.
add_dependencies(vask_host vask)
