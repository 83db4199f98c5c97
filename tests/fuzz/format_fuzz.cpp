// The Go-style formatter with random formats and arguments: never throws,
// and the output is bounded by the format's length times the largest width
// or precision it accepts plus the arguments' text.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "fuzz/fuzz_check.h"

namespace vb = vantrel::base;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Short formats: each verb may pad to ten million bytes.
  const std::string format = in.ConsumeRandomLengthString(48);
  std::vector<vb::Arg> args;
  size_t arg_bytes = 0;
  const int count = in.ConsumeIntegralInRange(0, 5);
  for (int i = 0; i < count; ++i) {
    switch (in.ConsumeIntegralInRange(0, 6)) {
      case 0:
        args.emplace_back(in.ConsumeIntegral<int64_t>());
        break;
      case 1:
        args.emplace_back(in.ConsumeIntegral<uint64_t>());
        break;
      case 2:
        args.emplace_back(in.ConsumeFloatingPoint<double>());
        break;
      case 3:
        args.emplace_back(in.ConsumeBool());
        break;
      case 4: {
        std::string s = in.ConsumeRandomLengthString(32);
        arg_bytes += s.size();
        args.emplace_back(std::move(s));
        break;
      }
      case 5: {
        std::string s = in.ConsumeRandomLengthString(32);
        arg_bytes += s.size();
        args.emplace_back(vb::Error(std::move(s)));
        break;
      }
      default: {
        std::vector<std::string> list;
        for (int k = in.ConsumeIntegralInRange(0, 3); k > 0; --k) {
          list.push_back(in.ConsumeRandomLengthString(16));
          arg_bytes += list.back().size() + 1;
        }
        args.emplace_back(std::move(list));
        break;
      }
    }
  }
  const std::string out = vb::FormatArgs(format, args);
  // Per verb: a width or precision below ten million (as in Go, the digits
  // stop being read once the number passed a million, so one more digit
  // is taken), an argument quoted with escapes of up to ten bytes a byte,
  // or a fault mark naming it.
  const size_t per_verb = 10'000'000 + 400 + 10 * arg_bytes;
  FUZZ_CHECK(out.size() <= (format.size() + 1) * per_verb + args.size() * (400 + 10 * arg_bytes),
             "formatted output out of bounds");
  return 0;
}
