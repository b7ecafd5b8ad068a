# Tests of the application that need more than the plain test program: the paths of the real
# binaries, and the desktop build under Xvfb.
if(TARGET app_tests)
  target_compile_definitions(app_tests PRIVATE VANTREEL_TEST_HOST_EXE="$<TARGET_FILE:vantreel_test_host>")
  add_dependencies(app_tests vantreel_test_host)
  if(VANTREEL_BUILD_GUI)
    target_compile_definitions(app_tests PRIVATE VANTREEL_EXE="$<TARGET_FILE:vantreel>")
    add_dependencies(app_tests vantreel)
  endif()
endif()

if(VANTREEL_BUILD_GUI)
  add_executable(app_gui_tests ${CMAKE_CURRENT_LIST_DIR}/gui/main_window_gui.cpp ${VANTREEL_PROCESS_START})
  target_link_libraries(app_gui_tests PRIVATE vantreel_shell_gtk vantreel_test_support GTest::gtest_main vantreel_warnings)
  target_compile_definitions(app_gui_tests PRIVATE VANTREEL_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
  add_test(NAME app_gui COMMAND xvfb-run -a -s "-screen 0 1920x1080x24" $<TARGET_FILE:app_gui_tests>)
  set_tests_properties(app_gui PROPERTIES LABELS gui TIMEOUT 300)

  # The shell's script API with a real window manager (openbox, started by the test).
  add_executable(app_shell_gui_tests ${CMAKE_CURRENT_LIST_DIR}/gui/shell_gui.cpp ${VANTREEL_PROCESS_START})
  target_link_libraries(app_shell_gui_tests PRIVATE vantreel_shell_gtk vantreel_test_support GTest::gtest_main vantreel_warnings)
  target_compile_definitions(app_shell_gui_tests PRIVATE VANTREEL_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts"
                                                         VANTREEL_GUI_PAGES="${CMAKE_CURRENT_LIST_DIR}/gui/pages")
  add_test(NAME app_shell_gui COMMAND xvfb-run -a -s "-screen 0 1920x1080x24" $<TARGET_FILE:app_shell_gui_tests>)
  set_tests_properties(app_shell_gui PROPERTIES LABELS gui TIMEOUT 300)
endif()
