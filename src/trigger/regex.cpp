#define PCRE2_CODE_UNIT_WIDTH 8
#include "trigger/regex.hpp"

#include <pcre2.h>

namespace brimble {

struct Regex::Code {
  pcre2_code* code = nullptr;
  std::uint32_t captures = 0;
  ~Code() { pcre2_code_free(code); }
};

namespace {

// Per worker thread: a JIT stack of our own (the default one is 32 KiB on the machine
// stack), a match context with the limits, and match data grown to the largest pattern.
struct Scratch {
  pcre2_jit_stack* stack = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_match_data* data = nullptr;
  std::uint32_t pairs = 0;

  Scratch() {
    context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, Regex::kMatchLimit);
    pcre2_set_depth_limit(context, Regex::kMatchLimit);
    stack = pcre2_jit_stack_create(64 * 1024, 1024 * 1024, nullptr);
    if (stack) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~Scratch() {
    pcre2_match_data_free(data);
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
  }
  pcre2_match_data* data_for(std::uint32_t captures) {
    if (!data || pairs < captures + 1) {
      pcre2_match_data_free(data);
      pairs = captures + 1;
      data = pcre2_match_data_create(pairs, nullptr);
    }
    return data;
  }
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

}  // namespace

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
  pcre2_pattern_info(c, PCRE2_INFO_CAPTURECOUNT, &code->captures);
  return Regex(std::move(code));
}

std::size_t Regex::capture_count() const { return code_->captures; }

Regex::Outcome Regex::find(std::string_view text, bool utf_checked, std::vector<Group>* groups) const {
  Scratch& s = scratch();
  pcre2_match_data* md = s.data_for(code_->captures);
  if (!md) return Outcome::NoMatch;
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                       utf_checked ? PCRE2_NO_UTF_CHECK : 0, md, s.context);
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
      rc == PCRE2_ERROR_JIT_STACKLIMIT)
    return Outcome::LimitHit;
  if (rc < 0) return Outcome::NoMatch;  // no match, or text that is not UTF-8
  if (groups) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    std::size_t n = code_->captures + 1;
    groups->assign(n, std::nullopt);
    for (std::size_t g = 0; g < n; ++g) {
      if (ov[2 * g] == PCRE2_UNSET) continue;
      (*groups)[g] = std::make_pair(static_cast<std::size_t>(ov[2 * g]), static_cast<std::size_t>(ov[2 * g + 1]));
    }
  }
  return Outcome::Match;
}

std::optional<std::vector<Regex::Group>> Regex::search(std::string_view text) const {
  std::vector<Group> out;
  if (find(text, false, &out) != Outcome::Match) return std::nullopt;
  return out;
}

}  // namespace brimble
