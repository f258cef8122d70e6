# The fuzz targets' sources, built with the replay entry names, so that the
# ordinary test build runs every seed of fuzz/corpus through them.
target_sources(reliability_fuzz_corpus_test PRIVATE
  ${PROJECT_SOURCE_DIR}/fuzz/literals_fuzzer.cc
  ${PROJECT_SOURCE_DIR}/fuzz/records_fuzzer.cc
  ${PROJECT_SOURCE_DIR}/fuzz/store_file_fuzzer.cc)
target_compile_definitions(reliability_fuzz_corpus_test PRIVATE VASK_FUZZ_REPLAY)
