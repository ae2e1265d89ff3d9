#pragma once
// A lane is a runtime of its own for a part whose work comes from outside
// the program (the companion bridge, which any host on the network can
// reach): worker threads and a blocking pool of its own, so that what is
// sent to it never waits in, or fills, the queues that the feeds, the rule
// loops and the store use (platform/runtime.hpp). run_blocking() awaited by
// a task that runs on a lane's io_context runs on that lane's pool.

#include <string_view>

namespace boost::asio {
class io_context;
}

namespace zavro::platform::runtime {

// The lane called `name`, started on first use with `threads` workers and
// `blocking_threads` blocking threads (later calls keep the first counts);
// it lives for the rest of the process.
boost::asio::io_context& lane(std::string_view name, unsigned threads = 1, unsigned blocking_threads = 2);

}  // namespace zavro::platform::runtime
