# Read by CTest for each GoogleTest program whose tests run by suite (see kro_add_tests): asks the built program for
# its tests and adds one test per suite, <program>.<suite>, that runs the suite's tests in one process. A program
# that is not built, or cannot list its tests, becomes one test that runs it whole and fails as the program does.
# Set before the include: KRO_TESTS_NAME, KRO_TESTS_PROGRAM, KRO_TESTS_DIR (see kro_discover_tests).
kro_program_listing(kro_gt_listed --gtest_list_tests)
# A suite's line starts in the first column and its name ends with a dot ("Suite." or "Prefix/Suite.", a comment may
# follow); the tests below it are indented.
string(REGEX MATCHALL "\n[^ \n#][^ \n]*\\." kro_gt_lines "\n${kro_gt_listed}")
set(kro_gt_suites "")
foreach(kro_gt_line IN LISTS kro_gt_lines)
    string(REGEX REPLACE "^\n(.*)\\.$" "\\1" kro_gt_suite "${kro_gt_line}")
    list(APPEND kro_gt_suites "${kro_gt_suite}")
endforeach()
kro_add_discovered_tests("${kro_gt_suites}" "--gtest_filter=" ".*")
