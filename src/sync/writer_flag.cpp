/*
 * Defines the change flag, initially clear, that the writer exchanges.
 */
#include "sync/writer_flag.hpp"

namespace zavro::sync::writer {

std::atomic<bool> DIRTY{false};

}  // namespace zavro::sync::writer
