#pragma once
// The program's diagnostics: plain lines on standard error, each
// "[component] message", with no levels and no log files. Every line is
// written in one call, so lines of different threads never interleave.
//
//   platform::log::line("wallet", fmt::format("persist txs failed: {}", e.what()));

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zavro::platform::log {

// Texts that must never reach the log (a key, a URL that carries one), each
// with what is written in its place; an empty secret replaces nothing.
using Secrets = std::span<const std::pair<std::string, std::string>>;

// "[component] message" and a line break.
void line(std::string_view component, std::string_view message);
// The same, with every occurrence of each secret replaced by its stand-in.
void line(std::string_view component, std::string_view message, Secrets secrets);
// A whole line as given, for the few diagnostics whose prefix is not
// bracketed ("vault: ..."); a line break is added.
void raw_line(std::string_view text);

// `text` with every occurrence of each secret replaced by its stand-in.
std::string redacted(std::string text, Secrets secrets);

}  // namespace zavro::platform::log
