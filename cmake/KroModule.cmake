# Helpers shared by every module: one to add a module library, one to add its test program.

# Compile options every target of the project gets.
function(kro_target_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
    # __FILE__ (the section of assertion entries in the daily log) names a source relative to the source tree,
    # never the build machine's folder.
    target_compile_options(${target} PRIVATE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
    if(KRO_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS KRO_VERSION="${PROJECT_VERSION}")
endfunction()

# kro_add_module(<name> [SHARED] SOURCES <files...> [PUBLIC_DEPS <targets...>] [PRIVATE_DEPS <targets...>])
# Adds a library whose headers are included as "<folder>/<file>.h" relative to the source root.
function(kro_add_module name)
    cmake_parse_arguments(ARG "SHARED" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
    if(ARG_SHARED)
        add_library(${name} SHARED ${ARG_SOURCES})
    else()
        add_library(${name} STATIC ${ARG_SOURCES})
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    kro_target_defaults(${name})
endfunction()

# kro_add_tests(<name> SOURCES <files...> DEPS <targets...> [ENVIRONMENT <VAR=value...>] [LABELS <labels...>])
# Adds a GoogleTest program and registers each of its tests with CTest (discovered when ctest runs).
function(kro_add_tests name)
    if(NOT KRO_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;ENVIRONMENT;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} kro_testing GTest::gtest GTest::gmock)
    kro_target_defaults(${name})
    set(env "KRO_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "KRO_TEST_BINARY_DIR=${PROJECT_BINARY_DIR}" ${ARG_ENVIRONMENT})
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "${env}" LABELS "${name};${ARG_LABELS}" TIMEOUT 300)
endfunction()

# kro_add_benchmark(<name> SOURCES <files...> DEPS <targets...>)
function(kro_add_benchmark name)
    if(NOT KRO_BUILD_BENCH)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
    kro_target_defaults(${name})
endfunction()

# kro_add_widget_tests(<name> SOURCES <files...> DEPS <targets...>)
# Adds a Qt Test program whose test classes register with KRO_WIDGET_TEST (testing/WidgetTest.h) and runs it as
# one CTest test on the offscreen platform; screenshots land in widget-shots/ of the module's build folder.
function(kro_add_widget_tests name)
    if(NOT KRO_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} kro_testing_ui Qt6::Test)
    kro_target_defaults(${name})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KRO_WIDGET_SHOTS=${CMAKE_CURRENT_BINARY_DIR}/widget-shots"
        LABELS "${name};widgets"
        TIMEOUT 300)
endfunction()
