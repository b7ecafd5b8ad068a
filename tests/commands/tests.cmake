# The command tests reach the pinned outside tools (tests/peers) through this path.
if(TARGET commands_tests)
  target_compile_definitions(commands_tests PRIVATE
    VANTREEL_PEERS_BIN="${PROJECT_SOURCE_DIR}/tests/peers/node_modules/.bin")
endif()
