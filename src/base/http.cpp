/*
 * Sends GET and POST requests through one reused libcurl handle and interprets what comes back:
 * URL parts, status text and body charset. Client::create sets the lasting options; each request
 * sets its method and timeout, then goes through Impl::perform, which points the callbacks at a
 * fresh Transfer and turns the outcome into a Response or an error. The header callback works out
 * which reply is final, so a body that breaks off can still be returned with its status. Requests
 * on one client must not overlap, since they share the handle and its error buffer.
 */
#include "base/http.hpp"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "base/unicode.hpp"

namespace brimble::http {

namespace {

// Threads that create their first clients at the same time wait here for a single initialisation.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl opens its sockets without close-on-exec; a child started meanwhile would inherit them.
curl_socket_t open_cloexec(void*, curlsocktype, curl_sockaddr* a) {
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The back also loses CR and LF, which libcurl leaves on the header lines it delivers.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// What one request has seen so far; the header callback tells a reply that curl will
// follow (3xx with Location) from the final one.
struct Transfer {
  std::string body;
  std::size_t cap = 0;
  bool over_cap = false;

  // The block_ fields describe the header block being read and start over at each status line.
  // They are copied to the final_ fields when a block ends that is neither interim nor a redirect
  // with a target.
  long block_status = 0;
  bool block_location = false;
  std::string block_content_type;

  bool final_seen = false;
  long final_status = 0;
  std::string final_content_type;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  // Checked before the append, so body never holds more than cap bytes.
  if (t->body.size() + len > t->cap) {
    t->over_cap = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, len);
  return len;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  std::string_view line(data, len);
  // Interim replies and redirects each bring a status line of their own, so what the previous
  // block said is dropped here.
  if (starts_with_ci(line, "HTTP/")) {
    t->final_seen = false;
    t->block_status = 0;
    t->block_location = false;
    t->block_content_type.clear();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      // In "HTTP/1.1 404 Not Found" the first space is at 8, and the digits after it give 404.
      long code = 0;
      std::size_t i = sp + 1;
      while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) code = code * 10 + (line[i++] - '0');
      t->block_status = code;
    }
  } else if (trim_ows(line).empty()) {
    // An empty line ends the block. A 1xx block is not final because the real reply follows it,
    // and neither is a 3xx with a Location. A 304 without a Location is final.
    bool followed = t->block_status >= 300 && t->block_status < 400 && t->block_location;
    if (t->block_status >= 200 && !followed) {
      t->final_seen = true;
      t->final_status = t->block_status;
      t->final_content_type = t->block_content_type;
    }
  } else if (starts_with_ci(line, "location:")) {
    t->block_location = !trim_ows(line.substr(9)).empty();
  } else if (starts_with_ci(line, "content-type:")) {
    t->block_content_type = std::string(trim_ows(line.substr(13)));
  }
  // Any other count than the one received would make libcurl abort the transfer.
  return len;
}

}  // namespace

// Lives on the heap behind a unique_ptr, so errbuf, whose address libcurl keeps, stays in place
// when a Client is moved.
struct Client::Impl {
  CURL* curl = nullptr;
  ClientOptions options;
  char errbuf[CURL_ERROR_SIZE] = {};
  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }

  // Runs one request on a handle whose method and timeout are already set. A transfer error
  // becomes a failure only if no final header block was seen; otherwise the caller gets the
  // status, the part of the body that came, and the cause in body_error.
  Result<Response> perform(const std::string& url, curl_slist* headers, std::size_t cap) {
    // The handle still points at this local after the return. Each call sets both data pointers
    // anew before libcurl runs.
    Transfer t;
    t.cap = cap;
    // libcurl does not write a message for every error, so one from an earlier request must not be
    // left to be reported again.
    errbuf[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    CURLcode rc = curl_easy_perform(curl);
    // The list belongs to the caller, who frees it after this call, so the handle must let go of
    // it.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

    if (rc == CURLE_OK) {
      Response r;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
      // When redirects are followed by hand, a 3xx with a Location ends the transfer without being
      // marked final, and its type is then taken from the block.
      r.content_type = t.final_seen ? t.final_content_type : t.block_content_type;
      r.body = std::move(t.body);
      return r;
    }
    std::string why;
    // libcurl sees only a refused write and would report just that, so the cap is named instead.
    if (t.over_cap)
      why = "reply body is larger than " + std::to_string(cap) + " bytes";
    else
      why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (!t.final_seen) return fail(why);
    Response r;
    r.status = t.final_status;
    r.content_type = t.final_content_type;
    r.body = std::move(t.body);
    r.body_error = why;
    return r;
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here, where Impl is complete, because unique_ptr must
// be able to delete it.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

const ClientOptions& Client::options() const { return impl_->options; }

Result<Client> Client::create(ClientOptions options) {
  global_init();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->curl = curl_easy_init();
  if (!impl->curl) return fail("could not create a libcurl handle");
  CURL* c = impl->curl;
  // With a redirect check given, libcurl follows nothing by itself and get walks the redirects.
  // NOSIGNAL stops libcurl from using signals for timeouts, which would disturb other threads.
  bool ok = true;
  // Once an option has failed, ok stays false whatever the later ones return.
  auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
  set(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, impl->errbuf));
  set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &open_cloexec));
  set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, impl->options.redirect_allowed ? 0L : 1L));
  set(curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects));
  set(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(impl->options.timeout.count())));
  set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body));
  set(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header));
  if (impl->options.user_agent) set(curl_easy_setopt(c, CURLOPT_USERAGENT, impl->options.user_agent->c_str()));
  if (!ok) return fail(impl->errbuf[0] ? std::string(impl->errbuf) : "could not configure the libcurl handle");
  return Client(std::move(impl));
}

Result<Response> Client::get(const std::string& url) { return get(url, impl_->options.body_cap); }

Result<Response> Client::get(const std::string& url, std::size_t body_cap) {
  return get(url, body_cap, impl_->options.timeout);
}

Result<Response> Client::get(const std::string& url, std::size_t body_cap, std::chrono::milliseconds timeout) {
  // Options persist between requests, so this undoes an earlier POST.
  curl_easy_setopt(impl_->curl, CURLOPT_HTTPGET, 1L);
  const auto& allowed = impl_->options.redirect_allowed;
  if (!allowed) {
    curl_easy_setopt(impl_->curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    return impl_->perform(url, nullptr, body_cap);
  }
  // Redirects by hand, each address checked before it is asked.
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::string at = url;
  for (long hop = 0;; ++hop) {
    // All hops share one deadline, so a chain of slow redirects cannot use the full timeout again
    // at each step.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // The cast drops fractions, so 0.4 ms left counts as 0. That must not reach
    // CURLOPT_TIMEOUT_MS, where 0 means no limit.
    if (left.count() <= 0) return fail("Operation timed out after " + std::to_string(timeout.count()) + " milliseconds");
    curl_easy_setopt(impl_->curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    auto r = impl_->perform(at, nullptr, body_cap);
    if (!r || r->body_error || r->status < 300 || r->status >= 400) return r;
    char* next = nullptr;
    // libcurl gives the address it would have gone to, already resolved against the current one. A
    // 3xx without a Location has none and is returned as the answer.
    if (curl_easy_getinfo(impl_->curl, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next) return r;
    // hop counts the redirects already taken, so exactly kMaxRedirects are followed and one more
    // fails.
    if (hop >= kMaxRedirects) return fail("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
    if (!allowed(next)) return fail("Redirect to an address that is not allowed: " + std::string(next));
    // next is memory owned by the handle, so it is copied before the handle is used again.
    at = next;
  }
}

Result<Response> Client::post(const std::string& url, std::string_view content_type, std::string body) {
  CURL* c = impl_->curl;
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // An earlier get may have left a different timeout on the handle.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(impl_->options.timeout.count()));
  // The size has to be set before COPYPOSTFIELDS, which copies that many bytes. Without it libcurl
  // would measure with strlen and cut the body at its first zero byte.
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
  std::string ct = "Content-Type: " + std::string(content_type);
  curl_slist* headers = curl_slist_append(nullptr, ct.c_str());
  // No "Expect: 100-continue" round trip for bigger bodies.
  if (headers) headers = curl_slist_append(headers, "Expect:");
  if (!headers) return fail("out of memory");
  auto r = impl_->perform(url, headers, impl_->options.body_cap);
  curl_slist_free_all(headers);
  return r;
}

// Accepts absolute http and https URLs. Scheme and host come back in lower case, an absent port is
// filled in from the scheme, and an empty path becomes "/".
std::optional<UrlParts> parse_url(std::string_view url) {
  // libcurl takes a C string, so everything after a zero byte would be ignored without notice.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&u](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(u.get(), which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME), host = part(CURLUPART_HOST), path = part(CURLUPART_PATH);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !path || !port) return std::nullopt;
  UrlParts out;
  out.scheme = lower_ascii(*scheme);
  if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
  out.host = lower_ascii(*host);
  out.port = std::strtol(port->c_str(), nullptr, 10);
  out.path = path->empty() ? "/" : std::move(*path);
  // True if either a user or a password is present, even without the other.
  out.credentials = part(CURLUPART_USER) || part(CURLUPART_PASSWORD);
  return out;
}

std::string status_text(long status) {
  static const std::pair<long, const char*> reasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
      {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {425, "Too Early"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {507, "Insufficient Storage"}, {508, "Loop Detected"}, {511, "Network Authentication Required"}};
  // A status that is not listed yields its number alone: 404 gives "404 Not Found", 299 gives
  // "299".
  std::string out = std::to_string(status);
  for (auto& [code, text] : reasons)
    if (code == status) return out + " " + text;
  return out;
}

// Goes through the parameters after the first ";" and returns the first charset in lower case
// without its quotes, or empty text. For text/html; Charset="UTF-8" pos is 9, the name compares
// equal to "charset", and the result is utf-8.
std::string charset_of(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    std::size_t next = rest.find(';');
    std::string_view param = trim_ows(rest.substr(0, next));
    auto eq = param.find('=');
    if (eq != std::string_view::npos && lower_ascii(trim_ows(param.substr(0, eq))) == "charset") {
      std::string_view v = trim_ows(param.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return lower_ascii(trim_ows(v));
    }
    // next is relative to rest, which begins at pos + 1, so both are added to get an offset in
    // content_type.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return {};
}

namespace {

// Web labels that mean windows-1252 although ICU reads them as strict Latin-1/ASCII.
bool is_windows_1252_label(const std::string& l) {
  static const char* const labels[] = {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819",
                                       "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1",
                                       "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
                                       "x-cp1252"};
  return std::find(std::begin(labels), std::end(labels), l) != std::end(labels);
}

// Puts U+FFFD in place of a sequence that cannot be converted and clears the error, so ICU carries
// on with the bytes after it.
void to_u_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                      UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  static const UChar fffd = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &fffd, 1, 0, err);
}

}  // namespace

// There is no failure result: an unknown label or a failed conversion falls back to reading the
// body as UTF-8 with replacements.
std::string decode_text(std::string_view body, std::string_view content_type) {
  std::string label = charset_of(content_type);
  if (label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8")
    return unicode::from_utf8_lossy(body);
  if (is_windows_1252_label(label)) label = "windows-1252";
  UErrorCode err = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(label.c_str(), &err);
  if (U_FAILURE(err) || !conv) return unicode::from_utf8_lossy(body);
  // ICU knows more names for UTF-8 than the list above. Comparing its own name sends them down the
  // same path, so bad bytes are treated alike.
  std::string name = lower_ascii(ucnv_getName(conv, &err));
  if (name == "utf-8") {
    ucnv_close(conv);
    return unicode::from_utf8_lossy(body);
  }
  err = U_ZERO_ERROR;
  ucnv_setToUCallBack(conv, &to_u_replacement, nullptr, nullptr, nullptr, &err);

  // Sized for one UTF-16 unit per byte plus some slack, which also gives an empty body a real
  // buffer.
  std::vector<UChar> wide(body.size() + 16);
  err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv, wide.data(), static_cast<int32_t>(wide.size()), body.data(),
                            static_cast<int32_t>(body.size()), &err);
  // On overflow ICU still returns the full length, so the second attempt fits, with one unit more
  // for the terminating zero. The call resets the converter and starts again from the first byte.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    wide.resize(static_cast<std::size_t>(n) + 1);
    err = U_ZERO_ERROR;
    n = ucnv_toUChars(conv, wide.data(), static_cast<int32_t>(wide.size()), body.data(),
                      static_cast<int32_t>(body.size()), &err);
  }
  ucnv_close(conv);
  if (U_FAILURE(err)) return unicode::from_utf8_lossy(body);

  std::string out;
  int32_t need = 0;
  UErrorCode e2 = U_ZERO_ERROR;
  // With no buffer this call only measures, leaving the byte count in need. An unpaired surrogate
  // counts as U+FFFD.
  u_strToUTF8WithSub(nullptr, 0, &need, wide.data(), n, 0xFFFD, nullptr, &e2);
  out.resize(static_cast<std::size_t>(need));
  // The measuring call normally ends with an overflow error, and ICU does nothing when it is
  // handed a failed code.
  e2 = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), need, &need, wide.data(), n, 0xFFFD, nullptr, &e2);
  // out has no room for ICU's terminating zero, which is reported as a warning. std::string keeps
  // a terminator of its own.
  if (U_FAILURE(e2) && e2 != U_STRING_NOT_TERMINATED_WARNING) return unicode::from_utf8_lossy(body);
  return out;
}

}  // namespace brimble::http
