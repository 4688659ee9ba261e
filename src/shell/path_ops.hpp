#pragma once
// Path helpers that the shell offers to page scripts. Lexical only: nothing here
// touches the file system except resolve(), which starts from the working folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brimble::shell::pathops {

namespace fs = std::filesystem;

inline std::string strip_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

inline std::string normalize(std::string_view p) {
  if (p.empty()) return ".";
  auto n = fs::path(std::string(p)).lexically_normal().string();
  if (n.empty()) return ".";
  return strip_trailing_slashes(n);
}

inline std::string join(const std::vector<std::string>& parts) {
  fs::path out;
  for (const auto& s : parts) {
    if (s.empty()) continue;
    // A later absolute part does not discard the earlier ones: joining is textual.
    out = out.empty() ? fs::path(s) : fs::path(out.string() + "/" + s);
  }
  return normalize(out.string());
}

inline std::string resolve(const std::vector<std::string>& parts) {
  fs::path out = fs::current_path();
  for (const auto& s : parts)
    if (!s.empty()) out /= s;  // an absolute part restarts from it
  return normalize(out.string());
}

inline std::string basename(std::string_view p, std::string_view ext = {}) {
  auto s = strip_trailing_slashes(std::string(p));
  if (s == "/") return "";
  auto slash = s.rfind('/');
  auto name = slash == std::string::npos ? s : s.substr(slash + 1);
  if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.resize(name.size() - ext.size());
  return name;
}

inline std::string dirname(std::string_view p) {
  auto s = strip_trailing_slashes(std::string(p));
  auto slash = s.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return strip_trailing_slashes(s.substr(0, slash));
}

// The extension without its dot; empty when the name has none (".bashrc" has none).
inline std::string extname(std::string_view p) {
  auto name = basename(p);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

inline bool is_absolute(std::string_view p) { return !p.empty() && p.front() == '/'; }

}  // namespace brimble::shell::pathops
