#pragma once

#include <chrono>
#include <functional>

namespace zv::testing {

// Polls `condition` every few milliseconds until it holds (true) or `timeout` has passed
// (false), for tests that wait on another thread or process. The condition is checked once
// more at the deadline, so a slow machine only costs time, never a wrong answer.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace zv::testing
