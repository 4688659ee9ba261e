/*
 * Encodes a field map as a form body, posts it and returns the status with the decoded text. A URL
 * that is not http(s) is refused before a client is created, and a failed client or request passes
 * its own error on.
 */
#include "lib/form_post.hpp"

#include "base/http.hpp"
#include "lib/desktop.hpp"

namespace brimble {

namespace {

void encode_into(std::string& out, const std::string& s) {
  static const char hex[] = "0123456789ABCDEF";
  // Unsigned, so that bytes above 127 give an index of 0 to 15 into hex: the bytes C3 A9 become
  // %C3%A9.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

}  // namespace

std::string form_urlencode(const std::map<std::string, std::string>& fields) {
  std::string out;
  // The map yields names in sorted order, so {b: "1 2", a: "x&y"} becomes a=x%26y&b=1+2.
  for (auto& [name, value] : fields) {
    // Even an empty name and value add "=", so `out` is empty only before the first pair.
    if (!out.empty()) out += '&';
    encode_into(out, name);
    out += '=';
    encode_into(out, value);
  }
  return out;
}

Result<HttpPostFormResponse> http_post_form(const std::string& url, const std::map<std::string, std::string>& fields,
                                            std::chrono::milliseconds timeout) {
  if (!is_http_url(url)) return fail("URL must be http(s)://");
  http::ClientOptions o;
  o.timeout = timeout;
  o.user_agent = "Brimble";
  auto client = http::Client::create(o);
  if (!client) return fail(client.error());
  auto r = client->post(url, "application/x-www-form-urlencoded", form_urlencode(fields));
  if (!r) return fail(r.error());
  HttpPostFormResponse out;
  out.status = static_cast<std::uint16_t>(r->status);
  if (!r->body_error) out.body = http::decode_text(r->body, r->content_type);
  return out;
}

}  // namespace brimble
