/*
 * Turns a release manifest into an offered update, fetches its bytes and writes them over the
 * installed program. check() asks the endpoints in order and hands the reply to parse_manifest(),
 * which drops a release that compare_versions() does not rank as newer. download() fetches the
 * offered URL and returns the body once verify_signature() accepts it, and install() writes the
 * bytes it is given. These are separate calls, so the caller carries the Update, and then the
 * bytes, from one step to the next.
 */
#include "platform/updater.hpp"

#include <cctype>
#include <charconv>

#include <openssl/evp.h>
#include <sys/utsname.h>

#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/json.hpp"
#include "platform/process.hpp"

namespace zavro::platform::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space is part of the prefix: parse_signature() cuts by this length, and the text
// left over must match the signed comment byte for byte.
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kLegacyAlg = "Ed";    // signs the file itself
constexpr std::string_view kPrehashAlg = "ED";   // signs BLAKE2b-512 of the file

std::string trim(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

// Splits into trimmed lines and drops blank ones, so a final newline or CRLF endings do not upset
// the exact line counts the two parsers demand.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = trim(text.substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Turns a decoder exception into an UpdaterError that names the setting. Both parsers call it for
// the outer text and again for the packed line inside, since the setting is Base64 of a file that
// itself holds Base64.
std::string decode_base64(std::string_view text, std::string_view what) {
  try {
    return crypto::base64_decode(trim(text));
  } catch (const std::exception&) {
    throw UpdaterError(fmt::format("{} is not valid Base64", what));
  }
}

// The minisign prehash. The crypto layer has no BLAKE2b yet, so it is taken
// from OpenSSL here.
std::string blake2b512(std::string_view data) {
  std::string digest(64, '\0');
  unsigned int size = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The chain stops at the first failing step, a null context included. Freeing a null context
  // does nothing, so the one free below serves success and failure alike.
  const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_blake2b512(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, data.data(), data.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char*>(digest.data()), &size) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || size != 64) throw UpdaterError("BLAKE2b-512 digest failed");
  return digest;
}

// sig covers the file or its digest, depending on alg; global_sig covers sig followed by
// trusted_comment, which ties the comment to this one signature.
struct Signature {
  std::string alg;     // 2 bytes
  std::string key_id;  // 8 bytes
  std::string sig;     // 64 bytes
  std::string trusted_comment;
  std::string global_sig;  // 64 bytes
};

// Checks the shape only and verifies nothing, so check() can use it to read the key id before a
// download.
Signature parse_signature(std::string_view signature_setting) {
  const std::string file = decode_base64(signature_setting, "release signature");
  const auto lines = lines_of(file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    throw UpdaterError("release signature is not a signature file");
  }
  const std::string packed = decode_base64(lines[1], "release signature");
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74. The exact size keeps the fixed
  // offsets below in range.
  if (packed.size() != 74) throw UpdaterError("release signature has the wrong length");
  Signature s;
  s.alg = packed.substr(0, 2);
  s.key_id = packed.substr(2, 8);
  s.sig = packed.substr(10, 64);
  if (s.alg != kLegacyAlg && s.alg != kPrehashAlg) {
    throw UpdaterError("release signature uses an unknown algorithm");
  }
  s.trusted_comment = lines[2].substr(kTrusted.size());
  s.global_sig = decode_base64(lines[3], "release signature");
  if (s.global_sig.size() != 64) throw UpdaterError("release signature has the wrong length");
  return s;
}

// After parse_version() core holds exactly three numbers. An empty pre marks a full release.
struct SemVer {
  std::vector<unsigned long> core;
  std::vector<std::string> pre;
};

// Example: "v1.2.3-rc.1+b5" loses the "v" and "+b5", then splits into core 1, 2, 3 and pre "rc",
// "1".
SemVer parse_version(std::string_view text) {
  std::string_view v = text;
  if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.remove_prefix(1);
  // Build metadata goes first because it may hold a dash: in "1.2.3+a-b" the dash must not start a
  // pre-release.
  if (auto plus = v.find('+'); plus != std::string_view::npos) v = v.substr(0, plus);
  SemVer out;
  std::string_view core = v;
  if (auto dash = v.find('-'); dash != std::string_view::npos) {
    core = v.substr(0, dash);
    std::string_view pre = v.substr(dash + 1);
    if (pre.empty()) throw UpdaterError(fmt::format("not a version: {}", text));
    std::size_t start = 0;
    // The bound includes the end position so that a trailing dot is seen as an empty identifier:
    // "rc." comes round again with start equal to the size and throws.
    while (start <= pre.size()) {
      auto dot = pre.find('.', start);
      if (dot == std::string_view::npos) dot = pre.size();
      if (dot == start) throw UpdaterError(fmt::format("not a version: {}", text));
      out.pre.emplace_back(pre.substr(start, dot - start));
      start = dot + 1;
    }
  }
  std::size_t start = 0;
  while (start <= core.size()) {
    auto dot = core.find('.', start);
    if (dot == std::string_view::npos) dot = core.size();
    unsigned long part = 0;
    const char* first = core.data() + start;
    const char* last = core.data() + dot;
    auto [ptr, ec] = std::from_chars(first, last, part);
    // Rejects an empty part ("1..3"), a number too large for unsigned long, and trailing
    // characters ("3x"), where parsing stops before last.
    if (first == last || ec != std::errc() || ptr != last) {
      throw UpdaterError(fmt::format("not a version: {}", text));
    }
    out.core.push_back(part);
    start = dot + 1;
  }
  if (out.core.size() != 3) throw UpdaterError(fmt::format("not a version: {}", text));
  return out;
}

bool all_digits(const std::string& s) {
  // The unsigned char parameter matters: std::isdigit is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

int compare_identifiers(const std::string& a, const std::string& b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // With two numbers the shorter is the smaller, which puts "9" before "10" where text order
    // would not. Nothing is converted, so a long number cannot overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

void require_https(std::string_view url, std::string_view what) {
  if (!url.starts_with("https://")) {
    throw UpdaterError(fmt::format("{} must be an HTTPS URL", what));
  }
}

// A missing member and one of another type both give an empty string. parse_manifest() turns that
// into an error for the fields it requires and leaves the date and notes empty.
std::string text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

PublicKey parse_public_key(std::string_view pubkey_setting) {
  // Tested apart from the Base64 step so that an unset key gets its own message instead of a
  // format error.
  if (trim(pubkey_setting).empty()) throw UpdaterError("updater public key is not configured");
  const std::string file = decode_base64(pubkey_setting, "updater public key");
  const auto lines = lines_of(file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    throw UpdaterError("updater public key is not a public-key file");
  }
  const std::string packed = decode_base64(lines[1], "updater public key");
  // 2 bytes of tag, 8 of key id and 32 of key make 42. The key's tag is "Ed" even when its
  // signatures carry the prehash tag "ED".
  if (packed.size() != 42 || packed.substr(0, 2) != kLegacyAlg) {
    throw UpdaterError("updater public key is not an Ed25519 key");
  }
  return PublicKey{packed.substr(2, 8), packed.substr(10, 32)};
}

void verify_signature(const PublicKey& key, std::string_view data,
                      std::string_view signature_setting) {
  const Signature s = parse_signature(signature_setting);
  // Comparing ids first gives a clearer error for a foreign key than a failed verification would.
  // The id is only a label; the two checks below decide.
  if (s.key_id != key.key_id) {
    throw UpdaterError("release is signed with another key");
  }
  // The signature's own tag selects what was signed: the 64-byte digest for "ED", the whole data
  // for "Ed".
  const std::string message = s.alg == kPrehashAlg ? blake2b512(data) : std::string(data);
  if (!crypto::ed25519_verify(key.key, message, s.sig)) {
    throw UpdaterError("release signature does not verify");
  }
  // The trusted comment is signed too, so nobody can swap it.
  if (!crypto::ed25519_verify(key.key, s.sig + s.trusted_comment, s.global_sig)) {
    throw UpdaterError("release signature's trusted comment does not verify");
  }
}

int compare_versions(std::string_view a, std::string_view b) {
  const SemVer x = parse_version(a), y = parse_version(b);
  // The fixed bound of 3 relies on parse_version() throwing for a core of any other length.
  for (std::size_t i = 0; i < 3; ++i) {
    if (x.core[i] != y.core[i]) return x.core[i] < y.core[i] ? -1 : 1;
  }
  if (x.pre.empty() || y.pre.empty()) {
    if (x.pre.empty() == y.pre.empty()) return 0;
    return x.pre.empty() ? 1 : -1;  // a pre-release comes before its release
  }
  for (std::size_t i = 0; i < std::min(x.pre.size(), y.pre.size()); ++i) {
    if (int c = compare_identifiers(x.pre[i], y.pre[i]); c != 0) return c;
  }
  // All shared identifiers are equal, so the longer list is the later version: "1.0.0-rc" comes
  // before "1.0.0-rc.1".
  if (x.pre.size() == y.pre.size()) return 0;
  return x.pre.size() < y.pre.size() ? -1 : 1;
}

// Joins "linux-" with the machine name uname reports, so "aarch64" gives "linux-aarch64". When the
// call fails, the x86_64 key is assumed.
std::string platform_target() {
  struct utsname names {};
  if (::uname(&names) != 0) return "linux-x86_64";
  return fmt::format("linux-{}", names.machine);
}

std::optional<Update> parse_manifest(const nlohmann::json& manifest,
                                     std::string_view current_version,
                                     std::string_view target) {
  if (!manifest.is_object()) throw UpdaterError("update manifest is not a JSON object");
  Update update;
  update.version = text_member(manifest, "version");
  if (update.version.empty()) throw UpdaterError("update manifest has no version");
  // Decided before the platform entry is looked at, so a manifest that is not newer yields nothing
  // even if it lacks this target or a signature. A version that does not parse, on either side,
  // throws.
  if (compare_versions(update.version, current_version) <= 0) return std::nullopt;

  // Points into manifest and copies nothing. The top level serves as the entry only when there is
  // no "platforms" member; once there is one, a missing target is an error and not a reason to
  // fall back.
  const nlohmann::json* entry = &manifest;
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    auto it = platforms->is_object() ? platforms->find(std::string(target)) : platforms->end();
    if (!platforms->is_object() || it == platforms->end() || !it->is_object()) {
      throw UpdaterError(fmt::format("update {} has no release for {}", update.version, target));
    }
    entry = &*it;
  }
  update.url = text_member(*entry, "url");
  update.signature = trim(text_member(*entry, "signature"));
  if (update.url.empty()) throw UpdaterError(fmt::format("update {} has no download URL", update.version));
  if (update.signature.empty()) {
    throw UpdaterError(fmt::format("update {} is unsigned: refused", update.version));
  }
  update.current_version = std::string(current_version);
  // The date and notes are read from the top level, also when the URL and signature came from a
  // platform entry.
  update.date = text_member(manifest, "pub_date");
  update.body = text_member(manifest, "notes");
  update.raw = manifest;
  return update;
}

Updater::Updater(UpdaterConfig config, std::string current_version, http::ClientOptions http)
    : config_(std::move(config)),
      current_version_(std::move(current_version)),
      http_(std::make_unique<http::HttpClient>(std::move(http))) {}

Updater::~Updater() = default;

runtime::Task<std::optional<Update>> Updater::check() {
  // Read outside the loop's try block, so a bad key setting throws at once and is not recorded as
  // an endpoint's failure.
  const PublicKey key = parse_public_key(config_.pubkey);
  // With at least one endpoint, the throw after the loop is reached only after a failure has
  // filled last_error.
  if (config_.endpoints.empty()) throw UpdaterError("updater has no endpoint configured");
  std::string last_error;
  for (const auto& endpoint : config_.endpoints) {
    // Any failure, from a non-HTTPS address to a foreign key id, is kept as the latest error and
    // the next endpoint is tried.
    try {
      require_https(endpoint, "updater endpoint");
      const http::Response reply = co_await http_->get(endpoint);
      if (!reply.ok()) {
        throw UpdaterError(fmt::format("update manifest HTTP {}", reply.status_text()));
      }
      auto manifest = platform::json::parse_outside_or_discarded(reply.body);
      if (manifest.is_discarded()) throw UpdaterError("update manifest is not JSON");
      auto update = parse_manifest(manifest, current_version_, platform_target());
      if (update) {
        // Refuse early what can never verify: a foreign key or a broken file.
        if (parse_signature(update->signature).key_id != key.key_id) {
          throw UpdaterError(fmt::format("update {} is signed with another key: refused",
                                         update->version));
        }
      }
      // The first usable manifest settles the answer, even when it offers nothing newer; later
      // endpoints are then not asked.
      co_return update;
    } catch (const std::exception& e) {
      last_error = e.what();
    }
  }
  throw UpdaterError(last_error);
}

runtime::Task<std::string> Updater::download(const Update& update) {
  const PublicKey key = parse_public_key(config_.pubkey);
  // Checked here as well because the URL comes from the manifest, whereas check() tests only the
  // endpoint's address.
  require_https(update.url, "update download");
  const http::Response reply = co_await http_->get(update.url);
  if (!reply.ok()) {
    throw UpdaterError(fmt::format("update download HTTP {}", reply.status_text()));
  }
  try {
    // Runs over the complete body before any of it is returned. The catch adds the version to the
    // reason.
    verify_signature(key, reply.body, update.signature);
  } catch (const UpdaterError& e) {
    throw UpdaterError(fmt::format("update {} refused: {}", update.version, e.what()));
  }
  co_return reply.body;
}

// Checks no signature itself: pass it the bytes download() returned. An empty target means the
// running executable.
void Updater::install(std::string_view bytes, const std::filesystem::path& target) {
  const std::filesystem::path path = target.empty() ? process::executable_path() : target;
  if (path.empty()) throw UpdaterError("cannot tell where the program is installed");
  try {
    // Mode 0755 makes the new file executable, which the program needs to start again.
    fs::write_file_atomic(path, bytes, 0755);
  } catch (const std::exception& e) {
    throw UpdaterError(fmt::format("update install failed: {}", e.what()));
  }
}

}  // namespace zavro::platform::updater
