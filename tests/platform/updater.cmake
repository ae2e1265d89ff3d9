# The updater test serves its manifest from the loopback fake, whose server
# lives in helix_server; helix_fakes does not bring it in yet.
if(TARGET test_platform_desktop)
  target_link_libraries(test_platform_desktop PRIVATE helix_server)
endif()
