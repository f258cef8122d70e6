# Extra test registrations, one include per area.
include(${CMAKE_CURRENT_LIST_DIR}/reliability/fuzz_corpus.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/reliability/hosts.cmake)
# A preloaded recorder and the sanitizers' runtime both want to come first.
if(NOT VASK_SANITIZE)
  include(${CMAKE_CURRENT_LIST_DIR}/reliability/crash_explorer.cmake)
endif()
