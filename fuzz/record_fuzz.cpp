// libFuzzer target: the strict JSON reader, the record layer and the writer.
//
// Checks, besides the sanitizers: an accepted text holds no NUL byte; whatever the
// reader accepts the writer writes (same depth limit) and the reader takes back as the
// same tree; free-form conversions keep within the limit; a settings record read from
// the text is written, read again and written to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/record.hpp"
#include "settings/app_settings.hpp"

namespace json = brimble::json;

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "record_fuzz: %s\n", what);
  std::abort();
}

std::string written(const json::Node& n) {
  json::Writer w;
  w.node(n);
  return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = json::parse(text);
  if (!tree) return 0;
  if (std::memchr(data, 0, size)) fault("a NUL byte was accepted");

  // Reader → writer → reader: the writer may not refuse what was read, and a second
  // pass gives the same text.
  std::string once;
  try {
    once = written(*tree);
  } catch (const json::DecodeError&) {
    fault("the writer refused a tree the reader accepted");
  }
  auto again = json::parse(once);
  if (!again) fault("the reader refused the writer's text");
  if (written(*again) != once) fault("writing is not stable");

  try {
    auto free = json::to_free(*tree);
    json::Writer w;
    w.free(free);
    if (!json::parse(w.str())) fault("the free form does not read back");
    json::from_free(free);
  } catch (const json::DecodeError&) {
    fault("a free-form conversion refused a tree the reader accepted");
  }

  // The settings record: read, written, read and written again to the same bytes.
  auto rec = json::from_node<brimble::AppSettings>(*tree);
  if (rec) {
    auto first = json::to_file_text(*rec);
    if (!first) fault("the settings writer refused a record the reader accepted");
    auto back = json::from_text<brimble::AppSettings>(*first);
    if (!back) fault("written settings do not read back");
    auto second = json::to_file_text(*back);
    if (!second || *second != *first) fault("settings do not round-trip");
  }
  return 0;
}
