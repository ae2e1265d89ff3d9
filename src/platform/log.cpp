/*
 * Each diagnostic is assembled as one string, line break included, and then written to stderr at
 * once; the redacting overload replaces the secrets and hands over to the plain one.
 */
#include "platform/log.hpp"

#include <cstdio>

namespace zavro::platform::log {

void raw_line(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  out.append(text).push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void line(std::string_view component, std::string_view message) {
  std::string out;
  out.reserve(component.size() + message.size() + 3);
  out.append("[").append(component).append("] ").append(message);
  raw_line(out);
}

void line(std::string_view component, std::string_view message, Secrets secrets) {
  line(component, redacted(std::string(message), secrets));
}

std::string redacted(std::string text, Secrets secrets) {
  for (const auto& [secret, stand_in] : secrets) {
    if (secret.empty()) continue;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + stand_in.size()))
      text.replace(at, secret.size(), stand_in);
  }
  return text;
}

}  // namespace zavro::platform::log
