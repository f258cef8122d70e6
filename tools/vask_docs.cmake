# The vask tool's manual page and bash completion, installed beside it.
configure_file(${PROJECT_SOURCE_DIR}/doc/man/vask.1.in ${PROJECT_BINARY_DIR}/doc/man/vask.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/doc/man/vask.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The completion goes where bash-completion loads it from: its own folder,
# as its pkg-config file tells for this prefix, else the usual one. Kept
# relative to the prefix when it lies below it, so that an install to
# another prefix takes it along.
set(VASK_BASH_COMPLETION_DIR "" CACHE STRING
    "Folder for the bash completion (default: bash-completion's completionsdir)")
set(vask_completion_dir "${VASK_BASH_COMPLETION_DIR}")
if(NOT vask_completion_dir)
  find_program(VASK_PKG_CONFIG NAMES pkg-config pkgconf)
  mark_as_advanced(VASK_PKG_CONFIG)
  if(VASK_PKG_CONFIG)
    execute_process(
      COMMAND ${VASK_PKG_CONFIG} --define-variable=prefix=${CMAKE_INSTALL_PREFIX}
              --variable=completionsdir bash-completion
      OUTPUT_VARIABLE vask_completion_dir
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  string(REGEX REPLACE "/+$" "" vask_install_prefix "${CMAKE_INSTALL_PREFIX}")
  if(vask_completion_dir MATCHES "^${vask_install_prefix}/(.+)$")
    set(vask_completion_dir "${CMAKE_MATCH_1}")
  endif()
  if(NOT vask_completion_dir)
    set(vask_completion_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  endif()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/doc/bash-completion/vask DESTINATION ${vask_completion_dir})
