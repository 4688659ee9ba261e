/*
 * Keeps each plugin's values as members of one JSON object in a file in that plugin's folder. A
 * load parses the file and writes out one member; a save or delete parses it, changes the tree and
 * replaces the file as a whole. Nothing is cached between calls and no lock is taken here, so
 * changes to one store must not overlap, or the later write drops the earlier one's change.
 */
#include "plugin/storage.hpp"

#include "base/files.hpp"
#include "plugin/manifest.hpp"
#include "plugin/store.hpp"
#include "settings/file_io.hpp"

namespace brimble {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAsideMark = "storage.json.unreadable-";

// The id becomes a folder name in the path, so callers check it with valid_plugin_id first.
fs::path storage_path(const fs::path& data_dir, std::string_view plugin_id) {
  return plugins_dir(data_dir) / std::string(plugin_id) / std::string(kStorageFile);
}

// The stored object, or the parser's message.
Result<json::Node> parse_store(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return fail(tree.error());
  if (!tree->is_object()) {
    try {
      // Throws on purpose: the catch below turns the exception into the same kind of message, with
      // a position, as a parse error. A file holding "[1]" takes this road.
      json::throw_invalid_type(*tree, "a map");
    } catch (const json::DecodeError& e) {
      return fail(e.what() + json::position_suffix(text, e.offset));
    }
  }
  return std::move(*tree);
}

// The store to change: the file's object, or an empty one when there is no file or it
// holds no object (that file is then kept aside under a name of its own first).
Result<json::Node> store_for_change(const fs::path& file) {
  json::Node empty;
  empty.type = json::Node::Type::Object;
  if (!files::present(file)) return empty;
  auto text = files::read_regular(file);
  // A file that exists but cannot be read is an error, not an empty store; otherwise the next
  // write would replace values that may still be good.
  if (!text) return fail("Failed to read storage: " + text.error());
  auto tree = parse_store(*text);
  if (tree) return std::move(*tree);
  // Must succeed before the empty store is returned, because the caller's write then replaces the
  // file under its usual name.
  if (auto r = settings::keep_aside(file); !r) return fail("Failed to write storage: " + r.error());
  return empty;
}

Result<void> write_store(const fs::path& file, const json::Node& store) {
  std::string text;
  // The text is complete before the file is touched, so a value that cannot be written leaves the
  // old store in place.
  try {
    json::Writer w(true);
    w.node(store);
    text = w.take();
  } catch (const json::DecodeError& e) {
    return fail("Failed to serialize storage: " + std::string(e.what()));
  }
  if (auto r = settings::replace_file(file, text, 0600); !r) return fail("Failed to write storage: " + r.error());
  return {};
}

// Drops every member named `key`; the parse tree keeps repeats.
void erase_key(json::Node& store, std::string_view key) {
  // In {"a":1,"a":2} both members go; a repeat left behind could bring an old value back after a
  // delete.
  std::erase_if(store.members, [&](const json::Member& m) { return m.first == key; });
}

}  // namespace

bool is_storage_file(std::string_view name) {
  if (name == kStorageFile || name.starts_with(kAsideMark)) return true;
  // Both tests are needed: the second keeps out temporary files that belong to the plugin's other
  // files.
  return settings::is_temp_name(name) && name.starts_with("." + std::string(kStorageFile) + ".");
}

Result<std::string> load_plugin_storage(const fs::path& data_dir, std::string_view plugin_id, std::string_view key) {
  if (!valid_plugin_id(plugin_id)) return fail(std::string(kInvalidPluginId));
  fs::path file = storage_path(data_dir, plugin_id);
  // A stored null gives the same text, so the caller cannot tell it from a missing key.
  if (!files::present(file)) return std::string("null");
  auto text = files::read_regular(file);
  if (!text) return fail("Failed to read storage: " + text.error());
  auto store = parse_store(*text);
  // Unlike a save or delete, a load reports a broken store and leaves the file where it is.
  if (!store) return fail("Failed to parse storage: " + store.error());
  const json::Node* v = store->find(key);
  if (!v) return std::string("null");
  json::Writer w;
  w.node(*v);
  return w.take();
}

Result<void> save_plugin_storage(const fs::path& data_dir, std::string_view plugin_id, std::string_view key,
                                 const json::Node& value) {
  if (!valid_plugin_id(plugin_id)) return fail(std::string(kInvalidPluginId));
  fs::path file = storage_path(data_dir, plugin_id);
  auto store = store_for_change(file);
  if (!store) return fail(store.error());
  // Erasing before adding leaves one member for the key, now last: saving "a" as 3 into
  // {"a":1,"b":2} gives {"b":2,"a":3}.
  erase_key(*store, key);
  store->members.push_back({std::string(key), value});
  return write_store(file, *store);
}

Result<void> delete_plugin_storage(const fs::path& data_dir, std::string_view plugin_id, std::string_view key) {
  if (!valid_plugin_id(plugin_id)) return fail(std::string(kInvalidPluginId));
  fs::path file = storage_path(data_dir, plugin_id);
  // With no file there is nothing to delete, and returning here avoids creating an empty store.
  if (!files::present(file)) return {};
  auto store = store_for_change(file);
  if (!store) return fail(store.error());
  erase_key(*store, key);
  return write_store(file, *store);
}

}  // namespace brimble
