# Read by CTest before a test program's discovery script (see kro_discover_tests): the one way such a script adds a
# test. kro_add_discovered_test(<test name> [arguments...]) runs KRO_TESTS_PROGRAM with the arguments in
# KRO_TESTS_DIR, with the program's labels and environment. A test gets twenty minutes: a GoogleTest suite or a widget
# test class may hold a dozen tests that each wait on a real server.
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
