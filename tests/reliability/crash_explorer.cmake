# The crash-state explorer: a recorder preloaded into a unit of work, the
# units themselves, and the test that builds and checks the crash states.
add_library(vask_crash_recorder MODULE ${CMAKE_CURRENT_LIST_DIR}/crash_recorder.cc)
target_include_directories(vask_crash_recorder PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(vask_crash_recorder PRIVATE vask_build_flags)
set_target_properties(vask_crash_recorder PROPERTIES PREFIX "")

add_executable(crash_unit ${CMAKE_CURRENT_LIST_DIR}/crash_unit.cc)
target_include_directories(crash_unit PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(crash_unit PRIVATE vask SQLite::SQLite3 vask_build_flags)

add_executable(reliability_crash_explorer_test
  ${CMAKE_CURRENT_LIST_DIR}/crash_explorer_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/crash_trace.cc)
target_link_libraries(reliability_crash_explorer_test PRIVATE vask_test_support GTest::gtest_main)
target_compile_definitions(reliability_crash_explorer_test PRIVATE
  VASK_BINARY_DIR="${PROJECT_BINARY_DIR}"
  VASK_CRASH_RECORDER="$<TARGET_FILE:vask_crash_recorder>"
  VASK_CRASH_UNIT="$<TARGET_FILE:crash_unit>")
add_dependencies(reliability_crash_explorer_test vask_crash_recorder crash_unit)
if(VASK_BUILD_TOOLS)
  add_dependencies(reliability_crash_explorer_test vask_cli vask_host)
endif()
gtest_discover_tests(reliability_crash_explorer_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
