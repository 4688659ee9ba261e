#pragma once
// Handing work to the desktop: web addresses to the browser. Notifications are the
// shell's (Shell::notify), whichever road asks for one.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace brimble {

// Accepts exactly the addresses that begin with "http://" or "https://": byte for byte,
// case-sensitive, nothing trimmed, nothing after the prefix looked at.
bool is_http_url(std::string_view url);

// Starts "xdg-open" with the address as its single argument (no shell), without
// waiting for it; the child is reaped in the background.
Result<void> open_external_url(const std::string& url);

// The desktop's default handler for an address: runs "xdg-open" and waits for it to
// return. Its outcome is of no interest to the caller.
void open_with_default_handler(const std::string& url);

// Always "granted": the desktop asks the user nothing.
std::string request_notification_permission();

}  // namespace brimble
