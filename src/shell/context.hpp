#pragma once
// The application context: every constant that tells the shell who the program is,
// which window to open and how the page may talk to the backend.
#include <string>
#include <vector>

typedef struct _GResource GResource;

namespace brimble::shell {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Brimble \u2014 Ombrelund MUD Client";
  std::string content = "index.html";
  int width = 1200, height = 800;
  int min_width = 800, min_height = 500;
  bool resizable = true, decorations = true, visible = true, focus = true;
};

struct AppContext {
  std::string product_name = "Brimble";
  std::string version;
  int version_major = 0, version_minor = 0, version_patch = 0;
  std::string identifier;
  std::string package_name = "brimble-desktop";
  std::string description = "Brimble \u2014 A Modern Ombrelund MUD Client";
  std::string author = "The Brimble developers";
  WindowConfig window;
  GResource* assets = nullptr;       // the built-in page files, under /brimble/dist/
  std::vector<std::string> scripts;  // injected at document start, in order
};

// The scheme and host that serve the page assets.
inline constexpr const char* kAssetScheme = "app";
inline constexpr const char* kAssetOrigin = "app://localhost";

// Builds the context from the asset table. Throws only on a broken constant.
AppContext build_context(GResource* assets);

}  // namespace brimble::shell
