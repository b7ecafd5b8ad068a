# The services tests reach the pinned outside tools (tests/peers) and the tool-configuration
# fixtures through paths given here.
if(TARGET services_tests)
  target_compile_definitions(services_tests PRIVATE
    VANTREEL_PEERS_BIN="${PROJECT_SOURCE_DIR}/tests/peers/node_modules/.bin"
    VANTREEL_TOOL_CONFIG_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/tool_config/fixtures")
endif()
