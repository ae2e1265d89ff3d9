# A bare WebKit window: the reference the app's start-up time and memory are
# measured against (scripts/measure_window.sh). Reported, never run by CI.
add_executable(bench_bare_webkit bare_webkit.cpp)
target_link_libraries(bench_bare_webkit PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
