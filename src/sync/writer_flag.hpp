#pragma once
// The snapshot change flag: set (release store) whenever the account
// changed, taken by the snapshot writer when it decides whether to push.

#include <atomic>

namespace zavro::sync::writer {

extern std::atomic<bool> DIRTY;

}  // namespace zavro::sync::writer
