# Read by CTest for each GoogleTest program whose tests run by suite (see kro_add_tests): asks the built program for
# its tests and adds one test per suite, <program>.<suite>, that runs the suite's tests in one process. A program
# that is not built, or cannot list its tests, becomes one test that runs it whole and fails as the program does.
# Set before the include: KRO_TESTS_NAME, KRO_TESTS_PROGRAM, KRO_TESTS_DIR (see kro_discover_tests).
set(kro_gt_suites "")
if(EXISTS "${KRO_TESTS_PROGRAM}")
    execute_process(COMMAND "${KRO_TESTS_PROGRAM}" --gtest_list_tests
        WORKING_DIRECTORY "${KRO_TESTS_DIR}"
        OUTPUT_VARIABLE kro_gt_listed
        RESULT_VARIABLE kro_gt_result
        ERROR_QUIET
        TIMEOUT 60)
    if(kro_gt_result EQUAL 0)
        # A suite's line starts in the first column and its name ends with a dot ("Suite." or "Prefix/Suite.", a
        # comment may follow); the tests below it are indented.
        string(REGEX MATCHALL "\n[^ \n#][^ \n]*\\." kro_gt_lines "\n${kro_gt_listed}")
        foreach(kro_gt_line IN LISTS kro_gt_lines)
            string(REGEX REPLACE "^\n(.*)\\.$" "\\1" kro_gt_suite "${kro_gt_line}")
            list(APPEND kro_gt_suites "${kro_gt_suite}")
        endforeach()
    endif()
endif()
if(kro_gt_suites)
    foreach(kro_gt_suite IN LISTS kro_gt_suites)
        kro_add_discovered_test("${KRO_TESTS_NAME}.${kro_gt_suite}" "--gtest_filter=${kro_gt_suite}.*")
    endforeach()
else()
    kro_add_discovered_test("${KRO_TESTS_NAME}")
endif()
