/*
 * Collects named factories while static objects are initialised and later runs their tests one
 * after another in the order of registration. Running and listing read the same registry, so a
 * listed name is one that selects its class.
 */
#include "testing/WidgetTest.h"

#include <QTest>

#include <string>
#include <utility>
#include <vector>

namespace kro::test {

namespace {

// A local static is built at the first call, so registrations from other files find it ready
// whatever order their initialisers run in.
std::vector<std::pair<std::string, WidgetTestFactory>>& Registry() {
    static std::vector<std::pair<std::string, WidgetTestFactory>> registry;
    return registry;
}

} // namespace

bool RegisterWidgetTest(const char* Name, WidgetTestFactory Factory) {
    Registry().emplace_back(Name, std::move(Factory));
    return true;
}

std::string WidgetTestNames() {
    std::string names;
    for (const auto& entry : Registry()) {
        names += entry.first + '\n';
    }
    return names;
}

int RunWidgetTests(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string only;
    if (args.size() > 1) {
        for (const auto& entry : Registry()) {
            if (entry.first == args[1]) {
                only = entry.first;
                // Qt Test would take the class name for a test function's name. A first argument
                // that matches no class stays, and every class runs with it.
                args.erase(args.begin() + 1);
                break;
            }
        }
    }
    int failed = 0;
    for (const auto& [name, factory] : Registry()) {
        if (!only.empty() && name != only) {
            continue;
        }
        const std::unique_ptr<QObject> test = factory();
        failed += QTest::qExec(test.get(), static_cast<int>(args.size()), args.data());
    }
    return failed;
}

} // namespace kro::test
