#pragma once
// Blocking HTTP client on libcurl. Run it on the blocking pool, never on a runtime worker.
//
// Every client limits itself to http and https (redirects included), follows at most
// 10 redirects, applies one total time-out to each request (connect, send, wait, read the
// whole body) and stops reading a reply body past its cap. A reply's status never makes a
// request fail.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace brimble::http {

inline constexpr std::size_t kDefaultBodyCap = 32u * 1024u * 1024u;
inline constexpr long kMaxRedirects = 10;

struct ClientOptions {
  std::chrono::milliseconds timeout{10000};
  std::optional<std::string> user_agent;  // none: no User-Agent header at all
  std::size_t body_cap = kDefaultBodyCap;  // a longer body counts as unreadable
  // When set, a GET follows a redirect only to an address this accepts (the time-out then
  // covers all hops); a redirect anywhere else fails the request.
  std::function<bool(const std::string&)> redirect_allowed;
};

struct Response {
  long status = 0;
  std::string content_type;  // the Content-Type header of the final reply, as sent
  std::string body;          // raw bytes, as far as they were read
  // Set when the status arrived but the body could not be read whole
  // (time-out while it came in, connection cut, over the cap).
  std::optional<std::string> body_error;
};

class Client {
 public:
  // Fails with the client's own text when no handle can be made.
  static Result<Client> create(ClientOptions options);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Fails, with libcurl's description, when no status arrived (bad address, scheme other
  // than http/https, name not found, refused, TLS, time-out, too many redirects).
  Result<Response> get(const std::string& url);
  // The same with a cap of its own for this reply's body.
  Result<Response> get(const std::string& url, std::size_t body_cap);
  // And a time-out of its own (at least 1 ms; 0 would be none at all).
  Result<Response> get(const std::string& url, std::size_t body_cap, std::chrono::milliseconds timeout);
  // POST with the given body and Content-Type.
  Result<Response> post(const std::string& url, std::string_view content_type, std::string body);

  const ClientOptions& options() const;

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// An http or https address as the client reads it.
struct UrlParts {
  std::string scheme;  // lower-cased
  std::string host;    // lower-cased; an IPv6 address in brackets
  long port = 0;       // the scheme's default when the address names none
  std::string path;    // at least "/", dot segments resolved, escapes kept
  bool credentials = false;  // a user name or password before the host
};

// The parts of an absolute http or https address, parsed by libcurl as a request parses it;
// none for any other text.
std::optional<UrlParts> parse_url(std::string_view url);

// A status as "404 Not Found": the number and, when it has one, its standard reason phrase.
std::string status_text(long status);

// The charset parameter of a Content-Type value, lower-cased, or empty.
std::string charset_of(std::string_view content_type);

// Decodes a body by the charset its Content-Type names (UTF-8 when none or unknown),
// malformed sequences replaced by U+FFFD. Answers UTF-8.
std::string decode_text(std::string_view body, std::string_view content_type);

}  // namespace brimble::http
