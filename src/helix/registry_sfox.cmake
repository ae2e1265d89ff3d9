# The registry builds both sFOX venues (one API key each).
target_link_libraries(helix_registry PUBLIC helix_broker_sfox)
