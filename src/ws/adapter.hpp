#pragma once
// The live-data source of one venue, as the stream commands and the
// companion bridge use it. A source holds no state: every source object of
// a venue shares the venue's one table and connection.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helix/platform.hpp"
#include "platform/app_handle.hpp"

namespace zavro::ws {

using helix::platform::PlatformId;

class WsAdapter {
 public:
  virtual ~WsAdapter() = default;
  virtual PlatformId platform() const = 0;
  virtual void subscribe(const platform::AppHandle& app, const std::vector<std::string>& pairs) const = 0;
  virtual void unsubscribe(const platform::AppHandle& app, const std::vector<std::string>& pairs) const = 0;
};

using WsAdapterPtr = std::unique_ptr<WsAdapter>;

// A new source for the venue; none for venues without live data.
std::optional<WsAdapterPtr> dispatch(PlatformId id);

}  // namespace zavro::ws
