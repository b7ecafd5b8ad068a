# The command tests reach the pinned outside tools (tests/peers) and the stand-in llama-server
# (built with the services tests) through these paths.
if(TARGET commands_tests)
  target_compile_definitions(commands_tests PRIVATE
    VANTREEL_PEERS_BIN="${PROJECT_SOURCE_DIR}/tests/peers/node_modules/.bin"
    VANTREEL_STUB_LLAMA_SERVER="$<TARGET_FILE:stub_llama_server>")
  add_dependencies(commands_tests stub_llama_server)
endif()
