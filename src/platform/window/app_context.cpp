/*
 * Assembles the shell's start-up configuration from fixed values, the build's settings and the
 * embedded asset table, and throws if there is no page to show.
 */
#include "platform/window/app_context.hpp"

#include "window_generated/build_config.hpp"

namespace zavro::platform::window {

AppContext build_app_context() {
  AppContext context;
  context.product_name = "ZAVRO Helix";
  context.version = std::string(build_config::kVersion);
  context.identifier = "com.zavro.helix";
  context.package_name = "zavro-helix-desktop";
  context.window = WindowConfig{
      .label = "main",
      .title = "ZAVRO Helix",
      .url = "helix://app/index.html",
      .width = 1280,
      .height = 800,
      .min_width = 1024,
      .min_height = 640,
  };
  // An unset endpoint leaves the list empty, which Updater::check() reports as missing
  // configuration instead of requesting an empty URL.
  if (!build_config::kUpdaterEndpoint.empty()) {
    context.updater.endpoints.emplace_back(build_config::kUpdaterEndpoint);
  }
  context.updater.pubkey = std::string(build_config::kUpdaterPubkey);
  // What the interface uses of the shell itself.
  context.shell_commands = {
      "plugin:app|version",     "plugin:app|name",
      "plugin:app|identifier",  "plugin:updater|check",
      "plugin:updater|download", "plugin:updater|install",
      "plugin:updater|download_and_install", "plugin:updater|close",
      "plugin:process|exit",    "plugin:process|restart",
  };
  context.assets = embedded_assets();

  // The path is compared too because find_asset() also tries longer names: with only
  // "/index.html.html" in the table it would return that entry.
  if (!find_asset(context.assets, "/index.html") ||
      find_asset(context.assets, "/index.html")->path != "/index.html") {
    throw std::runtime_error("the embedded assets have no /index.html");
  }
  return context;
}

}  // namespace zavro::platform::window
