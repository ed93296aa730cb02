# Read by CTest for each widget test program (see kro_add_widget_tests): asks the built program for its test
# classes and adds one test per class, so that the classes of a program run side by side. A program that is not
# built, or cannot list its classes, becomes one test that runs it whole and fails as the program does.
# Set before the include: KRO_TESTS_NAME, KRO_TESTS_PROGRAM, KRO_TESTS_DIR (see kro_discover_tests).
# A function that hangs is ended by Qt Test's own watchdog (QTEST_FUNCTION_TIMEOUT, nine minutes), within the
# class's twenty minutes.
kro_program_listing(kro_wt_listed --list-classes)
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" kro_wt_classes "${kro_wt_listed}")
kro_add_discovered_tests("${kro_wt_classes}" "" "")
