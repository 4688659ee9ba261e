#pragma once
// A batch of events travels to the page as one JSON text, the argument of one constant
// function, never as script source: the page's engine compiles and keeps every distinct
// source it runs, and a flood would make each batch a new one.
#include <glib.h>

#include <string>

namespace brimble::shell {

// What the page runs for every batch; `batch` is the JSON text. The call ends when
// the page has delivered the batch, which may wait for a frame to be painted.
inline constexpr const char* kDeliverBatchJs =
    "const b = window.__BRIMBLE__; if (b && b.__deliver) return b.__deliver(batch);";

// The page takes only UTF-8 text, and one bad byte must not cost the whole batch:
// whatever is not UTF-8 becomes U+FFFD.
inline void make_valid_utf8(std::string& s) {
  if (g_utf8_validate(s.data(), gssize(s.size()), nullptr)) return;
  gchar* fixed = g_utf8_make_valid(s.data(), gssize(s.size()));
  s.assign(fixed);
  g_free(fixed);
}

}  // namespace brimble::shell
