// The log sink fed random chunkings of random text with random secrets:
// no secret of the masking length survives in any finished line.

#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ci/mask.h"
#include "fuzz/fuzz_check.h"
#include "runner/logsink.h"

namespace {

// Secrets whose absence the output can show: long enough, more than
// blanks, and free of the bytes the sink's framing and the mask itself are
// made of (a secret such as "MASKED][" could otherwise be built from two
// adjacent masks).
bool checkable(std::string_view s) {
  if (s.size() < vantrel::ci::kMinSecretLength) return false;
  bool blank = true;
  for (char c : s) {
    if (c == '\n' || c == '\r' || c == '\t' || c == '[' || c == ']') return false;
    if (!std::isspace(static_cast<unsigned char>(c))) blank = false;
  }
  return !blank;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::string> secrets;
  const int count = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < count; ++i) secrets.push_back(in.ConsumeRandomLengthString(48));
  const size_t max_line = in.ConsumeIntegralInRange<size_t>(0, 256);

  std::vector<std::string> lines;
  {
    vantrel::runner::LogSink sink([&](std::string_view line) { lines.emplace_back(line); }, secrets, {},
                                  max_line);
    while (in.remaining_bytes() > 0) {
      const std::string chunk = in.ConsumeRandomLengthString(128);
      if (chunk.empty() && in.remaining_bytes() > 0) in.ConsumeIntegral<uint8_t>();
      FUZZ_CHECK(sink.Write(chunk) == chunk.size(), "Write took fewer bytes than given");
    }
    sink.flush();
    sink.closeSection();
  }

  for (const std::string& line : lines) {
    FUZZ_CHECK(!line.empty() && line.back() == '\n', "a finished line without its line break");
    const size_t tab = line.find('\t');
    FUZZ_CHECK(tab != std::string::npos, "a finished line without its time stamp");
    const std::string_view text = std::string_view(line).substr(tab + 1);
    for (const std::string& secret : secrets) {
      if (checkable(secret)) FUZZ_CHECK(text.find(secret) == std::string_view::npos, "a secret survived");
    }
  }
  return 0;
}
