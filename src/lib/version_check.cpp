/*
 * Asks the version service whether this program may run and turns the answer into a decision, a
 * message box and, if need be, an opened link. A check is made either in place by check_version or
 * ahead of time through PendingVersionCheck, and its result goes to run_version_gate, where
 * decide_gate chooses and the gate acts. A failed request, a bad body and a missed deadline all
 * arrive as a failed Result, which refuses the start just as an invalid version does.
 */
#include "lib/version_check.hpp"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "base/http.hpp"
#include "lib/app_info.hpp"
#include "lib/desktop.hpp"

namespace brimble {

std::string version_check_address(const std::string& base_url) {
  return base_url + "/version-check-desktop.php?version=" + std::string(kAppVersion);
}

Result<VersionCheckResponse> parse_version_check_response(std::string_view body) {
  return json::from_text<VersionCheckResponse>(body);
}

Result<VersionCheckResponse> check_version(const std::string& base_url, std::chrono::milliseconds timeout) {
  http::ClientOptions opts;
  opts.timeout = timeout;
  auto client = http::Client::create(opts);
  if (!client) return fail("Failed to create HTTP client: " + client.error());
  auto reply = client->get(version_check_address(base_url));
  if (!reply) return fail("Version check failed: " + reply.error());
  if (reply->body_error) return fail("Version check failed: " + *reply->body_error);
  auto parsed = parse_version_check_response(reply->body);
  if (!parsed) return fail("Invalid version check response: " + parsed.error());
  return parsed;
}

// The thread owns the check and the promise and holds no reference to the returned object, so that
// object may be moved or dropped while the request still runs.
PendingVersionCheck PendingVersionCheck::start(Check check, std::chrono::milliseconds timeout) {
  PendingVersionCheck out;
  out.timeout_ = timeout;
  // Fixed here and not in wait(), so set-up work counts: with 10000 ms and a wait() called after
  // 4000 ms, at most 6000 ms are left.
  out.deadline_ = std::chrono::steady_clock::now() + timeout;
  std::promise<Result<VersionCheckResponse>> promise;
  out.answer_ = promise.get_future();
  // Detached: nothing waits for it past the deadline, the end of the process included.
  std::thread([check = std::move(check), promise = std::move(promise)]() mutable {
    auto answer = check();
    // The thread's OpenSSL state goes before the answer: a process that ends on the answer
    // might otherwise end while this detached thread still holds it.
    OPENSSL_thread_stop();
    promise.set_value(std::move(answer));
  }).detach();
  return out;
}

Result<VersionCheckResponse> PendingVersionCheck::wait() {
  // A default-constructed object has no future to wait on, hence the valid() test first. An answer
  // that is already there is taken even when wait() is called past the deadline.
  if (!answer_.valid() || answer_.wait_until(deadline_) != std::future_status::ready)
    return fail("Version check failed: no answer within " + std::to_string(timeout_.count()) + " ms");
  return answer_.get();
}

// Absent addresses and versions are written as null, so the four keys are present in every text.
std::string update_info_text(const VersionCheckResponse& r) {
  json::Writer w(false);
  auto text = [&](const std::optional<std::string>& v) {
    if (v)
      w.string(*v);
    else
      w.null();
  };
  w.begin_object();
  w.key("changelog_url");
  text(r.changelog_url);
  w.key("download_url");
  text(r.download_url);
  w.key("latest_version");
  text(r.latest_version);
  w.key("update_available");
  w.boolean(true);
  w.end_object();
  return w.take();
}

GateDecision decide_gate(const Result<VersionCheckResponse>& check) {
  GateDecision d;
  if (!check) {
    d.title = "Brimble Desktop \u2014 Connection Required";
    d.text = "Unable to verify this version of Brimble Desktop. Please check your internet connection and try again.";
    d.button = "OK";
    return d;
  }
  const VersionCheckResponse& r = *check;
  if (!r.valid) {
    d.title = "Brimble Desktop \u2014 Version Blocked";
    d.text = r.message ? *r.message
                       : "This version of Brimble Desktop is no longer supported. Please update to the latest version.";
    // A link the program will not open gets no button.
    if (r.download_url && is_http_url(*r.download_url)) d.open_after = *r.download_url;
    d.button = d.open_after ? "Download Update" : "OK";
    return d;
  }
  d.proceed = true;
  // An offer needs an explicit true; an absent update_available counts as no update.
  if (r.update_available.value_or(false)) d.update_info = update_info_text(r);
  return d;
}

GateOutcome run_version_gate(Shell& shell, const std::string& base_url, const GateOptions& options) {
  return run_version_gate(shell, check_version(base_url, options.timeout), options);
}

GateOutcome run_version_gate(Shell& shell, const Result<VersionCheckResponse>& check, const GateOptions& options) {
  GateDecision d = decide_gate(check);
  if (d.proceed) return GateOutcome{true, std::move(d.update_info)};
  // Returns once the box is closed, so the link opens only after the user has seen the text.
  shell.message_box(d.title, d.text, d.button);
  if (d.open_after) {
    if (options.open_url)
      options.open_url(*d.open_after);
    else
      open_with_default_handler(*d.open_after);
  }
  return GateOutcome{false, std::nullopt};
}

void exit_after_gate() {
  // _exit skips the stdio flush as well as exit handlers and static destructors, so buffered
  // output would be lost without this.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace brimble
