// The waiting half of the bus, apart from the rest so that code that only
// publishes (the feeds' fuzz run) compiles without a coroutine.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bridge/bus_detail.hpp"

namespace zavro::bridge {

namespace asio = boost::asio;
using detail::Wake;

platform::runtime::Task<Receiver::Item> Receiver::recv() {
  auto& bus = detail::the_bus();
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    std::shared_ptr<Wake> wake;
    {
      std::lock_guard lock(bus.mutex);
      if (auto item = detail::take(bus, *state_)) co_return std::move(*item);
      if (!state_->wake) state_->wake = std::make_shared<Wake>(executor, 1);
      state_->waiting = true;
      wake = state_->wake;
    }
    co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace zavro::bridge
