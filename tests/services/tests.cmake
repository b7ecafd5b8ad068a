# The pinned outside tools that service tests run as real peers (installed by scripts/setup).
if(TARGET services_tests)
  target_compile_definitions(services_tests PRIVATE VANTREEL_PEERS_BIN="${PROJECT_SOURCE_DIR}/tests/peers/node_modules/.bin")
endif()
