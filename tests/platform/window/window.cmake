# The window shell's rules that need no display: asset lookup, the bridge's
# message and origin checks, and the application configuration.
helix_test(platform_window GLOB "*_test.cpp" DEPS helix_shell)
if(TARGET test_platform_window)
  target_compile_definitions(test_platform_window PRIVATE HELIX_UI_ASSETS_DIR="${HELIX_UI_ASSETS_DIR}")
endif()
