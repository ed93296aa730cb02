#pragma once
// What the benchmark programs over Qt objects share: one fixture made on first use (the first benchmark that runs
// pays for it) and freed while the application object still lives, and the main that runs the benchmarks inside
// that application object.

#include <benchmark/benchmark.h>

#include <memory>

namespace kro::bench {

template <class TFixture> std::unique_ptr<TFixture>& FixtureSlot() {
    static std::unique_ptr<TFixture> fixture;
    return fixture;
}

// The program's fixture, made on first use.
template <class TFixture> TFixture& SharedFixture() {
    std::unique_ptr<TFixture>& slot = FixtureSlot<TFixture>();
    if (!slot) {
        slot = std::make_unique<TFixture>();
    }
    return *slot;
}

// The main of a benchmark program: the benchmarks named on the command line run inside an application object of
// type TApplication, and the fixture of type TFixture is freed before it (it holds Qt objects).
template <class TApplication, class TFixture> int RunInApplication(int argc, char** argv) {
    TApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    FixtureSlot<TFixture>().reset();
    benchmark::Shutdown();
    return 0;
}

// The main of a benchmark program whose cases share nothing (each makes and ends what it measures).
template <class TApplication> int RunInApplication(int argc, char** argv) {
    struct NoFixture {};
    return RunInApplication<TApplication, NoFixture>(argc, argv);
}

} // namespace kro::bench
