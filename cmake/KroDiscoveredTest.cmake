# Read by CTest before a test program's discovery script (see kro_discover_tests): what such a script asks the
# program and how it adds the tests. A test gets twenty minutes: a GoogleTest suite or a widget test class may hold a
# dozen tests that each wait on a real server.

# kro_program_listing(<variable> <arguments...>): what KRO_TESTS_PROGRAM prints when run with the arguments in
# KRO_TESTS_DIR; empty when the program is not built or does not end well within a minute.
function(kro_program_listing variable)
    set(listed "")
    if(EXISTS "${KRO_TESTS_PROGRAM}")
        execute_process(COMMAND "${KRO_TESTS_PROGRAM}" ${ARGN}
            WORKING_DIRECTORY "${KRO_TESTS_DIR}"
            OUTPUT_VARIABLE output
            RESULT_VARIABLE result
            ERROR_QUIET
            TIMEOUT 60)
        if(result EQUAL 0)
            set(listed "${output}")
        endif()
    endif()
    set(${variable} "${listed}" PARENT_SCOPE)
endfunction()

# kro_add_discovered_test(<test name> [arguments...]): a test that runs KRO_TESTS_PROGRAM with the arguments in
# KRO_TESTS_DIR, with the program's labels and environment.
function(kro_add_discovered_test test_name)
    add_test("${test_name}" "${KRO_TESTS_PROGRAM}" ${ARGN})
    set_tests_properties("${test_name}" PROPERTIES
        LABELS "${KRO_TESTS_LABELS}"
        WORKING_DIRECTORY "${KRO_TESTS_DIR}"
        TIMEOUT 1200)
    if(KRO_TESTS_ENVIRONMENT)
        set_tests_properties("${test_name}" PROPERTIES ENVIRONMENT "${KRO_TESTS_ENVIRONMENT}")
    endif()
endfunction()

# kro_add_discovered_tests(<parts> <prefix> <suffix>): one test <program>.<part> per part of the list, running the
# program with the one argument <prefix><part><suffix>; without parts (a program not built, or one that could not
# list them), one test that runs the program whole and fails as the program does.
function(kro_add_discovered_tests parts prefix suffix)
    if(NOT parts)
        kro_add_discovered_test("${KRO_TESTS_NAME}")
        return()
    endif()
    foreach(part IN LISTS parts)
        kro_add_discovered_test("${KRO_TESTS_NAME}.${part}" "${prefix}${part}${suffix}")
    endforeach()
endfunction()
