# vask: the command-line tool. One client of the library: it links the
# shared library, includes only its installed headers (vask/*.h) and calls
# only exported functions. It opens the store through the library and runs
# its own reads on the session's SQLite connection, so it links SQLite as
# well.
find_package(CLI11 2 CONFIG REQUIRED)
find_package(nlohmann_json 3 CONFIG REQUIRED)

add_executable(vask_cli
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/aligned_rows.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/backup_checks.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/buffered_output.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/busy_holder.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/check_command.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/check_record.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/collection_commands.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/command_line.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/command_table.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/command_words.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/database_image.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/backups_command.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/diff_command.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/diff_sides.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/export_command.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/export_loading.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/export_tables.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/file_commands.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/folder_files.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/foreign_objects.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/generations.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/kept_backups.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/lookup_indexes.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/main.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/metrics_command.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/optimize_command.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/output.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/payload_commands.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/pending_file.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/prometheus_text.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/read_session.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/record_words.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/replaced_copies.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/replaced_file.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/restore_command.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/restore_files.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/restore_lock.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/results.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/sections.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/spool.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/statement.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/store_damage.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/store_file.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/store_files.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/store_folder.cc
  ${CMAKE_CURRENT_LIST_DIR}/vask_cli/store_reader.cc
  ${CMAKE_CURRENT_LIST_DIR}/lock_holder.cc
  ${CMAKE_CURRENT_LIST_DIR}/terminal_text.cc)
set_target_properties(vask_cli PROPERTIES OUTPUT_NAME vask)
target_include_directories(vask_cli PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(vask_cli PRIVATE VASK_CLI_VERSION="${PROJECT_VERSION}")
target_link_libraries(vask_cli PRIVATE vask vask_build_flags SQLite::SQLite3 CLI11::CLI11
                                       nlohmann_json::nlohmann_json)
install(TARGETS vask_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
