# The services tests reach the pinned outside tools (tests/peers), their fixtures and a stand-in
# llama-server through paths given here.
add_executable(stub_llama_server ${CMAKE_CURRENT_LIST_DIR}/local_llm/stub_llama_server.cpp ${VANTREEL_PROCESS_START})
if(TARGET services_tests)
  target_compile_definitions(services_tests PRIVATE
    VANTREEL_PEERS_BIN="${PROJECT_SOURCE_DIR}/tests/peers/node_modules/.bin"
    VANTREEL_PEERS_DIR="${PROJECT_SOURCE_DIR}/tests/peers"
    VANTREEL_TOOL_CONFIG_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/tool_config/fixtures"
    VANTREEL_LLM_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/agent/fixtures/llm"
    VANTREEL_STUB_LLAMA_SERVER="$<TARGET_FILE:stub_llama_server>"
    VANTREEL_PYTHON_SERVER_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/local_llm/fixtures/python")
  add_dependencies(services_tests stub_llama_server)
endif()
if(TARGET services_tests)
  target_compile_definitions(services_tests PRIVATE VANTREEL_STORE_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/local_llm/fixtures")
endif()
