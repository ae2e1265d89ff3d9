# The chart commands join the core here (after core.cmake), so that the core's
# own list of dependencies stays as it is.
target_link_libraries(helix_core PUBLIC helix_commands_chart)
