# orvane_test(NAME SOURCES... [LIBS...] [DEPENDS targets...] [XVFB] [TIMEOUT s] [LABELS...]):
# one GoogleTest binary per test file, each of its tests a CTest test.
# Tests run with the source tree and the built programs known through environment variables,
# so they can start the programs as child processes and write fixtures to temporary dirs.
# DEPENDS names the programs a test starts, so that building the test builds them too.
# XVFB runs each test (and the listing of the binary's tests) inside xvfb-run, on an X server
# of its own (1280x800, 24 bits). -noreset keeps that server from resetting when a test's window
# closes, which would make the next window find no display.
function(orvane_test name)
    cmake_parse_arguments(T "XVFB" "TIMEOUT" "SOURCES;LIBS;LABELS;DEPENDS" ${ARGN})
    if(NOT BUILD_TESTING)
        return()
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} orvane_testsupport GTest::gtest_main orvane_warnings)
    if(T_DEPENDS)
        add_dependencies(${name} ${T_DEPENDS})
    endif()
    if(T_XVFB)
        find_program(XVFB_RUN xvfb-run REQUIRED)
        # gtest_discover_tests puts a target's emulator before the binary both when it lists
        # the tests and in every test's command.
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
            "${XVFB_RUN};-a;-s;-screen 0 1280x800x24 -noreset")
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        TEST_LIST ${name}_TESTS
        PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
    # gtest_discover_tests splits a list-valued property into separate arguments (only the
    # first variable would be set), so the environment is set on the discovered tests by a
    # script that ctest includes after the discovery's own.
    # Leaks are checked everywhere but in the client's tests: the graphics drivers that SDL
    # loads at run time keep allocations that cannot even be named in a suppression.
    set(leaks 1)
    if(CMAKE_CURRENT_SOURCE_DIR MATCHES "orvane-client")
        set(leaks 0)
    endif()
    set(env "ORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORVANE_BINARY_DIR=${PROJECT_BINARY_DIR};SDL_AUDIODRIVER=dummy;ASAN_OPTIONS=detect_leaks=${leaks};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0")
    set(env_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_env.cmake")
    file(WRITE "${env_file}"
        "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${env}]==])\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${env_file}")
endfunction()
