#pragma once
// A batch of events travels to the page as one JSON text inside a single-quoted
// script string literal.
#include <string>
#include <string_view>

namespace brimble::shell {

// Appends `s` as the body of a single-quoted literal; runs without a special
// character are copied whole.
inline void append_single_quoted(std::string& js, std::string_view s) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c != '\n' && c != '\r' && c != '\\' && c != '\'') continue;
    js.append(s.data() + run, i - run);
    run = i + 1;
    if (c == '\n') {
      js += "\\n";
    } else if (c == '\r') {
      js += "\\r";
    } else {
      js += '\\';
      js += c;
    }
  }
  js.append(s.data() + run, s.size() - run);
}

}  // namespace brimble::shell
