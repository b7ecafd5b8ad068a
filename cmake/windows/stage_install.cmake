# Installs the runtime of the build folder BUILD into a fresh STAGE folder and copies the test
# program TEST_PROGRAM beside the installed executables (cmake -P; run by ctest).
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${STAGE} --component runtime
                COMMAND_ERROR_IS_FATAL ANY)
file(COPY ${TEST_PROGRAM} DESTINATION ${STAGE})
