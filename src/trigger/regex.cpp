#define PCRE2_CODE_UNIT_WIDTH 8
#include "trigger/regex.hpp"

#include <pcre2.h>

namespace brimble {

struct Regex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

std::optional<Regex> Regex::compile(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  // "$" only at the very end of the text, as "^" only at its start.
  pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &err, &offset, nullptr);
  if (!c) return std::nullopt;
  // Without JIT support the interpreter runs the same pattern.
  pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);
  auto code = std::make_shared<Code>();
  code->code = c;
  return Regex(std::move(code));
}

std::size_t Regex::capture_count() const {
  std::uint32_t n = 0;
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &n);
  return n;
}

std::optional<std::vector<Regex::Group>> Regex::search(std::string_view text) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
      pcre2_match_data_create_from_pattern(code_->code, nullptr), &pcre2_match_data_free);
  if (!md) return std::nullopt;
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md.get(), nullptr);
  if (rc < 0) return std::nullopt;  // no match, or text that is not UTF-8
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  std::size_t groups = capture_count() + 1;
  std::vector<Group> out(groups);
  for (std::size_t g = 0; g < groups; ++g) {
    if (ov[2 * g] == PCRE2_UNSET) continue;
    out[g] = std::make_pair(static_cast<std::size_t>(ov[2 * g]), static_cast<std::size_t>(ov[2 * g + 1]));
  }
  return out;
}

}  // namespace brimble
