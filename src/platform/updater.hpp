#pragma once
// The self-updater: reads the release manifest at the configured endpoint,
// and downloads a release only when its Ed25519 signature verifies against the
// application's public key. Anything unsigned or unverifiable is refused.
//
// Formats are the minisign ones: the public key setting is the Base64 text of
// a two-line public-key file, a release signature the Base64 text of a
// four-line signature file. The manifest is
//   {"version", "notes", "pub_date",
//    "platforms": {"linux-x86_64": {"url", "signature"}}}
// or the same with "url" and "signature" at the top level.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http.hpp"
#include "platform/runtime.hpp"

namespace zavro::platform::updater {

struct UpdaterError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Part of the application configuration.
struct UpdaterConfig {
  std::vector<std::string> endpoints;  // HTTPS URLs of the manifest, tried in order
  std::string pubkey;                  // Base64 of the minisign public-key file
};

struct Update {
  std::string version;
  std::string current_version;
  std::string date;  // "pub_date", may be empty
  std::string body;  // release notes, may be empty
  std::string url;
  std::string signature;  // Base64 of the signature file
  nlohmann::json raw;     // the manifest as read
};

struct PublicKey {
  std::string key_id;  // 8 bytes
  std::string key;     // 32 bytes
};

// Reads the public-key setting; throws UpdaterError when it is malformed.
PublicKey parse_public_key(std::string_view pubkey_setting);

// Throws UpdaterError unless `signature_setting` is a valid signature of
// `data` by `key`, its trusted comment included.
void verify_signature(const PublicKey& key, std::string_view data,
                      std::string_view signature_setting);

// Semantic version order (a leading "v" is ignored): negative, zero or
// positive. Throws UpdaterError for a text that is not a version.
int compare_versions(std::string_view a, std::string_view b);

// "linux-x86_64" and the like: the manifest's key for this machine.
std::string platform_target();

// The update a manifest offers over `current_version`, or nothing when it is
// not newer. Throws UpdaterError when the manifest is malformed, has no entry
// for `target`, or the release is unsigned.
std::optional<Update> parse_manifest(const nlohmann::json& manifest,
                                     std::string_view current_version,
                                     std::string_view target);

class Updater {
 public:
  // `http` lets tests trust a loopback CA; the updater owns its client.
  Updater(UpdaterConfig config, std::string current_version, http::ClientOptions http = {});
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // The newer release, or nothing. Each endpoint is tried in turn; the last
  // failure is thrown when none answers with a usable manifest.
  runtime::Task<std::optional<Update>> check();
  // The release's bytes, returned only after the signature has verified.
  runtime::Task<std::string> download(const Update& update);
  // Replaces `target` (default: the running executable) with verified bytes,
  // whole, through a temporary file and a rename.
  static void install(std::string_view bytes, const std::filesystem::path& target = {});

 private:
  UpdaterConfig config_;
  std::string current_version_;
  std::unique_ptr<http::HttpClient> http_;
};

}  // namespace zavro::platform::updater
