// What the shell decides without a display: which page a request gets, which
// URIs count as the application's own, how page messages are read and how
// answers are written into scripts, and what the configuration holds.

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/updater.hpp"
#include "platform/window/app_context.hpp"
#include "platform/window/assets.hpp"
#include "platform/window/bridge.hpp"

namespace zavro::platform::window {
namespace {

// The rows pin four outcomes: an exact path, a name completed with .html (/about), a directory
// completed with its index.html (/docs with or without the slash), and /index.html for what
// matches nothing. A path without its leading slash is found as well.
TEST(WindowAssets, LookupFallsBackToThePage) {
  // The decoded size, the fourth member, stays at its default because nothing here is
  // decompressed.
  const Asset table[] = {
      {"/about.html", "text/html", "about"},
      {"/assets/index-1.js", "text/javascript", "js"},
      {"/docs/index.html", "text/html", "docs"},
      {"/index.html", "text/html", "page"},
  };
  struct Case {
    const char* path;
    const char* served;
  };
  const Case cases[] = {
      {"/", "/index.html"},          {"", "/index.html"},
      {"/index.html", "/index.html"}, {"/assets/index-1.js", "/assets/index-1.js"},
      {"/about", "/about.html"},     {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"}, {"/missing/route", "/index.html"},
      {"assets/index-1.js", "/assets/index-1.js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Asset* asset = find_asset(table, c.path);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, c.served);
  }
  // The first two rows hold neither index page, so the fallback has nothing to fall back to and
  // the lookup answers null.
  EXPECT_EQ(find_asset(std::span<const Asset>(table, 2), "/nothing"), nullptr);
}

// The comparison runs both ways: each file on disk must be found in the table, and the final count
// rules out rows without a file. The directory must therefore be the one the table was built from.
TEST(WindowAssets, EmbeddedTableServesEveryFileOfTheBuildByteForByte) {
  namespace stdfs = std::filesystem;
  const stdfs::path root = HELIX_UI_ASSETS_DIR;
  std::size_t files = 0;
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // The table's keys are rooted at the asset directory and use forward slashes, so
    // root/assets/a.js becomes /assets/a.js.
    const std::string path = "/" + stdfs::relative(entry.path(), root).generic_string();
    SCOPED_TRACE(path);
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Asset* asset = find_asset(embedded_assets(), path);
    ASSERT_NE(asset, nullptr);
    // A file missing from the table would be answered with the fallback page, which is not null
    // either; only the path tells the two apart.
    EXPECT_EQ(asset->path, path);
    EXPECT_EQ(asset->size, bytes.size());
    EXPECT_EQ(decompress(*asset), bytes);
    // Scripts and styles are stored compressed, not merely copied; a chunk of
    // a few hundred bytes (a lazy screen's entry) cannot halve, so only the
    // larger ones are held to the ratio.
    if ((path.ends_with(".js") || path.ends_with(".css")) && bytes.size() >= 4096) {
      // A script of 4096 bytes must take fewer than 2048 in the table.
      EXPECT_LT(asset->bytes.size(), bytes.size() / 2);
    }
  }
  // Each file has matched a row under its own path, so equal counts leave no room for a stale row.
  EXPECT_EQ(embedded_assets().size(), files);
  const Asset* page = find_asset(embedded_assets(), "/");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->mime, "text/html");
}

TEST(WindowAssets, StoredBytesThatDoNotDecodeAreRefused) {
  const std::string_view page = "<!doctype html>";
  // Two stored bytes stand against a declared size of 15, the length of the page text.
  const Asset truncated{"/index.html", "text/html", "\x1b\x0e", page.size()};
  EXPECT_THROW(decompress(truncated), AssetError);
  // A size that disagrees with the stream is as bad as a broken stream.
  const Asset* real = find_asset(embedded_assets(), "/index.html");
  ASSERT_NE(real, nullptr);
  // The change is made on a copy, so the shared table stays intact for the other tests.
  Asset wrong = *real;
  // The stream itself still decodes; only the declared size is now one byte too large.
  wrong.size += 1;
  EXPECT_THROW(decompress(wrong), AssetError);
}

TEST(WindowAssets, ThePageLoadsTheInterfaceByItsTaggedNames) {
  const Asset* page = find_asset(embedded_assets(), "/index.html");
  ASSERT_NE(page, nullptr);
  const std::string html = decompress(*page);
  EXPECT_NE(html.find("<title>ZAVRO Helix</title>"), std::string::npos) << html;
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos) << html;
  // Every asset the page names is in the table under that exact name.
  for (std::size_t at = html.find("/assets/"); at != std::string::npos; at = html.find("/assets/", at + 1)) {
    // The name runs up to the closing double quote: src="/assets/index-1.js" yields
    // /assets/index-1.js. An unquoted reference would run on into the markup and fail the path
    // check below.
    const std::string name = html.substr(at, html.find('"', at) - at);
    const Asset* asset = find_asset(embedded_assets(), name);
    ASSERT_NE(asset, nullptr) << name;
    EXPECT_EQ(asset->path, name);
  }
}

TEST(WindowBridge, OnlyTheApplicationsOwnPagesCount) {
  struct Case {
    const char* uri;
    bool own;
  };
  const Case cases[] = {
      {"helix://app/index.html", true}, {"helix://app/", true},
      {"helix://app", true},            {"helix://app/a/b.js?x=1#y", true},
      {"helix://app.evil.example/", false}, {"helix://app@evil.example/", false},
      {"helix://app:8080/", false},     {"helix://other/index.html", false},
      {"https://app/index.html", false}, {"http://127.0.0.1/", false},
      {"about:blank", false},           {"data:text/html,hi", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(bridge::is_own_uri(c.uri), c.own);
  }
}

// The result is a path that find_asset can look up: a bare host becomes "/", which leads to the
// page, and "/?q" is cut at the question mark to "/".
TEST(WindowBridge, AssetPathDropsQueryAndFragment) {
  EXPECT_EQ(bridge::asset_path("helix://app/a/b.js?x=1#y"), "/a/b.js");
  EXPECT_EQ(bridge::asset_path("helix://app"), "/");
  EXPECT_EQ(bridge::asset_path("helix://app/?q"), "/");
}

TEST(WindowBridge, PageMessagesAreReadStrictly) {
  auto good = bridge::parse_message(R"({"token":"t","id":4,"cmd":"get_theme","args":{"a":1}})");
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->token, "t");
  EXPECT_EQ(good->id, 4);
  EXPECT_EQ(good->cmd, "get_theme");
  // The parentheses are needed because the preprocessor would take the comma inside the braces as
  // a separator of macro arguments.
  EXPECT_EQ(good->args, (nlohmann::json{{"a", 1}}));

  auto no_args = bridge::parse_message(R"({"token":"t","id":1,"cmd":"x"})");
  ASSERT_TRUE(no_args.has_value());
  // Absent args become an empty object, not null, so a command can look up members without a
  // special case.
  EXPECT_EQ(no_args->args, nlohmann::json::object());

  // Bad input must come back as an empty optional; an exception would fail the test. The rows
  // cover text that is not JSON, JSON that is not an object, a missing token, and members of the
  // wrong type, including the fractional id 1.5.
  for (const char* bad : {"", "not json", "[1,2]", R"({"id":1,"cmd":"x"})",
                          R"({"token":"t","id":"1","cmd":"x"})", R"({"token":"t","id":1.5,"cmd":"x"})",
                          R"({"token":"t","id":1,"cmd":7})", R"({"token":1,"id":1,"cmd":"x"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(bridge::parse_message(bad).has_value());
  }
}

// The value in an answer script reads back as itself and cannot break out of
// the script: ASCII only, no line breaks.
TEST(WindowBridge, AnswerScriptsCarryAnyValueSafely) {
  // The strings try to end the literal, the script element and the line; U+2028 and U+2029 are
  // included because JavaScript treats them as line terminators.
  const nlohmann::json values[] = {
      "Command x not found",
      "\");alert(1);(\"",
      "</script>\u2028\u2029\n\"\\",
      {{"nested", {1, 2.5, nullptr, true}}},
      "\xff\xfe invalid UTF-8",
  };
  for (const auto& v : values) {
    const std::string script = bridge::settle_script(12, false, v);
    SCOPED_TRACE(script);
    // Read as unsigned, a stray UTF-8 byte such as 0xe2 is reported as 226 and not as a negative
    // number.
    for (unsigned char c : script) {
      EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int(c);
    }
    const std::string head = "window.__HELIX__&&window.__HELIX__.settle(12,false,";
    ASSERT_TRUE(script.starts_with(head));
    ASSERT_TRUE(script.ends_with(");"));
    // Cutting the head and the closing ");" leaves just the JSON argument, which must parse on its
    // own.
    auto back = nlohmann::json::parse(script.substr(head.size(), script.size() - head.size() - 2));
    // The invalid bytes cannot round-trip, so this value only has to arrive as some string.
    if (v.is_string() && v.get<std::string>().starts_with("\xff")) {
      EXPECT_TRUE(back.is_string());  // invalid bytes are replaced, never fatal
    } else {
      EXPECT_EQ(back, v);
    }
  }
  const std::string emit = bridge::emit_script("pause-state-changed", true);
  EXPECT_EQ(emit, "window.__HELIX__&&window.__HELIX__.emit(\"pause-state-changed\",true);");
}

// A record reaches the page with its members in the order it was written;
// a dynamic value with its members sorted. Both stay ASCII-only.
TEST(WindowBridge, ScriptsKeepTheMemberOrderOfTheValue) {
  // ordered_json keeps insertion order, while plain nlohmann::json sorts its keys. The accented
  // letter is two UTF-8 bytes here and must come out as the six-character escape in the raw
  // strings below.
  const nlohmann::ordered_json record = {{"title", "caf\u00e9"}, {"body", "b"}, {"ts", 1}};
  EXPECT_EQ(bridge::settle_script(3, true, record),
            R"(window.__HELIX__&&window.__HELIX__.settle(3,true,{"title":"caf\u00e9","body":"b","ts":1});)");
  EXPECT_EQ(bridge::emit_script("watcher-notification", record),
            R"(window.__HELIX__&&window.__HELIX__.emit("watcher-notification",{"title":"caf\u00e9","body":"b","ts":1});)");
  // Title is inserted first, yet body leads in the script because the keys are sorted.
  const nlohmann::json dynamic = {{"title", "t"}, {"body", "b"}};
  EXPECT_EQ(bridge::settle_script(4, true, dynamic),
            R"(window.__HELIX__&&window.__HELIX__.settle(4,true,{"body":"b","title":"t"});)");
}

TEST(WindowConfiguration, HoldsTheApplicationsIdentityWindowAndUpdater) {
  const AppContext context = build_app_context();
  EXPECT_EQ(context.product_name, "ZAVRO Helix");
  EXPECT_EQ(context.identifier, "com.zavro.helix");
  EXPECT_EQ(context.version, "0.1.2");
  EXPECT_EQ(context.window.title, "ZAVRO Helix");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.width, 1280);
  EXPECT_EQ(context.window.height, 800);
  EXPECT_EQ(context.window.min_width, 1024);
  EXPECT_EQ(context.window.min_height, 640);
  // The window must open on a page that passes the same check as the application's own URIs.
  EXPECT_TRUE(bridge::is_own_uri(context.window.url));

  ASSERT_EQ(context.updater.endpoints.size(), 1u);
  EXPECT_TRUE(context.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(context.updater.endpoints[0].ends_with("/latest.json"));
  EXPECT_EQ(context.updater.pubkey.size(), 152u);
  // Parsing the key here makes a damaged one fail in this test and not first during an update.
  EXPECT_NO_THROW(updater::parse_public_key(context.updater.pubkey));

  const auto& allowed = context.shell_commands;
  for (const char* used : {"plugin:updater|check", "plugin:updater|download_and_install",
                           "plugin:process|restart", "plugin:app|version"}) {
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), used), allowed.end()) << used;
  }
  // A command outside the list must be absent, so widening the list to cover it shows up here.
  EXPECT_EQ(std::find(allowed.begin(), allowed.end(), "plugin:window|set_title"), allowed.end());
}

}  // namespace
}  // namespace zavro::platform::window
