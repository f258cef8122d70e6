# The vask tool's manual page and bash completion, installed beside it.
configure_file(${PROJECT_SOURCE_DIR}/doc/man/vask.1.in ${PROJECT_BINARY_DIR}/doc/man/vask.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/doc/man/vask.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The completion goes where bash-completion loads it from: its folder as
# its pkg-config file tells, moved from bash-completion's prefix to this
# one (bash-completion also looks below /usr/local), else the usual place.
# An install never writes outside its prefix, also when --prefix changes it.
set(VASK_BASH_COMPLETION_DIR "" CACHE STRING
    "Folder for the bash completion (default: bash-completion's completionsdir)")
set(vask_completion_dir "${VASK_BASH_COMPLETION_DIR}")
if(NOT vask_completion_dir)
  find_program(VASK_PKG_CONFIG NAMES pkg-config pkgconf)
  mark_as_advanced(VASK_PKG_CONFIG)
  if(VASK_PKG_CONFIG)
    execute_process(COMMAND ${VASK_PKG_CONFIG} --variable=completionsdir bash-completion
                    OUTPUT_VARIABLE vask_bc_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${VASK_PKG_CONFIG} --variable=prefix bash-completion
                    OUTPUT_VARIABLE vask_bc_prefix OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REGEX REPLACE "/+$" "" vask_bc_prefix "${vask_bc_prefix}")
    string(LENGTH "${vask_bc_prefix}/" vask_bc_length)
    string(SUBSTRING "${vask_bc_dir}" 0 ${vask_bc_length} vask_bc_head)
    if(vask_bc_prefix AND vask_bc_head STREQUAL "${vask_bc_prefix}/")
      string(SUBSTRING "${vask_bc_dir}" ${vask_bc_length} -1 vask_completion_dir)
    endif()
  endif()
  if(NOT vask_completion_dir)
    set(vask_completion_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  endif()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/doc/bash-completion/vask DESTINATION ${vask_completion_dir})

# The daily backup and check of the store, and its metrics every five
# minutes: timers and the services they start, which run the installed vask.
set(VASK_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Folder for the systemd units of the daily backup and the metrics")
foreach(unit vask-backup vask-metrics)
  configure_file(${PROJECT_SOURCE_DIR}/doc/systemd/${unit}.service.in
                 ${PROJECT_BINARY_DIR}/doc/systemd/${unit}.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/doc/systemd/${unit}.service
                ${PROJECT_SOURCE_DIR}/doc/systemd/${unit}.timer
          DESTINATION ${VASK_SYSTEMD_UNIT_DIR})
endforeach()

# The JSON Schema of `vask export`'s document, for the pipelines that take
# exports from many machines, and example alerting rules for the metrics.
install(FILES ${PROJECT_SOURCE_DIR}/doc/schema/vask-export.schema.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vask)
install(FILES ${PROJECT_SOURCE_DIR}/doc/prometheus/vask-alerts.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vask)
