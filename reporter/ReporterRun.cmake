# The run's part of kro_reporter (included by CMakeLists.txt): the program entry, the run object, the data
# module, the device tree and accounts, the mail; their tests; the program KRO_Reporter.
list(APPEND KRO_REPORTER_RUN_SOURCES
    U_AppOptions.cpp
    U_DeviceList.cpp
    U_KROReporter.cpp
    U_UserManager.cpp
    UDM_Reporter.cpp)
list(APPEND KRO_REPORTER_TEST_SOURCES
    tests/KRO_Reporter_test.cpp
    tests/ReportMail_test.cpp
    tests/ReportRunSupport.cpp
    tests/U_DeviceList_test.cpp
    tests/UDM_Reporter_test.cpp)

add_executable(KRO_Reporter KRO_Reporter.cpp)
target_link_libraries(KRO_Reporter PRIVATE kro_reporter)
kro_target_defaults(KRO_Reporter)

# The end-to-end tests start the real program.
function(kro_reporter_run_tests)
    if(TARGET kro_reporter_tests)
        add_dependencies(kro_reporter_tests KRO_Reporter)
        target_compile_definitions(kro_reporter_tests PRIVATE KRO_REPORTER_PATH="$<TARGET_FILE:KRO_Reporter>")
    endif()
endfunction()
cmake_language(DEFER CALL kro_reporter_run_tests)

# The server's schedule starting the real program from the folder of the server's program file, and the program
# run by hand beside two real servers of one host.
kro_add_tests(kro_scheduled_report_tests
    SOURCES tests/ScheduledReport_test.cpp tests/ReporterBesideServers_test.cpp tests/ReporterDatabaseOfHome_test.cpp
        tests/ReportRunSupport.cpp
    DEPS kro_reporter kro_testing_server ${KRO_REPORTER_TEST_DEPS})
if(TARGET kro_scheduled_report_tests)
    add_dependencies(kro_scheduled_report_tests KRO_Reporter)
    target_compile_definitions(kro_scheduled_report_tests PRIVATE KRO_REPORTER_PATH="$<TARGET_FILE:KRO_Reporter>")
endif()
