# Helpers shared by every module: one to add a module library, one to add its test program.

option(KRO_PCH "Precompile the standard, Qt and GoogleTest headers most units include" ON)
# Units compiled in batches share the work of instantiating the Qt, GoogleTest and standard templates they all use,
# and of generating and instrumenting the inline code of those templates once per batch instead of once per unit.
# The sanitizer presets turn it on; the debug build keeps one unit at a time, where a unit that leans on an include
# of another unit of its batch shows.
option(KRO_UNITY_BUILD "Compile the units of each library and test program in batches" OFF)
# A test program starts in about a tenth of a second under the sanitizers, before its first test: the suite of some
# 1,400 GoogleTest tests spends minutes of processor time starting programs when each test runs in one of its own.
option(KRO_TESTS_BY_SUITE "Register each GoogleTest suite as one CTest test instead of each test" OFF)
# The sanitizer preset that CI builds configures the benchmarks without building them: scripts/unit-check.py parses
# their units, as the release build compiles them, while sanitized benchmark programs would measure nothing.
option(KRO_BENCH_EXCLUDE_FROM_ALL "Leave the benchmark programs out of the default build" OFF)

# A build that runs only some widget test classes (the Thread sanitizer's run, see scripts/test.sh) names them here as
# <program>.<class>: each program named compiles only the units that register one of its named classes, and those
# that register none (its fixtures). Programs not named are built whole.
set(KRO_WIDGET_TEST_CLASSES "" CACHE STRING "Widget test classes to build, <program>.<class>; empty builds all")
# The same for the GoogleTest programs, by suite name: each program compiles only the units that hold a test or an
# instantiation of a suite named here, and those that hold none (its fixtures). Empty builds every unit.
set(KRO_TEST_SUITES "" CACHE STRING "GoogleTest suites to build, <suite>; empty builds all")

# kro_unity(<target> <alone-sources...>)
# Batches the target's units when KRO_UNITY_BUILD is on, except the units named: each of those defines a name in its
# anonymous namespace that another unit of the target defines too (with the same signature, or with another one,
# which a batch would make an overload), or names a namespace that another unit's own namespace of that name would
# hide, and compiles on its own.
function(kro_unity target)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ${KRO_UNITY_BUILD})
    if(ARGN)
        set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
endfunction()

# The headers most units include, parsed once per kind of target instead of once per unit. A unit still includes
# what it uses: a build with -DKRO_PCH=OFF shows a missing include.
set(KRO_PCH_CORE
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <functional> <map> <memory>
    <mutex> <optional> <set> <stdexcept> <string> <thread> <vector>
    <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QList> <QObject> <QString> <QStringList> <QVariant>
    <QtEndian>)
set(KRO_PCH_WIDGETS <QAbstractItemModel> <QAction> <QApplication> <QBrush> <QCheckBox> <QColor> <QComboBox> <QDialog>
    <QHBoxLayout> <QHeaderView> <QImage> <QKeyEvent> <QLabel> <QLineEdit> <QMenu> <QMessageBox> <QPainter> <QPoint>
    <QPushButton> <QRect> <QSize> <QStandardItemModel> <QStyledItemDelegate> <QTabWidget> <QTreeView> <QTreeWidget>
    <QVBoxLayout> <QWidget>)
set(KRO_PCH_WIDGET_TESTS <gtest/gtest.h> <QSignalSpy> <QTest>)

# kro_widget_test_macros(<target>)
# Qt Test's headers read which of Qt's modules a program links, and the folders Qt gives each test program (for
# QFINDTESTDATA, which no test of ours uses); GoogleTest's read how it was built. Every widget test program and their
# shared precompiled header are given the same: GoogleTest and Qt Network linked, the folders left undefined. gcc
# refuses a precompiled header whose macros differ from the unit's where its headers read them.
function(kro_widget_test_macros target)
    target_link_libraries(${target} PRIVATE Qt6::Test Qt6::Network GTest::gtest)
    target_compile_options(${target} PRIVATE -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)
endfunction()

# kro_use_pch(<target> <kind>)
# Gives the target the precompiled headers of its kind: lib (module libraries), widget_lib (module libraries
# with widgets), tests (GoogleTest programs), widget_tests (Qt Test programs). The targets of one kind compile
# with the same flags, so they share one precompiled header, made by a small target of that kind.
function(kro_use_pch target kind)
    if(NOT KRO_PCH)
        return()
    endif()
    set(owner kro_pch_${kind})
    if(NOT TARGET ${owner})
        set(source ${PROJECT_BINARY_DIR}/pch/${owner}.cpp)
        if(kind MATCHES "tests$")
            file(WRITE ${source} "int main() { return 0; }\n")
            add_executable(${owner} ${source})
        else()
            file(WRITE ${source} "namespace { [[maybe_unused]] const int Unused = 0; }\n")
            add_library(${owner} STATIC ${source})
        endif()
        set(headers ${KRO_PCH_CORE})
        set(deps Qt6::Core)
        if(kind MATCHES "^widget")
            list(APPEND headers ${KRO_PCH_WIDGETS})
            list(APPEND deps Qt6::Widgets)
        endif()
        if(kind STREQUAL "tests")
            list(APPEND headers <gtest/gtest.h>)
            list(APPEND deps GTest::gtest)
        endif()
        if(kind STREQUAL "widget_tests")
            list(APPEND headers ${KRO_PCH_WIDGET_TESTS})
            kro_widget_test_macros(${owner})
        endif()
        target_link_libraries(${owner} PRIVATE ${deps})
        kro_target_defaults(${owner})
        target_precompile_headers(${owner} PRIVATE ${headers})
        if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
            # Clang records the times of the headers it precompiled and refuses the result when they differ; ccache
            # hands a cached one to another checkout, whose generated header is newer.
            target_compile_options(${owner} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
        endif()
    endif()
    target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

# Compile options every target of the project gets.
function(kro_target_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # GCC warns of members left out of a designated initializer, whose defaults are meant; Clang does not.
        target_compile_options(${target} PRIVATE -Wno-missing-field-initializers)
    endif()
    # __FILE__ (the section of assertion entries in the daily log) names a source relative to the source tree,
    # never the build machine's folder. The compiler sees a source by its absolute path, or by a path relative to
    # the folder it runs in when ccache's base_dir rewrites it: both are mapped.
    target_compile_options(${target} PRIVATE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
    if(CMAKE_GENERATOR MATCHES "Ninja")
        set(compile_dir ${CMAKE_BINARY_DIR})
    else()
        get_target_property(compile_dir ${target} BINARY_DIR)
    endif()
    file(RELATIVE_PATH source_from_build ${compile_dir} ${PROJECT_SOURCE_DIR})
    string(REGEX REPLACE "/+$" "" source_from_build "${source_from_build}")
    if(source_from_build)
        target_compile_options(${target} PRIVATE -fmacro-prefix-map=${source_from_build}/=)
    endif()
    if(KRO_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS KRO_VERSION="${PROJECT_VERSION}")
    set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE ${KRO_MOC})
    # Once the folder's CMakeLists.txt has listed every unit of the target.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL kro_moc_where_needed [[${target}]])")
endfunction()

# kro_moc_where_needed(<target>)
# AUTOMOC gives each target a step that runs moc over its units and the headers beside them, and a unit that
# compiles what moc wrote: a target none of whose files declares a meta-object (Q_OBJECT, Q_GADGET, Q_NAMESPACE,
# Q_PLUGIN_METADATA) has AUTOMOC turned off. The files are read when the build folder is configured: a target that
# gains its first such class needs the folder configured again (scripts/configure.sh, which scripts/test.sh runs).
# Units generated into the build folder declare no meta-objects; a unit named by a generator expression keeps
# AUTOMOC on.
function(kro_moc_where_needed target)
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    set(files "")
    foreach(source IN LISTS sources)
        if(source MATCHES "\\$<")
            return()
        endif()
        get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${dir}")
        cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE generated)
        if(generated)
            continue()
        endif()
        list(APPEND files "${path}")
        if(path MATCHES "\\.(cpp|cc|cxx)$")
            string(REGEX REPLACE "\\.[^.]*$" "" base "${path}")
            list(APPEND files "${base}.h" "${base}_p.h" "${base}.hpp")
        endif()
    endforeach()
    foreach(file IN LISTS files)
        if(EXISTS "${file}" AND NOT IS_DIRECTORY "${file}")
            file(STRINGS "${file}" declared REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_PLUGIN_METADATA" LIMIT_COUNT 1)
            if(declared)
                return()
            endif()
        endif()
    endforeach()
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()

# kro_add_module(<name> [SHARED] SOURCES <files...> [PUBLIC_DEPS <targets...>] [PRIVATE_DEPS <targets...>]
#                [ALONE <files...>])
# Adds a library whose headers are included as "<folder>/<file>.h" relative to the source root. ALONE names the
# units kept out of the batches (see kro_unity).
function(kro_add_module name)
    cmake_parse_arguments(ARG "SHARED" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS;ALONE" ${ARGN})
    if(ARG_SHARED)
        add_library(${name} SHARED ${ARG_SOURCES})
    else()
        add_library(${name} STATIC ${ARG_SOURCES})
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    kro_target_defaults(${name})
    kro_unity(${name} ${ARG_ALONE})
    if(Qt6::Widgets IN_LIST ARG_PUBLIC_DEPS OR Qt6::Widgets IN_LIST ARG_PRIVATE_DEPS)
        kro_use_pch(${name} widget_lib)
    else()
        kro_use_pch(${name} lib)
    endif()
endfunction()

# kro_threads_label(<name> <labels-variable>)
# A test program that starts threads (its own, or in the code under test) carries the label "threads" and is
# built by the target kro_threads_tests: the programs a ThreadSanitizer run must cover.
function(kro_threads_label name labels_var)
    list(APPEND ${labels_var} threads)
    set(${labels_var} ${${labels_var}} PARENT_SCOPE)
    if(NOT TARGET kro_threads_tests)
        add_custom_target(kro_threads_tests)
    endif()
    add_dependencies(kro_threads_tests ${name})
endfunction()

# kro_discover_tests(<name> <script> <labels> <environment>)
# Has CTest read cmake/<script> when it runs, for the test program <name> of this folder: the script adds the
# program's tests through kro_add_discovered_test (cmake/KroDiscoveredTest.cmake), with KRO_TESTS_NAME,
# KRO_TESTS_PROGRAM (the built program), KRO_TESTS_DIR (this build folder), KRO_TESTS_LABELS and
# KRO_TESTS_ENVIRONMENT set before it.
function(kro_discover_tests name script labels environment)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_discovery.cmake)
    file(GENERATE OUTPUT ${include_file} CONTENT
"set(KRO_TESTS_NAME \"${name}\")
set(KRO_TESTS_PROGRAM \"$<TARGET_FILE:${name}>\")
set(KRO_TESTS_DIR \"${CMAKE_CURRENT_BINARY_DIR}\")
set(KRO_TESTS_LABELS \"${labels}\")
set(KRO_TESTS_ENVIRONMENT \"${environment}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/KroDiscoveredTest.cmake\")
include(\"${PROJECT_SOURCE_DIR}/cmake/${script}\")
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# kro_add_tests(<name> [THREADS] SOURCES <files...> DEPS <targets...> [ENVIRONMENT <VAR=value...>]
#               [ALONE <files...>])
# Adds a GoogleTest program and registers each of its tests with CTest (discovered when ctest runs), or each of its
# suites when KRO_TESTS_BY_SUITE is on (see KroGTestSuiteDiscovery.cmake), labelled with the program's name, and with
# "threads" when THREADS is given (see kro_threads_label). ALONE names the units kept out of the batches (see
# kro_unity).
function(kro_add_tests name)
    if(NOT KRO_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "THREADS" "" "SOURCES;DEPS;ENVIRONMENT;ALONE" ${ARGN})
    # The test program sets its environment itself, before main, so a test run straight from the build folder
    # behaves as under ctest (ctest 3.25 cannot carry more than one ENVIRONMENT entry through discovery). The
    # folders give way to the caller's; the module's own variables (such as TZ) always apply.
    set(env_lines "")
    foreach(item "KRO_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "KRO_TEST_BINARY_DIR=${PROJECT_BINARY_DIR}")
        string(REGEX REPLACE "^([^=]*)=(.*)$" "    ::setenv(\"\\1\", \"\\2\", 0);\n" line "${item}")
        string(APPEND env_lines "${line}")
    endforeach()
    foreach(item IN LISTS ARG_ENVIRONMENT)
        string(REGEX REPLACE "^([^=]*)=(.*)$" "    ::setenv(\"\\1\", \"\\2\", 1);\n" line "${item}")
        string(APPEND env_lines "${line}")
    endforeach()
    set(env_source ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cpp)
    file(GENERATE OUTPUT ${env_source} CONTENT
"// Generated by kro_add_tests: the test program's environment.
#include <cstdlib>
namespace {
struct TTestEnvironment {
    TTestEnvironment() {
${env_lines}    }
} const Environment;
} // namespace
")
    kro_wanted_test_units(ARG_SOURCES)
    add_executable(${name} ${ARG_SOURCES} ${env_source})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} kro_testing GTest::gtest GTest::gmock)
    kro_target_defaults(${name})
    kro_use_pch(${name} tests)
    kro_unity(${name} ${ARG_ALONE})
    set(labels ${name})
    if(ARG_THREADS)
        kro_threads_label(${name} labels)
    endif()
    if(KRO_TESTS_BY_SUITE)
        kro_discover_tests(${name} KroGTestSuiteDiscovery.cmake "${labels}" "")
        return()
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300)
    # The discovery script flattens a list-valued property (LABELS a;b becomes two words), so the labels are set
    # by a file CTest reads after the discovered tests, on every name the discovery listed in <name>_TESTS.
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file}
        "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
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
    kro_use_pch(${name} lib)
    if(KRO_BENCH_EXCLUDE_FROM_ALL)
        set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
endfunction()

# kro_keep_units(<sources-variable> <wanted-variable> <heads> <names...>)
# Leaves in the list the units that hold no line matching the expression <heads> (fixtures and helpers), and those
# with such a line that names one of the wanted: the first of the expressions <names> that the line matches gives the
# name as its first group. A line that none of them matches keeps its unit.
function(kro_keep_units sources_var wanted_var heads)
    set(kept "")
    foreach(source IN LISTS ${sources_var})
        set(path ${source})
        if(NOT IS_ABSOLUTE ${path})
            set(path ${CMAKE_CURRENT_SOURCE_DIR}/${source})
        endif()
        set(keep TRUE)
        if(EXISTS ${path})
            # A registration added to or taken from a unit configures the build again.
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
            file(STRINGS ${path} lines REGEX "${heads}")
            if(lines)
                set(keep FALSE)
            endif()
            foreach(line IN LISTS lines)
                set(name "")
                foreach(expression IN LISTS ARGN)
                    if(line MATCHES "${expression}")
                        set(name ${CMAKE_MATCH_1})
                        break()
                    endif()
                endforeach()
                if(name STREQUAL "" OR name IN_LIST ${wanted_var})
                    set(keep TRUE)
                endif()
            endforeach()
        endif()
        if(keep)
            list(APPEND kept ${source})
        endif()
    endforeach()
    set(${sources_var} ${kept} PARENT_SCOPE)
endfunction()

# kro_wanted_test_units(<sources-variable>)
# Leaves in the list the units of a GoogleTest program that KRO_TEST_SUITES asks for (see there); a test head whose
# suite is not on its first line keeps its unit.
function(kro_wanted_test_units sources_var)
    if(NOT KRO_TEST_SUITES)
        return()
    endif()
    kro_keep_units(${sources_var} KRO_TEST_SUITES "^(TEST|TEST_F|TEST_P|INSTANTIATE_TEST_SUITE_P)\\("
        "^INSTANTIATE_TEST_SUITE_P\\([A-Za-z0-9_]*, *([A-Za-z0-9_]+)" "^TEST[_FP]*\\(([A-Za-z0-9_]+)")
    set(${sources_var} ${${sources_var}} PARENT_SCOPE)
endfunction()

# kro_wanted_widget_units(<name> <sources-variable>)
# Leaves in the list the units of the widget test program <name> that KRO_WIDGET_TEST_CLASSES asks for: those that
# register one of its classes named there, and those that register none. A program it does not name keeps them all.
function(kro_wanted_widget_units name sources_var)
    set(wanted "")
    foreach(entry IN LISTS KRO_WIDGET_TEST_CLASSES)
        if(entry MATCHES "^${name}\\.([A-Za-z0-9_]+)$")
            list(APPEND wanted ${CMAKE_MATCH_1})
        endif()
    endforeach()
    if(NOT wanted)
        return()
    endif()
    kro_keep_units(${sources_var} wanted "^KRO_WIDGET_TEST\\([A-Za-z0-9_]+\\)" "^KRO_WIDGET_TEST\\(([A-Za-z0-9_]+)\\)")
    set(${sources_var} ${${sources_var}} PARENT_SCOPE)
endfunction()

# kro_add_widget_tests(<name> [THREADS] SOURCES <files...> DEPS <targets...> [ALONE <files...>])
# Adds a Qt Test program whose test classes register with KRO_WIDGET_TEST (testing/WidgetTest.h) and runs each
# class as a CTest test of its own, <name>.<class>, on the offscreen platform: the built program lists its classes
# when ctest runs, and each class has ten minutes. Screenshots land in widget-shots/ of the module's build folder.
# Labelled with the program's name, "widgets", and "threads" when THREADS is given (see kro_threads_label). ALONE
# names the units kept out of the batches (see kro_unity).
function(kro_add_widget_tests name)
    if(NOT KRO_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "THREADS" "" "SOURCES;DEPS;ALONE" ${ARGN})
    kro_wanted_widget_units(${name} ARG_SOURCES)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} kro_testing_ui)
    kro_widget_test_macros(${name})
    kro_target_defaults(${name})
    kro_use_pch(${name} widget_tests)
    kro_unity(${name} ${ARG_ALONE})
    set(labels ${name} widgets)
    if(ARG_THREADS)
        kro_threads_label(${name} labels)
    endif()
    # The source folder, where the fixtures find their scripts, as for the GoogleTest programs. Each class is bounded
    # by CTest's ten minutes (see KroWidgetTestsDiscovery.cmake); Qt Test's own watchdog, five minutes by default,
    # would otherwise end a class of real-server sessions on a loaded machine before that bound.
    set(environment "QTEST_FUNCTION_TIMEOUT=540000;QT_QPA_PLATFORM=offscreen;KRO_WIDGET_SHOTS=${CMAKE_CURRENT_BINARY_DIR}/widget-shots;KRO_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};KRO_TEST_BINARY_DIR=${PROJECT_BINARY_DIR}")
    kro_discover_tests(${name} KroWidgetTestsDiscovery.cmake "${labels}" "${environment}")
endfunction()
