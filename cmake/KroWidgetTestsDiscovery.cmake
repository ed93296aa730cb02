# Read by CTest for each widget test program (see kro_add_widget_tests): asks the built program for its test
# classes and adds one test per class, so that the classes of a program run side by side. A program that is not
# built, or cannot list its classes, becomes one test that runs it whole and fails as the program does.
# Set before the include: KRO_TESTS_NAME, KRO_TESTS_PROGRAM, KRO_TESTS_DIR (see kro_discover_tests).
# A function that hangs is ended by Qt Test's own watchdog (QTEST_FUNCTION_TIMEOUT, nine minutes), within the
# class's twenty minutes.
set(kro_wt_classes "")
if(EXISTS "${KRO_TESTS_PROGRAM}")
    execute_process(COMMAND "${KRO_TESTS_PROGRAM}" --list-classes
        OUTPUT_VARIABLE kro_wt_listed
        RESULT_VARIABLE kro_wt_result
        ERROR_QUIET
        TIMEOUT 60)
    if(kro_wt_result EQUAL 0)
        string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" kro_wt_classes "${kro_wt_listed}")
    endif()
endif()
if(kro_wt_classes)
    foreach(kro_wt_class IN LISTS kro_wt_classes)
        kro_add_discovered_test("${KRO_TESTS_NAME}.${kro_wt_class}" "${kro_wt_class}")
    endforeach()
else()
    kro_add_discovered_test("${KRO_TESTS_NAME}")
endif()
