# The pinned outside tools (tests/peers, installed by scripts/setup) that the services tests run
# as real peers.
if(TARGET services_tests)
  target_compile_definitions(services_tests PRIVATE
    VANTREEL_PEERS_BIN="${PROJECT_SOURCE_DIR}/tests/peers/node_modules/.bin")
endif()
