/*
 * Checks the content type chosen from a path's extension and the path functions, which work on the
 * text of a path and need none of the named files to exist.
 */
#include <gtest/gtest.h>

#include "shell/mime.hpp"
#include "shell/path_ops.hpp"

namespace brimble::shell {
namespace {

TEST(AssetTypes, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The extension is looked up without regard to case, and only in the last part of the path: the
  // dot in "/dir.v2/file" belongs to a folder. No extension, or an empty one, gives the general
  // binary type.
  const Case cases[] = {
      {"/app.js", "text/javascript"},         {"/vendor/firebase-app-compat.js", "text/javascript"},
      {"/m.mjs", "text/javascript"},          {"/APP.JS", "text/javascript"},
      {"/index.html", "text/html"},           {"/styles.css", "text/css"},
      {"/x.json", "application/json"},        {"/icon.svg", "image/svg+xml"},
      {"/icon.png", "image/png"},             {"/a.woff2", "font/woff2"},
      {"/README", "application/octet-stream"}, {"/dir.v2/file", "application/octet-stream"},
      {"/strange.", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_for_path(c.path), c.type) << c.path;
  EXPECT_TRUE(mime_is_text("text/javascript"));
  EXPECT_FALSE(mime_is_text("image/png"));
}

TEST(PathOps, Lexical) {
  using namespace pathops;
  EXPECT_EQ(basename("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(basename("/a/b/c.txt", ".txt"), "c");
  EXPECT_EQ(basename("/a/b/"), "b");
  EXPECT_EQ(basename("/"), "");
  EXPECT_EQ(dirname("/a/b/c.txt"), "/a/b");
  EXPECT_EQ(dirname("/a"), "/");
  EXPECT_EQ(dirname("a"), ".");
  EXPECT_EQ(dirname("/a/b/"), "/a");
  EXPECT_EQ(extname("/a/b.tar.gz"), "gz");
  // A leading dot marks a hidden file and starts no extension.
  EXPECT_EQ(extname("/a/.bashrc"), "");
  EXPECT_EQ(extname("/a/b"), "");
  EXPECT_TRUE(is_absolute("/x"));
  EXPECT_FALSE(is_absolute("x/y"));
  EXPECT_EQ(normalize("/a/./b/../c/"), "/a/c");
  EXPECT_EQ(normalize(""), ".");
  EXPECT_EQ(join({"/a", "b", "", "../c"}), "/a/c");
  // join only strings the parts together, so a later "/b" stays below "a". resolve in the next
  // check starts again at each absolute part, which drops "/x" and "y".
  EXPECT_EQ(join({"a", "/b"}), "a/b");
  EXPECT_EQ(resolve({"/x", "y", "/z", "w"}), "/z/w");
  EXPECT_TRUE(resolve({"rel"}).starts_with("/"));
}

}  // namespace
}  // namespace brimble::shell
