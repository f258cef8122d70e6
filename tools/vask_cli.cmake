# vask: the command-line tool. A client of the public interface only: it
# links the shared library and sees no internal header. It opens the store
# through the library and runs its own reads on the session's SQLite
# connection, so it links SQLite as well.
find_package(CLI11 2 CONFIG REQUIRED)
find_package(nlohmann_json 3 CONFIG REQUIRED)

file(GLOB VASK_CLI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/vask_cli/*.cc)
add_executable(vask_cli ${VASK_CLI_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/lock_holder.cc)
set_target_properties(vask_cli PROPERTIES OUTPUT_NAME vask)
target_include_directories(vask_cli PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(vask_cli PRIVATE VASK_CLI_VERSION="${PROJECT_VERSION}")
target_link_libraries(vask_cli PRIVATE vask vask_build_flags SQLite::SQLite3 CLI11::CLI11
                                       nlohmann_json::nlohmann_json)
install(TARGETS vask_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The tool's tests run the built program, so they need it built first. The
# tests folder is read after this one; the check waits until it has been.
function(vask_cli_test_dependencies)
  file(GLOB tests ${PROJECT_SOURCE_DIR}/tests/tools/*_test.cc)
  foreach(test ${tests})
    get_filename_component(name ${test} NAME_WE)
    if(TARGET tools_${name})
      add_dependencies(tools_${name} vask_cli)
      if(TARGET vask_host)
        add_dependencies(tools_${name} vask_host)
      endif()
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vask_cli_test_dependencies)
