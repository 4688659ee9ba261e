#pragma once
// What the page has been told of the game connection, so that a page that starts during
// one (a reload, a restarted web process) is told the same: whether one is open and, of
// the open one, whether the server does the echo and whether MXP is on. Changed only
// together with the event that tells it, under `mutex`, so what a new page is told never
// comes after an event that changed it.
#include <memory>
#include <mutex>

namespace brimble::telnet {

struct ConnectionReport {
  struct Told {
    bool server_echo = false;
    bool mxp = false;
  };
  std::mutex mutex;
  // The current connection's, from its "connected" until it is gone; else null.
  std::shared_ptr<Told> open;
};

}  // namespace brimble::telnet
