# The Windows x86-64 build (cross-built with MinGW-w64, its tests run under Wine): the core library
# with the Windows back end of the platform layer, the command groups, the test host and the test
# programs. The GTK shell has no Windows counterpart here.
set(HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${HOST_HEADERS})
# Header-only libraries come from the build machine's headers, through a folder that holds only
# them (the rest of /usr/include is the build machine's C library, not Windows').
foreach(lib fmt nlohmann boost)
  if(NOT EXISTS ${HOST_HEADERS}/${lib})
    file(CREATE_LINK /usr/include/${lib} ${HOST_HEADERS}/${lib} SYMBOLIC)
  endif()
endforeach()
add_library(vantreel_host_headers INTERFACE)
target_include_directories(vantreel_host_headers SYSTEM INTERFACE ${HOST_HEADERS})
# Asio picks its thread, mutex and event types by whether <pthread.h> came before it (MinGW's
# <thread> and <mutex> bring it): left to the include order, two files would disagree on the
# layout of one io_context, and one would join or close another's handles as its own. Every file
# takes the POSIX threads of MinGW-w64's winpthreads.
target_compile_definitions(vantreel_host_headers INTERFACE FMT_HEADER_ONLY BOOST_ALL_NO_LIB BOOST_URL_NO_LIB
                                                           _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX
                                                           BOOST_ASIO_HAS_PTHREADS=1)

set(OPENSSL_USE_STATIC_LIBS ON)
set(OPENSSL_ROOT_DIR ${VANTREEL_MINGW_PREFIX})
find_package(OpenSSL 3 REQUIRED)
# Everything links statically: a Windows machine has no zlib1.dll to load.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED CONFIG PATHS ${VANTREEL_MINGW_PREFIX} NO_DEFAULT_PATH)
find_package(GTest REQUIRED CONFIG PATHS ${VANTREEL_MINGW_PREFIX} NO_DEFAULT_PATH)
find_package(simdjson REQUIRED CONFIG PATHS ${VANTREEL_MINGW_PREFIX} NO_DEFAULT_PATH)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)

# The static libraries whose own CMake files name import libraries or none at all.
function(windows_static_library name lib)
  find_library(${name}_LIBRARY ${lib} PATHS ${VANTREEL_MINGW_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
  add_library(${name} STATIC IMPORTED)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${${name}_LIBRARY}
                                           INTERFACE_INCLUDE_DIRECTORIES ${VANTREEL_MINGW_PREFIX}/include)
  target_link_libraries(${name} INTERFACE ${ARGN})
endfunction()
windows_static_library(win_brotlicommon libbrotlicommon-static.a)
windows_static_library(win_brotlidec libbrotlidec-static.a win_brotlicommon)
windows_static_library(win_brotlienc libbrotlienc-static.a win_brotlicommon)
windows_static_library(win_libssh libssh.a OpenSSL::Crypto ZLIB::ZLIB Threads::Threads iphlpapi ws2_32)
target_compile_definitions(win_libssh INTERFACE LIBSSH_STATIC=1)
windows_static_library(win_libarchive libarchive_static.a ZLIB::ZLIB bcrypt)
target_compile_definitions(win_libarchive INTERFACE LIBARCHIVE_STATIC)

# The front end's build output, as a table of Brotli bodies: the generator is a tool of the build
# machine, compiled here with its compiler.
set(SRC ${PROJECT_SOURCE_DIR}/src)
set(HOST_EMBED ${CMAKE_BINARY_DIR}/host-tools/embed_assets)
find_program(HOST_CXX NAMES c++ g++ REQUIRED)
add_custom_command(
  OUTPUT ${HOST_EMBED}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host-tools
  COMMAND ${HOST_CXX} -std=c++20 -O2 ${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp -o ${HOST_EMBED} -lbrotlienc -lcrypto
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp
  COMMENT "Building the asset generator for the build machine"
  VERBATIM)
include(${PROJECT_SOURCE_DIR}/cmake/embedded_assets.cmake)
vantreel_embedded_sources(${HOST_EMBED} EMBEDDED_SOURCES)

# The core library: everything but the entry points, the GTK shell and the POSIX back ends.
file(GLOB_RECURSE WIN_CORE_SOURCES CONFIGURE_DEPENDS ${SRC}/*.cpp)
list(FILTER WIN_CORE_SOURCES EXCLUDE REGEX "/src/main\\.cpp$|_main\\.cpp$|/src/shell/gtk/|_posix\\.cpp$")
# Boost.URL's compiled part, built from its headers (the host has no Windows build of it).
list(APPEND WIN_CORE_SOURCES ${PROJECT_SOURCE_DIR}/cmake/windows/boost_url.cpp)
add_library(vantreel_core STATIC ${WIN_CORE_SOURCES} ${EMBEDDED_SOURCES})
target_include_directories(vantreel_core PUBLIC ${SRC})
target_compile_definitions(vantreel_core PUBLIC BOOST_ASIO_NO_DEPRECATED VANTREEL_VERSION="${PROJECT_VERSION}")
target_link_libraries(vantreel_core PUBLIC vantreel_host_headers OpenSSL::SSL OpenSSL::Crypto CURL::libcurl
                                           SQLite::SQLite3 simdjson::simdjson PNG::PNG JPEG::JPEG win_libssh
                                           win_libarchive win_brotlidec win_brotlienc Threads::Threads ws2_32
                                           mswsock crypt32 bcrypt advapi32 shell32 ole32 uuid wintrust
                                    PRIVATE vantreel_warnings)
# Windows' own headers carry definitions that -Wextra flags; they stay warnings-as-errors for ours.
target_compile_options(vantreel_core PRIVATE -Wno-cast-function-type)
# Big translation units (Beast, nlohmann) exceed the object format's section limit.
target_compile_options(vantreel_core PRIVATE -Wa,-mbig-obj)

# The test host: the same asset table and dispatcher behind a loopback HTTP/WebSocket server.
add_executable(vantreel_test_host ${SRC}/app/test_host_main.cpp)
target_link_libraries(vantreel_test_host PRIVATE vantreel_core vantreel_warnings)
target_link_options(vantreel_test_host PRIVATE -static)

# The resource folder beside the executables, as on Linux: the built-in tool definitions and the
# agent's reference documents (the program finds them next to its own .exe).
add_custom_target(vantreel_resources ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources/tools ${CMAKE_BINARY_DIR}/tools
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources/reference ${CMAKE_BINARY_DIR}/reference
  COMMENT "Copying the resource files"
  VERBATIM)
# The installed layout (what an installer lays down): the executables with "tools" and
# "reference" in the same folder.
install(TARGETS vantreel_test_host RUNTIME DESTINATION . COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/tools ${PROJECT_SOURCE_DIR}/resources/reference DESTINATION .
        COMPONENT runtime)

set(TESTS ${PROJECT_SOURCE_DIR}/tests)
add_library(vantreel_test_support STATIC ${TESTS}/support/temp_home.cpp ${TESTS}/support/scripted_http_server.cpp
            ${TESTS}/support/fake_bin.cpp ${TESTS}/support/fake_app.cpp ${TESTS}/support/offline_peer.cpp
            ${TESTS}/support/loopback_client.cpp)
target_include_directories(vantreel_test_support PUBLIC ${TESTS})
target_compile_definitions(vantreel_test_support PUBLIC VANTREEL_SOURCE_RESOURCES="${PROJECT_SOURCE_DIR}/resources")
target_link_libraries(vantreel_test_support PUBLIC vantreel_core OpenSSL::SSL GTest::gtest GTest::gmock PRIVATE vantreel_warnings)

# The suites that hold on Windows: one program per folder, as on Linux, run by ctest under Wine
# through cmake/windows/run_test.sh (their output goes through a file, which a process Wine leaves
# behind may hold without keeping ctest waiting). After EXCLUDE, the files left out: those whose
# every test stands on a POSIX-only fixture (sshd, nginx, the openssl command).
function(windows_suite name)
  cmake_parse_arguments(PARSE_ARGV 1 SUITE "" "" "EXCLUDE")
  file(GLOB files CONFIGURE_DEPENDS ${SUITE_UNPARSED_ARGUMENTS})
  foreach(left_out IN LISTS SUITE_EXCLUDE)
    list(FILTER files EXCLUDE REGEX "/${left_out}$")
  endforeach()
  add_executable(${name}_tests ${files})
  target_link_libraries(${name}_tests PRIVATE vantreel_test_support GTest::gtest_main vantreel_warnings)
  target_link_options(${name}_tests PRIVATE -static)
  add_test(NAME ${name} COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/windows/run_test.sh $<TARGET_FILE:${name}_tests>)
  set_tests_properties(${name} PROPERTIES LABELS windows TIMEOUT 600)
endfunction()

windows_suite(records ${TESTS}/records/*_test.cpp)
windows_suite(ipc ${TESTS}/ipc/*_test.cpp)
windows_suite(codex_proxy ${TESTS}/services/codex_proxy/*_test.cpp)
windows_suite(utils ${TESTS}/utils/*_test.cpp)
windows_suite(models ${TESTS}/services/model_*_test.cpp ${TESTS}/services/secret_envelope*_test.cpp)
windows_suite(platform ${TESTS}/utils/platform/windows_command_line_test.cpp ${TESTS}/utils/platform/file_io_test.cpp
               ${TESTS}/utils/platform/single_instance_test.cpp ${TESTS}/utils/platform/file_scan_test.cpp
               ${TESTS}/utils/platform/tcp_test.cpp
               ${TESTS}/utils/platform/*_windows_test.cpp)
# A child for the process tests: it writes back the arguments its C run time split from its
# command line, copies its input, or starts a grandchild and sleeps.
add_executable(test_child ${TESTS}/support/test_child_windows.cpp)
target_link_options(test_child PRIVATE -static -municode)
add_dependencies(platform_tests test_child)
target_compile_definitions(platform_tests PRIVATE VANTREEL_TEST_CHILD="$<TARGET_FILE:test_child>")

# The installed layout, tested where it is installed: ctest installs the runtime into a stage
# folder, puts the layout test beside the installed executables and runs it there (never from the
# build folder, whose own copy of the resources would hide a missing install rule).
set(LAYOUT_STAGE ${CMAKE_BINARY_DIR}/installed)
add_executable(installed_layout_tests ${TESTS}/windows/installed_layout_windows_test.cpp)
target_link_libraries(installed_layout_tests PRIVATE vantreel_test_support GTest::gtest_main vantreel_warnings)
target_link_options(installed_layout_tests PRIVATE -static)
add_test(NAME install_stage
         COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DSTAGE=${LAYOUT_STAGE}
                 -DTEST_PROGRAM=$<TARGET_FILE:installed_layout_tests> -P ${PROJECT_SOURCE_DIR}/cmake/windows/stage_install.cmake)
set_tests_properties(install_stage PROPERTIES FIXTURES_SETUP installed LABELS windows)
add_test(NAME installed_layout COMMAND wine ${LAYOUT_STAGE}/installed_layout_tests.exe)
set_tests_properties(installed_layout PROPERTIES FIXTURES_REQUIRED installed LABELS windows TIMEOUT 600)

# A fresh Wine prefix at `dir`, booted for `user` (Wine names the profile folder after USER), as
# the ctest fixture `fixture`: entries `prefix_test` (the boot) and `prefix_test`_stop.
function(wine_prefix_fixture prefix_test dir user fixture)
  add_test(NAME ${prefix_test}
           COMMAND sh -c "rm -rf \"$0\" && USER=$1 WINEPREFIX=\"$0\" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= wineboot -i >/dev/null 2>&1; WINEPREFIX=\"$0\" timeout 60 wineserver -w; exit 0"
                   ${dir} ${user})
  add_test(NAME ${prefix_test}_stop COMMAND sh -c "WINEPREFIX=\"$0\" wineserver -k; WINEPREFIX=\"$0\" timeout 60 wineserver -w; exit 0" ${dir})
  set_tests_properties(${prefix_test} PROPERTIES FIXTURES_SETUP ${fixture} LABELS windows)
  set_tests_properties(${prefix_test}_stop PROPERTIES FIXTURES_CLEANUP ${fixture} LABELS windows)
endfunction()

# A user whose profile folder is not ASCII: the suite runs in a Wine prefix of its own, booted for
# the user "Zoë" (Wine names the profile folder after USER), against the real profile folder.
set(UNICODE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix-unicode)
windows_suite(unicode_profile ${TESTS}/windows/unicode_profile_windows_test.cpp)
wine_prefix_fixture(unicode_profile_prefix ${UNICODE_PREFIX} Zoë unicode_prefix)
set_tests_properties(unicode_profile PROPERTIES FIXTURES_REQUIRED unicode_prefix
                     ENVIRONMENT "WINEPREFIX=${UNICODE_PREFIX};USER=Zoë;VANTREEL_UNICODE_PROFILE=1")

# The command groups and the services whose fixtures are files, batch-file fakes and loopback
# servers written in C++: one program each. The pinned node peers, the stand-in llama-server (a
# POSIX program for the command groups; the local model server's suite has a Windows build of it)
# and the fixture folders are reached at their paths on the build machine (Wine maps them through
# drive Z:); the tests that need a POSIX-only fixture skip themselves on Windows.
set(WINDOWS_SUITE_PATHS VANTREEL_PEERS_BIN="${PROJECT_SOURCE_DIR}/tests/peers/node_modules/.bin"
                        VANTREEL_PEERS_DIR="${PROJECT_SOURCE_DIR}/tests/peers"
                        VANTREEL_TOOL_CONFIG_FIXTURES="${TESTS}/services/tool_config/fixtures"
                        VANTREEL_LLM_FIXTURES="${TESTS}/services/agent/fixtures/llm"
                        VANTREEL_STORE_FIXTURES="${TESTS}/services/local_llm/fixtures"
                        VANTREEL_PYTHON_SERVER_FIXTURES="${TESTS}/services/local_llm/fixtures/python")
windows_suite(commands ${TESTS}/commands/*_test.cpp EXCLUDE ssh_commands_test.cpp update_group_test.cpp)
windows_suite(tools ${TESTS}/services/tools/*_test.cpp)
windows_suite(tool_config ${TESTS}/services/tool_config/*_test.cpp)
windows_suite(news ${TESTS}/services/news/*_test.cpp)
windows_suite(usage ${TESTS}/services/usage/*_test.cpp)
windows_suite(agent ${TESTS}/services/agent/*_test.cpp EXCLUDE web_fetch_test.cpp)
windows_suite(anthropic_proxy ${TESTS}/services/anthropic_proxy/*_test.cpp)
windows_suite(codex_proxy_server ${TESTS}/services/codex_proxy/server/*_test.cpp EXCLUDE codex_peer_test.cpp)
windows_suite(local_llm ${TESTS}/services/local_llm/*_test.cpp)
foreach(suite commands tools tool_config news usage agent anthropic_proxy codex_proxy_server local_llm)
  target_compile_definitions(${suite}_tests PRIVATE ${WINDOWS_SUITE_PATHS})
endforeach()
target_compile_definitions(commands_tests PRIVATE VANTREEL_STUB_LLAMA_SERVER="")
# The local model server's suite starts the stand-in llama-server built for Windows.
add_executable(stub_llama_server ${TESTS}/services/local_llm/stub_llama_server.cpp)
target_link_libraries(stub_llama_server PRIVATE ws2_32)
target_link_options(stub_llama_server PRIVATE -static)
add_dependencies(local_llm_tests stub_llama_server)
target_compile_definitions(local_llm_tests PRIVATE VANTREEL_STUB_LLAMA_SERVER="$<TARGET_FILE:stub_llama_server>")

# The browser's main road (add a model, apply it to Codex, restore) against the Windows test host
# under Wine, in a prefix of its own booted for the user "e2e": the same script as on Linux, with
# the host started through wine and the user's profile folder as the home.
set(E2E_PREFIX ${CMAKE_BINARY_DIR}/wineprefix-e2e)
wine_prefix_fixture(e2e_main_road_prefix ${E2E_PREFIX} e2e e2e_prefix)
add_test(NAME e2e_main_road COMMAND node --test ${TESTS}/e2e/main_road.test.mjs WORKING_DIRECTORY ${TESTS}/e2e)
set_tests_properties(e2e_main_road PROPERTIES FIXTURES_REQUIRED e2e_prefix LABELS windows TIMEOUT 600
                     ENVIRONMENT "VANTREEL_TEST_HOST=$<TARGET_FILE:vantreel_test_host>;VANTREEL_TEST_HOST_WINEPREFIX=${E2E_PREFIX};VANTREEL_TEST_HOST_WINEUSER=e2e")
