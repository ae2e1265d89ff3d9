# The window's build-time inputs: the interface build whose output becomes
# the embedded page, and the application configuration's settings.
# helix_shell itself is declared with the other platform layers.

pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# The interface is built by Vite into ui/dist; the C++ build runs that build
# when a source is newer than its output and otherwise reuses ui/dist.
set(HELIX_UI_DIR "${CMAKE_SOURCE_DIR}/ui")
# Internal (and so always rewritten): the tests read it too, and build folders
# configured before the interface existed must not keep an older folder.
set(HELIX_UI_ASSETS_DIR "${HELIX_UI_DIR}/dist" CACHE INTERNAL "Folder whose files are embedded as the window's page")
set(HELIX_APP_VERSION "0.1.2" CACHE STRING "Application version the updater compares against")
set(HELIX_UPDATER_ENDPOINT "https://updates.zavro.app/helix/latest.json" CACHE STRING
  "HTTPS URL of the updater's release manifest")
# Base64 of the release signing key's minisign public-key file. Releases are
# accepted only when signed by its private key.
set(HELIX_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMEYxQ0E3Q0E3RDlDNTgyOQpSV1FwV0p4OXlxY2NEOUNweFNmK3J0bHF0MWg0bWtJUnplck1uRlVhZ2hBSUkzNXN1UVBhTEtPRwo="
  CACHE STRING "Updater public key")

set(_helix_window_gen ${CMAKE_BINARY_DIR}/generated/window_generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.hpp.in ${_helix_window_gen}/build_config.hpp @ONLY)

add_executable(helix_embed_assets ${CMAKE_CURRENT_LIST_DIR}/tools/embed_assets.cpp)
target_link_libraries(helix_embed_assets PRIVATE PkgConfig::BROTLI)

file(GLOB_RECURSE _helix_ui_sources CONFIGURE_DEPENDS ${HELIX_UI_DIR}/src/*)
set(_helix_ui_stamp ${_helix_window_gen}/ui_dist.stamp)
add_custom_command(
  OUTPUT ${_helix_ui_stamp}
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build_ui.sh ${HELIX_UI_DIR} ${_helix_ui_stamp}
  DEPENDS ${_helix_ui_sources} ${HELIX_UI_DIR}/index.html ${HELIX_UI_DIR}/package.json
          ${HELIX_UI_DIR}/package-lock.json ${HELIX_UI_DIR}/vite.config.ts ${HELIX_UI_DIR}/tsconfig.json
          ${CMAKE_SOURCE_DIR}/scripts/build_ui.sh
  COMMENT "Building the interface into ${HELIX_UI_ASSETS_DIR}"
  VERBATIM)

add_custom_command(
  OUTPUT ${_helix_window_gen}/embedded_assets.cpp
  COMMAND helix_embed_assets ${HELIX_UI_ASSETS_DIR} ${_helix_window_gen}/embedded_assets.cpp
  DEPENDS helix_embed_assets ${_helix_ui_stamp}
  COMMENT "Embedding the interface from ${HELIX_UI_ASSETS_DIR}"
  VERBATIM)

target_sources(helix_shell PRIVATE ${_helix_window_gen}/embedded_assets.cpp)
target_include_directories(helix_shell PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(helix_shell PRIVATE PkgConfig::BROTLI)
