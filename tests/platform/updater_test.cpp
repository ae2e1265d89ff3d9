// The self-updater against a loopback HTTPS fake: a release signed with a
// throwaway Ed25519 key is accepted; unsigned, tampered or foreign-signed
// releases are refused with a message that says why.

#include "platform/updater.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "fakes/fake_server.hpp"
#include "fakes/test_ca.hpp"
#include "platform/block_on.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/temp_dir.hpp"

namespace zavro::platform::updater {
namespace {

using ::testing::HasSubstr;
using runtime::block_on;
namespace crypto = platform::crypto;

// An Ed25519 seed is 32 bytes, and signing is deterministic, so fixed seeds give the same keys and
// signatures on every run.
const std::string kSeed(32, '\x07');
const std::string kOtherSeed(32, '\x09');
// Eight raw bytes; the comment line in public_key_setting writes them in reverse order, as
// 0807060504030201.
const std::string kKeyId = "\x01\x02\x03\x04\x05\x06\x07\x08";
const std::string kRelease = "#!/bin/sh\necho new release\n";

// Computed apart from the updater, straight from OpenSSL.
std::string blake2b512(std::string_view data) {
  // A BLAKE2b-512 digest is 512 / 8 = 64 bytes, so the string is sized up front and OpenSSL writes
  // straight into its buffer.
  std::string out(64, '\0');
  unsigned size = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_blake2b512(), nullptr);
  EVP_DigestUpdate(ctx, data.data(), data.size());
  EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()), &size);
  EVP_MD_CTX_free(ctx);
  return out;
}

// The key goes through Base64 twice: first "Ed", the 8-byte id and the 32-byte key (42 bytes) as
// the file's second line, then the whole two-line file as one setting string.
std::string public_key_setting(const std::string& seed, const std::string& key_id = kKeyId) {
  const std::string file = "untrusted comment: minisign public key 0807060504030201\n" +
                           crypto::base64_encode("Ed" + key_id + crypto::ed25519_public_key(seed)) +
                           "\n";
  return crypto::base64_encode(file);
}

// The defaults give a signature that matches public_key_setting(kSeed), so a test overrides just
// the field it wants to change. Designated initializers must follow the order of declaration here.
struct SignOptions {
  std::string alg = "ED";
  std::string seed = kSeed;
  std::string key_id = kKeyId;
  std::string trusted_comment = "timestamp:1700000000\tfile:zavro-helix";
  std::string signed_comment{};  // when set, the global signature covers this instead
};

// Builds the four-line signature file and encodes it whole. "ED" signs the BLAKE2b-512 digest of
// the data, any other alg the data itself. The global signature covers the raw signature followed
// by the trusted comment's text, without its "trusted comment: " prefix.
std::string signature_setting(std::string_view data, const SignOptions& o = {}) {
  const std::string message = o.alg == "ED" ? blake2b512(data) : std::string(data);
  const std::string sig = crypto::ed25519_sign(o.seed, message);
  // With signed_comment set, the file still shows trusted_comment while the global signature
  // covers the other text. The signature over the data stays valid, so the mismatch lies in the
  // comment alone.
  const std::string covered = o.signed_comment.empty() ? o.trusted_comment : o.signed_comment;
  const std::string global = crypto::ed25519_sign(o.seed, sig + covered);
  const std::string file = "untrusted comment: signature from minisign secret key\n" +
                           crypto::base64_encode(o.alg + o.key_id + sig) + "\ntrusted comment: " +
                           o.trusted_comment + "\n" + crypto::base64_encode(global) + "\n";
  return crypto::base64_encode(file);
}

// GoogleTest builds a new fixture for each test, so routes and recorded requests never carry over
// from one test to another, only between the cases of a loop inside one.
class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() : server_(fakes::Scheme::https) {}

  // The fake's certificate comes from a test CA that no system store knows, so the client has to
  // be given that CA for the TLS handshake.
  http::ClientOptions trusting_fake() const {
    http::ClientOptions options;
    options.extra_ca_pem = fakes::TestCa::get().ca_pem();
    return options;
  }

  // The running version is fixed at "0.1.2"; the versions that tests publish are newer, equal or
  // older relative to it.
  Updater updater(std::string pubkey = public_key_setting(kSeed)) const {
    return Updater({{server_.base_url() + "/latest.json"}, std::move(pubkey)}, "0.1.2", trusting_fake());
  }

  // The manifest offers `version` with `signature` (none when empty) and the
  // release file serves `served`.
  void publish(const std::string& version, const std::string& signature,
               const std::string& served = kRelease) {
    nlohmann::json entry = {{"url", server_.base_url() + "/download/zavro-helix"}};
    // An unsigned release has no signature member at all, rather than an empty one.
    if (!signature.empty()) entry["signature"] = signature;
    server_.on("GET", "/latest.json",
               fakes::Reply::json({{"version", version},
                                   {"notes", "Faster charts"},
                                   {"pub_date", "2026-12-15T12:00:00Z"},
                                   {"platforms", {{platform_target(), entry}}}}));
    server_.on("GET", "/download/zavro-helix", fakes::Reply::text(served));
  }

  // Runs check and then download, and turns the outcome into one string to compare. An
  // UpdaterError from either step gives its message; any other exception escapes and fails the
  // test. The two fixed strings show at which point an expected refusal did not happen.
  std::string refusal(Updater& u) {
    try {
      auto update = block_on(u.check());
      if (!update) return "no update offered";
      block_on(u.download(*update));
    } catch (const UpdaterError& e) {
      return e.what();
    }
    return "accepted";
  }

  fakes::FakeServer server_;
};

TEST_F(UpdaterTest, SignedReleaseIsOfferedAndDownloaded) {
  // Both signing modes must be accepted: "ED" over the digest and "Ed" over the file's own bytes.
  for (const std::string alg : {"ED", "Ed"}) {
    SCOPED_TRACE(alg);
    publish("0.2.0", signature_setting(kRelease, {.alg = alg}));
    auto u = updater();
    auto update = block_on(u.check());
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->version, "0.2.0");
    EXPECT_EQ(update->current_version, "0.1.2");
    EXPECT_EQ(update->body, "Faster charts");
    EXPECT_EQ(update->date, "2026-12-15T12:00:00Z");
    EXPECT_EQ(update->raw["version"], "0.2.0");
    EXPECT_EQ(block_on(u.download(*update)), kRelease);
  }
  const auto seen = server_.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().target, "/latest.json");
}

TEST_F(UpdaterTest, SameOrOlderVersionOffersNothing) {
  // A leading "v" does not count, and a pre-release sorts below its release, so "0.1.2-beta.1" is
  // older than the running 0.1.2.
  for (const std::string version : {"0.1.2", "v0.1.2", "0.1.1", "0.1.2-beta.1"}) {
    SCOPED_TRACE(version);
    publish(version, signature_setting(kRelease));
    auto u = updater();
    EXPECT_FALSE(block_on(u.check()).has_value());
  }
}

TEST_F(UpdaterTest, UnverifiableReleasesAreRefused) {
  struct Case {
    const char* name;
    std::string signature;
    std::string served;
    std::string message;
  };
  // Each case departs from a good release in one respect. "other key, same id" passes the id
  // comparison and must fail on the signature itself, while "other key id" is signed with the
  // right seed and must be refused for its id.
  const Case cases[] = {
      {"unsigned", "", kRelease, "update 0.2.0 is unsigned: refused"},
      {"tampered file", signature_setting(kRelease), kRelease + "rm -rf ~\n",
       "update 0.2.0 refused: release signature does not verify"},
      {"other key, same id", signature_setting(kRelease, {.seed = kOtherSeed}), kRelease,
       "update 0.2.0 refused: release signature does not verify"},
      {"other key id", signature_setting(kRelease, {.key_id = "ABCDEFGH"}), kRelease,
       "update 0.2.0 is signed with another key: refused"},
      {"swapped trusted comment", signature_setting(kRelease, {.signed_comment = "something else"}),
       kRelease, "update 0.2.0 refused: release signature's trusted comment does not verify"},
      {"not a signature file", crypto::base64_encode("hello"), kRelease,
       "release signature is not a signature file"},
      {"not Base64", "@@@", kRelease, "release signature is not valid Base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("0.2.0", c.signature, c.served);
    auto u = updater();
    EXPECT_EQ(refusal(u), c.message);
  }
}

TEST_F(UpdaterTest, UnusableConfigurationOrManifestFails) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string pubkey;
    std::string message;
  };
  const std::string good_key = public_key_setting(kSeed);
  // The two key cases come first and arrange nothing, as their errors do not depend on the
  // manifest. The last manifest lacks a download entry as well as a valid version, and the version
  // is what must be reported.
  const Case cases[] = {
      {"no public key", [] {}, "", "updater public key is not configured"},
      {"public key not a key file", [] {}, crypto::base64_encode("x\ny\nz\n"),
       "updater public key is not a public-key file"},
      {"manifest status", [&] { server_.on("GET", "/latest.json", fakes::Reply::text("oops", 500)); },
       good_key, "update manifest HTTP 500 Internal Server Error"},
      {"manifest not JSON", [&] { server_.on("GET", "/latest.json", fakes::Reply::text("<html>")); },
       good_key, "update manifest is not JSON"},
      {"no entry for this machine",
       [&] {
         server_.on("GET", "/latest.json",
                    fakes::Reply::json({{"version", "0.2.0"}, {"platforms", nlohmann::json::object()}}));
       },
       good_key, "update 0.2.0 has no release for " + platform_target()},
      {"version not semantic", [&] { server_.on("GET", "/latest.json", fakes::Reply::json({{"version", "new"}})); },
       good_key, "not a version: new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto u = updater(c.pubkey);
    EXPECT_EQ(refusal(u), c.message);
  }
}

TEST_F(UpdaterTest, OnlyHttpsIsUsed) {
  // Nothing has to listen on port 1: the exact message tells a refusal of the scheme from a failed
  // connection.
  Updater plain({{"http://127.0.0.1:1/latest.json"}, public_key_setting(kSeed)}, "0.1.2");
  EXPECT_EQ(refusal(plain), "updater endpoint must be an HTTPS URL");

  // A manifest pointing the download at plain HTTP is refused before fetching.
  const std::string signature = signature_setting(kRelease);
  // The signature is valid for kRelease and the version is newer, which leaves the URL's scheme as
  // the reason to refuse.
  server_.on("GET", "/latest.json",
             fakes::Reply::json({{"version", "0.2.0"}, {"url", "http://127.0.0.1:1/x"}, {"signature", signature}}));
  auto u = updater();
  EXPECT_EQ(refusal(u), "update download must be an HTTPS URL");
}

TEST(UpdaterManifest, TopLevelEntryIsReadWhenThereIsNoPlatformTable) {
  // The signature's surrounding whitespace must be stripped: " c2ln\n" comes back as "c2ln".
  auto update = parse_manifest({{"version", "1.0.0"}, {"url", "https://h/x"}, {"signature", " c2ln\n"}},
                               "0.1.2", "linux-x86_64");
  ASSERT_TRUE(update.has_value());
  EXPECT_EQ(update->url, "https://h/x");
  EXPECT_EQ(update->signature, "c2ln");
}

TEST(UpdaterVersions, SemanticOrder) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Numbers compare by value, so 0.1.10 is above 0.1.9 and alpha.10 above alpha.2. A numeric
  // pre-release part sorts below a word, a shorter pre-release below its extension, and build
  // metadata does not count.
  const Case cases[] = {
      {"0.1.2", "0.1.2", 0},       {"v0.1.2", "0.1.2", 0},          {"0.1.10", "0.1.9", 1},
      {"0.2.0", "0.10.0", -1},     {"1.0.0", "0.99.99", 1},         {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
      {"1.0.0-1", "1.0.0-alpha", -1}, {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compare_versions(c.a, c.b), c.order);
    // Swapping the arguments must flip the sign, so each row checks both directions and equal
    // versions stay 0.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.order);
  }
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "1.x.3", "1.2.3-", "-1.2.3"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(compare_versions(bad, "1.0.0"), UpdaterError);
  }
}

TEST(UpdaterInstall, ReplacesTheTargetWholeAndExecutable) {
  test::TempDir dir;
  const auto target = dir / "zavro-helix";
  fs::write_file_atomic(target, "old", 0755);
  Updater::install(kRelease, target);
  EXPECT_EQ(fs::read_file(target), kRelease);
  // The keyword struct is needed because the function stat hides the type of the same name.
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // A target whose folder cannot exist (its parent is a file) fails cleanly.
  EXPECT_THROW(Updater::install(kRelease, target / "child"), UpdaterError);
  // The failed install used the installed file as a folder, so it must still hold the release
  // unchanged.
  EXPECT_EQ(fs::read_file(target), kRelease);
}

}  // namespace
}  // namespace zavro::platform::updater
