#pragma once

// A compiled regular expression (PCRE2 in UTF and UCP mode, so \pL and \pN
// are Unicode letters and digits, and counts are in characters). "$" only
// matches at the very end of the subject, never before a final newline.
//
// A Pattern is immutable after construction and may be shared by threads.

#include <memory>
#include <string>
#include <string_view>

namespace vantrel::images {

class Pattern {
 public:
  // Compiles `pattern`. A pattern that does not compile matches nothing;
  // CompileError() then says why.
  explicit Pattern(std::string_view pattern);

  // True when the pattern matches somewhere in `subject` (anchor the
  // pattern with ^ and $ for a whole-text match). Invalid UTF-8 in the
  // subject never matches.
  bool Matches(std::string_view subject) const;

  // Empty when the pattern compiled.
  const std::string& CompileError() const { return error_; }

 private:
  struct Code;
  std::shared_ptr<const Code> code_;
  std::string error_;
};

}  // namespace vantrel::images
