# The services tests reach the pinned outside tools (tests/peers) and the tool-configuration
# fixtures through paths given here.
if(TARGET services_tests)
  target_compile_definitions(services_tests PRIVATE
    VANTREEL_PEERS_BIN="${PROJECT_SOURCE_DIR}/tests/peers/node_modules/.bin"
    VANTREEL_TOOL_CONFIG_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/tool_config/fixtures")
endif()

# A stand-in llama-server that the local model server's tests start.
add_executable(stub_llama_server ${CMAKE_CURRENT_LIST_DIR}/local_llm/stub_llama_server.cpp)
if(TARGET services_tests)
  add_dependencies(services_tests stub_llama_server)
  target_compile_definitions(services_tests PRIVATE VANTREEL_STUB_LLAMA_SERVER="$<TARGET_FILE:stub_llama_server>")
endif()
