// Headers that nearly every file includes; compiled once for the whole tree.
// Only library headers belong here (a project header would rebuild the whole
// tree on every change to it). Each one is included by most units or is the
// expensive part of what they include: Asio's awaitable (about 100,000
// preprocessed lines) reaches every unit that names a Task.
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
