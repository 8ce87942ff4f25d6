#pragma once
// main() of the benchmark programs that paint with Qt. The application object lives on main's
// stack and goes before the program's static objects: destroyed by an exit handler instead (after
// Qt's own globals), it crashed the program once the figures were printed. Painting goes to
// images, so the "offscreen" platform is used unless one is chosen; no display is needed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>

namespace orrery::bench {

template <class App>
int run_with_qt(int argc, char** argv, const std::function<void()>& before_app_ends = {}) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (before_app_ends) before_app_ends();
    return 0;
}

}  // namespace orrery::bench
