# The suite against a real llama-server (label llama_real): the model writer and the peers.
if(TARGET llama_real_tests)
  target_compile_definitions(llama_real_tests PRIVATE
    VANTREEL_LLAMA_REAL_DIR="${CMAKE_CURRENT_LIST_DIR}"
    VANTREEL_PEERS_DIR="${PROJECT_SOURCE_DIR}/tests/peers")
endif()
