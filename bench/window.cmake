# Starts the real window; reported, never run by CI.
helix_bench(window SOURCES window.cpp DEPS fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
add_dependencies(bench_window zavro-helix)
target_compile_definitions(bench_window PRIVATE
  HELIX_APP_PATH="$<TARGET_FILE:zavro-helix>" HELIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
