add_executable(zavro-helix ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_include_directories(zavro-helix PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(zavro-helix PRIVATE helix_core helix_shell)
helix_use_pch(zavro-helix)
# scripts/run starts the binary from the path CMake itself writes here, so the
# command cannot drift from where the target is built.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/zavro-helix.path CONTENT "$<TARGET_FILE:zavro-helix>\n")
