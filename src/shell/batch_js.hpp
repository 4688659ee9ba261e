#pragma once
// A batch of events travels to the page as one JSON array of [name, payload]
// pairs, the string argument of one constant function: no script is made or
// lexed per batch.
#include <glib.h>

#include <string>
#include <string_view>

namespace brimble::shell {

// The page's side of a batch; `b` is the batch's JSON text.
inline constexpr const char* kDeliverBatchJs =
    "const w = window.__BRIMBLE__; if (w && w.__deliver) w.__deliver(JSON.parse(b));";

class BatchText {
 public:
  void reserve(std::size_t n) { text_.reserve(n); }
  bool empty() const { return text_.empty(); }

  // `name` is already a JSON string; an empty body stands for null.
  void add(std::string_view name, std::string_view body) {
    text_ += text_.empty() ? "[[" : ",[";
    text_ += name;
    text_ += ',';
    text_ += body.empty() ? std::string_view("null") : body;
    text_ += ']';
  }

  // The finished array, as valid UTF-8 (a string argument must be): stray bytes
  // become U+FFFD rather than costing the page the whole batch.
  std::string take() {
    text_ += text_.empty() ? "[]" : "]";
    std::string out = std::move(text_);
    text_.clear();
    if (!g_utf8_validate_len(out.data(), out.size(), nullptr)) {
      gchar* fixed = g_utf8_make_valid(out.data(), gssize(out.size()));
      out = fixed;
      g_free(fixed);
    }
    return out;
  }

 private:
  std::string text_;
};

}  // namespace brimble::shell
