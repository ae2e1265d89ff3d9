/*
 * Gives each test its own HOME and helpers that read, write and seed files and templates. The
 * constructor remembers the process's HOME before replacing it, and the destructor puts it back.
 * Background work that uses HOME must therefore end before the test does.
 */
#pragma once
// The market fixture (fake venues behind the registry, a headless app) with
// HOME pointed into the test's folder, so session logs and exports land
// there.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "commands/market_fixture.hpp"
#include "portfolio/store.hpp"
#include "portfolio/types.hpp"

namespace zavro::test {

class PortfolioTest : public MarketTest {
 protected:
  // Empty when HOME was not set, in which case the destructor unsets it again.
  std::optional<std::string> old_home_;

  PortfolioTest() {
    if (const char* home = std::getenv("HOME")) old_home_ = home;
    ::setenv("HOME", t.dir.path().c_str(), 1);
  }
  ~PortfolioTest() override {
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  std::filesystem::path file(std::string_view name) const { return t.dir / std::string(name); }
  std::string read(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Replaces existing content. A missing parent folder is not created, and the failure goes
  // unreported.
  void write(const std::filesystem::path& path, std::string_view text) const {
    std::ofstream(path, std::ios::binary) << text;
  }

  // Appends to the stored list, so two calls with the default id store two templates under that
  // id.
  portfolio::types::AllocationTemplate saved_template(std::vector<std::pair<std::string, double>> weights,
                                                      std::string id = "tpl_1") {
    portfolio::types::AllocationTemplate tmpl;
    tmpl.id = std::move(id);
    tmpl.name = "Core";
    for (auto& [s, w] : weights) tmpl.assets.push_back({s, w, portfolio::types::classify(s)});
    auto list = portfolio::store::load_templates(t.app);
    list.push_back(tmpl);
    portfolio::store::save_templates(t.app, list);
    return tmpl;
  }
};

}  // namespace zavro::test
