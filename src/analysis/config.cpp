/*
 * Keeps the user's choice of services on disk and checks it against the rules for roles. Loading
 * runs from the file's text through a strict parse to one section per kind of data, and an
 * exception on the way yields the default configuration. Saving writes the same shape back.
 * Neither of them applies the role rules; validate does that as a separate step and also asks the
 * keychain.
 */
#include "analysis/config.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/json_reader.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::analysis::config {

namespace pj = platform::json;
namespace keychain = vault::keychain_backend;

namespace {

ProviderId read_id(const nlohmann::json& v) {
  if (!v.is_string()) pj::mismatch(v, "a provider id");
  auto id = ProviderId::from_key(v.get_ref<const std::string&>());
  if (!id) throw pj::ReadError(fmt::format("unknown provider `{}`", v.get<std::string>()));
  return *id;
}

std::optional<ProviderId> read_opt_id(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return read_id(*it);
}

// A missing section, list or role keeps its empty default, but a present "enabled" that is not an
// array throws, null included. The list keeps the order and any duplicates of the file.
DataTypeConfig read_section(const nlohmann::json& object, const char* key) {
  DataTypeConfig section;
  auto it = object.find(key);
  if (it == object.end()) return section;
  pj::expect_object(*it, "DataTypeConfig");
  if (auto e = it->find("enabled"); e != it->end()) {
    if (!e->is_array()) pj::mismatch(*e, "a sequence");
    for (const auto& item : *e) section.enabled.push_back(read_id(item));
  }
  section.primary = read_opt_id(*it, "primary");
  section.backup = read_opt_id(*it, "backup");
  return section;
}

bool contains(const std::vector<ProviderId>& list, ProviderId id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// An unset role passes. The enabled list is tested first, so the keychain is asked only about a
// service that is enabled.
void check_role(const DataTypeConfig& section, const std::optional<ProviderId>& id, const char* role) {
  if (!id) return;
  if (!contains(section.enabled, *id)) throw std::runtime_error(fmt::format("{} provider must be enabled first", role));
  if (!keychain::has_key(id->as_str()))
    throw std::runtime_error(
        fmt::format("{} needs a connected API key before it can be {}", id->capability().label, role));
}

void validate_section(const DataTypeConfig& section, DataType type) {
  for (ProviderId id : section.enabled)
    if (id.capability().data_type != type)
      throw std::runtime_error(fmt::format("{} is not a {} provider", id.capability().label, display_name(type)));
  check_role(section, section.primary, "primary");
  check_role(section, section.backup, "backup");
  // Two empty optionals compare equal, so the test that a backup is set lets a section without
  // either role pass.
  if (section.backup && section.backup == section.primary)
    throw std::runtime_error("primary and backup must be different providers");
}

}  // namespace

std::filesystem::path analysis_dir(const platform::AppHandle& app) {
  auto dir = app.data_dir() / "analysis";
  platform::fs::create_folders(dir);
  return dir;
}

std::filesystem::path config_path(const platform::AppHandle& app) { return analysis_dir(app) / kFileName; }

ProviderConfig load(const platform::AppHandle& app) {
  try {
    auto text = platform::fs::read_file_if_exists(config_path(app));
    if (!text) return {};
    // The empty braces are a tag that carries only the target type. One unknown service throws
    // here and so gives up the whole file, not just that entry.
    return read_json(pj::parse_strict(*text), {});
  } catch (const std::exception&) {
    return {};
  }
}

void save(const platform::AppHandle& app, const ProviderConfig& config) {
  nlohmann::ordered_json j = config;
  platform::fs::write_file_atomic(config_path(app), j.dump(2));
}

// Odds come first, so when both sections break a rule the message is about odds.
void validate(const ProviderConfig& config) {
  validate_section(config.odds, DataType::Odds);
  validate_section(config.stats, DataType::Stats);
}

void to_json(nlohmann::ordered_json& j, const DataTypeConfig& section) {
  nlohmann::ordered_json enabled = nlohmann::ordered_json::array();
  for (ProviderId id : section.enabled) enabled.push_back(id.as_str());
  j = nlohmann::ordered_json::object();
  j["enabled"] = std::move(enabled);
  // An unset role is written as null, which read_opt_id reads back as unset.
  j["primary"] = section.primary ? nlohmann::ordered_json(section.primary->as_str()) : nullptr;
  j["backup"] = section.backup ? nlohmann::ordered_json(section.backup->as_str()) : nullptr;
}

void to_json(nlohmann::ordered_json& j, const ProviderConfig& config) {
  j = nlohmann::ordered_json::object();
  j["odds"] = config.odds;
  j["stats"] = config.stats;
}

ProviderConfig read_json(const nlohmann::json& j, std::type_identity<ProviderConfig>) {
  pj::expect_object(j, "ProviderConfig");
  return {read_section(j, "odds"), read_section(j, "stats")};
}

}  // namespace zavro::analysis::config
