#pragma once
// The start-up version check and the gate that acts on its answer.
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "base/record.hpp"
#include "base/result.hpp"
#include "lib/shell.hpp"

namespace brimble {

inline constexpr std::chrono::milliseconds kVersionCheckTimeout{10000};

// The service's reply.
struct VersionCheckResponse {
  bool valid = false;
  std::optional<std::string> channel;
  std::optional<std::string> message;
  std::optional<bool> update_available;
  std::optional<std::string> latest_version;
  std::optional<std::string> download_url;
  std::optional<std::string> changelog_url;
};

// base_url + "/version-check-desktop.php?version=" + the application version.
std::string version_check_address(const std::string& base_url);

// One GET without a User-Agent; the status is ignored, the body must be a VersionCheckResponse.
// Errors: "Failed to create HTTP client: ...", "Version check failed: ...",
// "Invalid version check response: ...".
Result<VersionCheckResponse> check_version(const std::string& base_url,
                                           std::chrono::milliseconds timeout = kVersionCheckTimeout);

// A check under way on a thread of its own, started before the window is set up. Its answer
// is waited for only until the check's time is up, counted from its start: libcurl cannot cut
// a name look-up short (its resolver thread is joined when the request ends), so a request
// still running then is left to end on its own and its answer is dropped.
class PendingVersionCheck {
 public:
  using Check = std::function<Result<VersionCheckResponse>()>;
  static PendingVersionCheck start(Check check, std::chrono::milliseconds timeout = kVersionCheckTimeout);
  PendingVersionCheck() = default;
  // The check's answer, or "Version check failed: no answer within … ms" once its time is up.
  // Called once.
  Result<VersionCheckResponse> wait();

 private:
  std::future<Result<VersionCheckResponse>> answer_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds timeout_{0};
};

// Reads a reply body (object or seven-value array, nothing but white space after it).
Result<VersionCheckResponse> parse_version_check_response(std::string_view body);

// The UpdateInfo text for an offer: {"changelog_url":..,"download_url":..,"latest_version":..,
// "update_available":true}.
std::string update_info_text(const VersionCheckResponse& r);

// What the gate does with a check's result.
struct GateDecision {
  bool proceed = false;
  // When proceeding: the update offer's text, or nothing.
  std::optional<std::string> update_info;
  // When not proceeding: the message box.
  std::string title;
  std::string text;
  std::string button;
  // Handed to the desktop's default handler after the box, when set (it passed the scheme test).
  std::optional<std::string> open_after;
};

GateDecision decide_gate(const Result<VersionCheckResponse>& check);

struct GateOutcome {
  bool proceed = false;                    // false: the caller ends the process with status 0
  std::optional<std::string> update_info;  // register as UpdateInfo when proceeding
};

struct GateOptions {
  std::chrono::milliseconds timeout = kVersionCheckTimeout;
  // The desktop's default handler; waited for. Defaults to xdg-open.
  std::function<void(const std::string&)> open_url;
};

// Steps 1 and 2 of setup, on the UI thread: checks, shows the box through the shell when
// the program may not run, opens the download address when there is one and it passed the
// scheme test. Does not end the process itself.
GateOutcome run_version_gate(Shell& shell, const std::string& base_url, const GateOptions& options = {});
// The same on the result of a check already made.
GateOutcome run_version_gate(Shell& shell, const Result<VersionCheckResponse>& check, const GateOptions& options = {});

// Ends the process with exit status 0 after a gate that did not let the program run.
// Nothing is torn down: the data folder was never touched.
[[noreturn]] void exit_after_gate();

}  // namespace brimble

template <>
struct brimble::json::RecordDef<brimble::VersionCheckResponse> {
  using T = brimble::VersionCheckResponse;
  static constexpr std::string_view name = "VersionCheckResponse";
  static constexpr auto fields =
      std::make_tuple(json::req("valid", &T::valid), json::opt("channel", &T::channel),
                      json::opt("message", &T::message), json::opt("update_available", &T::update_available),
                      json::opt("latest_version", &T::latest_version), json::opt("download_url", &T::download_url),
                      json::opt("changelog_url", &T::changelog_url));
};
