#pragma once
// Polls `cond` until it holds or `most` has passed; gives whether it held.
#include <chrono>
#include <functional>
#include <thread>

namespace brimble::testing {

inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds most = std::chrono::milliseconds(5000)) {
  auto end = std::chrono::steady_clock::now() + most;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

}  // namespace brimble::testing
