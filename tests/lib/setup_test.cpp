#include <gtest/gtest.h>

#include "commands/pause.hpp"
#include "fakes/test_app.hpp"
#include "lib/setup.hpp"
#include "platform/fs.hpp"

namespace zavro::lib {
namespace {

TEST(Setup, MigratesKeysThenRestoresThePauseFlag) {
  test::TestApp t;
  platform::fs::write_file_atomic(t.dir / "vault.json", R"({"okx_api_key":"k1"})", 0600);
  t.app.settings().set("paused", true);
  commands::pause::PAUSED.store(false);

  testing::internal::CaptureStderr();
  setup(t.app);
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(vault::keychain_backend::get_key("okx_api_key"), "k1");
  EXPECT_FALSE(std::filesystem::exists(t.dir / "vault.json"));
  EXPECT_TRUE(commands::pause::get_pause_state());
  commands::pause::PAUSED.store(false);
}

}  // namespace
}  // namespace zavro::lib
