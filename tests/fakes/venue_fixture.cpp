/*
 * Pairs scripted replies with the exact messages an adapter must give, as rows for
 * VenueFixture::expect_failures.
 */
#include "fakes/venue_fixture.hpp"

#include <fmt/format.h>

namespace zavro::fakes {

std::vector<FailureRow> reply_failures(std::string_view path, std::string_view status_form,
                                       std::string_view parse_form, broker::rest::EmptyBody empty) {
  const std::string html = "<html>down</html>";
  std::vector<FailureRow> rows;
  // The forms are filled at run time: "OKX HTTP {}: {}" gives "OKX HTTP 503 Service Unavailable:
  // <html>down</html>".
  rows.push_back({"status outside 2xx, body not parsed", Reply::text(html, 503),
                  fmt::format(fmt::runtime(status_form), "503 Service Unavailable", html)});
  rows.push_back({"2xx body that is not JSON", Reply::text(html, 200),
                  fmt::format(fmt::runtime(parse_form), kHtmlParseMessage, html)});
  if (empty == broker::rest::EmptyBody::parse_error)
    rows.push_back({"empty 2xx body", Reply{.status = 200},
                    fmt::format(fmt::runtime(parse_form), kEmptyParseMessage, "")});
  // Doubled braces leave a literal "{base}", which expect_failures replaces with the fake's
  // address. Path "/x" gives "request to {base}/x timed out after 1000 ms".
  rows.push_back({"time-out", Reply{.never_answer = true},
                  fmt::format("request to {{base}}{} timed out after {} ms", path, kTestTimeout.count())});
  rows.push_back({"dropped connection", Reply{.drop = true},
                  fmt::format("error reading response from {{base}}{}: connection closed by 127.0.0.1 before the "
                              "reply was complete",
                              path)});
  return rows;
}

}  // namespace zavro::fakes
