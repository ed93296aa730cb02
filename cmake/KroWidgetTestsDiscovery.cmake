# Read by CTest for each widget test program (see kro_add_widget_tests): asks the built program for its test
# classes and adds one test per class, so that the classes of a program run side by side. A program that is not
# built, or cannot list its classes, becomes one test that runs it whole and fails as the program does.
# Set before the include: KRO_WT_NAME, KRO_WT_PROGRAM, KRO_WT_DIR, KRO_WT_ENVIRONMENT, KRO_WT_LABELS.
# A function that hangs is ended by Qt Test's own watchdog (QTEST_FUNCTION_TIMEOUT, nine minutes); a class of several
# functions that each wait on a real server takes five minutes on an idle machine, so a class gets twenty.
set(kro_wt_classes "")
if(EXISTS "${KRO_WT_PROGRAM}")
    execute_process(COMMAND "${KRO_WT_PROGRAM}" --list-classes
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
        add_test("${KRO_WT_NAME}.${kro_wt_class}" "${KRO_WT_PROGRAM}" "${kro_wt_class}")
        set_tests_properties("${KRO_WT_NAME}.${kro_wt_class}" PROPERTIES
            ENVIRONMENT "${KRO_WT_ENVIRONMENT}"
            LABELS "${KRO_WT_LABELS}"
            WORKING_DIRECTORY "${KRO_WT_DIR}"
            TIMEOUT 1200)
    endforeach()
else()
    add_test("${KRO_WT_NAME}" "${KRO_WT_PROGRAM}")
    set_tests_properties("${KRO_WT_NAME}" PROPERTIES
        ENVIRONMENT "${KRO_WT_ENVIRONMENT}"
        LABELS "${KRO_WT_LABELS}"
        WORKING_DIRECTORY "${KRO_WT_DIR}"
        TIMEOUT 1200)
endif()
