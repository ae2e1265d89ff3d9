# The real window fed with market events by a small app of its own; reported,
# never run by CI.
add_executable(helix-window-feed-bench ${CMAKE_CURRENT_LIST_DIR}/window_feed_app.cpp)
target_include_directories(helix-window-feed-bench PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(helix-window-feed-bench PRIVATE helix_ws helix_shell)
helix_use_pch(helix-window-feed-bench)
helix_bench(window_feed SOURCES window_feed.cpp DEPS fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
add_dependencies(bench_window_feed helix-window-feed-bench)
target_compile_definitions(bench_window_feed PRIVATE
  HELIX_FEED_APP_PATH="$<TARGET_FILE:helix-window-feed-bench>" HELIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
