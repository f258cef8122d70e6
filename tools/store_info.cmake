# vask-store-info: opens the store and prints its path and schema version.
add_executable(vask-store-info ${CMAKE_CURRENT_LIST_DIR}/store_info.cc)
target_link_libraries(vask-store-info PRIVATE vask vask_build_flags SQLite::SQLite3)
