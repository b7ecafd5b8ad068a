# The Windows x86-64 build (cross-built with MinGW-w64, its tests run under Wine): the portable
# core (records, the Responses/Chat conversion, utils and the Windows back end of the platform
# layer) and its test programs. The GTK shell has no Windows counterpart here.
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
target_compile_definitions(vantreel_host_headers INTERFACE FMT_HEADER_ONLY BOOST_ALL_NO_LIB
                                                           _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)

set(OPENSSL_USE_STATIC_LIBS ON)
set(OPENSSL_ROOT_DIR ${VANTREEL_MINGW_PREFIX})
find_package(OpenSSL 3 REQUIRED)
find_package(GTest REQUIRED CONFIG PATHS ${VANTREEL_MINGW_PREFIX} NO_DEFAULT_PATH)
find_package(Threads REQUIRED)

set(SRC ${PROJECT_SOURCE_DIR}/src)
file(GLOB WIN_CORE_SOURCES CONFIGURE_DEPENDS
     ${SRC}/records/*.cpp ${SRC}/services/codex_proxy/*.cpp ${SRC}/utils/*.cpp
     ${SRC}/utils/platform/*_windows.cpp)
# The platform files that hold on every system.
foreach(f windows_command_line data_dir machine path_lookup powershell process video_adapters gui_launch)
  list(APPEND WIN_CORE_SOURCES ${SRC}/utils/platform/${f}.cpp)
endforeach()
add_library(vantreel_core STATIC ${WIN_CORE_SOURCES})
target_include_directories(vantreel_core PUBLIC ${SRC})
target_compile_definitions(vantreel_core PUBLIC VANTREEL_VERSION="${PROJECT_VERSION}")
target_link_libraries(vantreel_core PUBLIC vantreel_host_headers OpenSSL::Crypto Threads::Threads ws2_32 mswsock
                                           crypt32 bcrypt advapi32 shell32 ole32 uuid PRIVATE vantreel_warnings)
# Windows' own headers carry definitions that -Wextra flags; they stay warnings-as-errors for ours.
target_compile_options(vantreel_core PRIVATE -Wno-cast-function-type)

set(TESTS ${PROJECT_SOURCE_DIR}/tests)
add_library(vantreel_test_support STATIC ${TESTS}/support/temp_home.cpp)
target_include_directories(vantreel_test_support PUBLIC ${TESTS})
target_link_libraries(vantreel_test_support PUBLIC vantreel_core GTest::gtest GTest::gmock PRIVATE vantreel_warnings)

# The suites that hold on Windows: one program per folder, as on Linux, run by ctest through Wine
# (the toolchain's emulator).
function(windows_suite name)
  file(GLOB files CONFIGURE_DEPENDS ${ARGN})
  add_executable(${name}_tests ${files})
  target_link_libraries(${name}_tests PRIVATE vantreel_test_support GTest::gtest_main vantreel_warnings)
  target_link_options(${name}_tests PRIVATE -static)
  add_test(NAME ${name} COMMAND ${name}_tests)
  set_tests_properties(${name} PROPERTIES LABELS windows TIMEOUT 600)
endfunction()

windows_suite(records ${TESTS}/records/*_test.cpp)
windows_suite(codex_proxy ${TESTS}/services/codex_proxy/*_test.cpp)
windows_suite(utils ${TESTS}/utils/*_test.cpp)
windows_suite(platform ${TESTS}/utils/platform/windows_command_line_test.cpp ${TESTS}/utils/platform/*_windows_test.cpp)
# A child for the process tests: it writes back the arguments its C run time split from its
# command line, copies its input, or starts a grandchild and sleeps.
add_executable(test_child ${TESTS}/support/test_child_windows.cpp)
target_link_options(test_child PRIVATE -static -municode)
add_dependencies(platform_tests test_child)
target_compile_definitions(platform_tests PRIVATE VANTREEL_TEST_CHILD="$<TARGET_FILE:test_child>")
