#pragma once
// Widget tests: Qt Test classes that one program per module runs in turn, on the offscreen platform. A test
// file registers its class with KRO_WIDGET_TEST(Class); the main of kro_testing_ui runs every registered class,
// or only the class named by the first argument (the remaining arguments go to Qt Test); --list-classes prints
// the registered classes' names.

#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace kro::test {

using WidgetTestFactory = std::function<std::unique_ptr<QObject>()>;

bool RegisterWidgetTest(const char* Name, WidgetTestFactory Factory);
// Runs the registered classes; returns the number of failed test functions (0 when all passed).
int RunWidgetTests(int argc, char** argv);
// The registered classes' names, one per line: what CTest lists to run each class as a test of its own.
std::string WidgetTestNames();

} // namespace kro::test

#define KRO_WIDGET_TEST(Class)                                                                                         \
    static const bool kroWidgetTestRegistered_##Class =                                                                \
        ::kro::test::RegisterWidgetTest(#Class, [] { return std::unique_ptr<QObject>(std::make_unique<Class>()); });
