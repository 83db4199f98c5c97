/*
 * Wraps PCRE2 compilation and matching. The constructor leaves either compiled code or an error
 * text, and Matches answers false when there is no code.
 */
#include "images/pattern.h"

// Has to be defined before pcre2.h is included, as it makes the unsuffixed names refer to the
// 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace vantrel::images {

// Owns the compiled code. Copies of a Pattern share one Code, which is freed with the last of
// them.
struct Pattern::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

Pattern::Pattern(std::string_view pattern) {
  int errcode = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &errcode, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(errcode, buf, sizeof buf);
    error_ = std::string(reinterpret_cast<const char*>(buf)) + " at offset " + std::to_string(offset);
    return;
  }
  auto holder = std::make_shared<Code>();
  holder->code = code;
  code_ = std::move(holder);
}

bool Pattern::Matches(std::string_view subject) const {
  if (!code_) return false;
  // Match data is per call: the compiled code is shared, the data is not.
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code_->code, nullptr), &pcre2_match_data_free);
  if (!data) return false;
  const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                             data.get(), nullptr);
  // Negative results cover both "no match" and errors such as invalid UTF-8 in the subject.
  return rc >= 0;
}

}  // namespace vantrel::images
