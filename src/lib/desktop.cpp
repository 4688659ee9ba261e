/*
 * Passes addresses to xdg-open, either detached or waited for, and answers the notification
 * permission request with a constant.
 */
#include "lib/desktop.hpp"

#include "base/process.hpp"

namespace brimble {

bool is_http_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

Result<void> open_external_url(const std::string& url) {
  // Checked first, so a refused address starts no process.
  if (!is_http_url(url)) return fail("Only http/https URLs are allowed");
  return process::spawn_detached("xdg-open", {url});
}

void open_with_default_handler(const std::string& url) { (void)process::run_wait("xdg-open", {url}); }

std::string request_notification_permission() { return "granted"; }

}  // namespace brimble
