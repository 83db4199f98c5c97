// Operator override checks: any name, image and base image either pass or
// fail with a message; what passes obeys the rules the check stands for.
// The input is split at NUL bytes into name, image and from.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "images/override.h"

namespace vi = vantrel::images;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view fields[3];
  for (auto& f : fields) {
    const size_t nul = rest.find('\0');
    f = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  const auto [name, image, from] = fields;
  (void)vi::ValidAlias(name);
  for (auto builtin : {vi::BuiltinName::no, vi::BuiltinName::yes}) {
    // No Dockerfile path: the check must not touch the file system here.
    const vantrel::base::Error err = vi::ValidateOverride(name, image, "", from, builtin);
    if (!err.ok()) {
      FUZZ_CHECK(!err.Message().empty(), "a refused override has no message");
      continue;
    }
    FUZZ_CHECK(vi::ValidAlias(name), "an invalid alias passed");
    FUZZ_CHECK(!image.empty() || builtin == vi::BuiltinName::yes, "from alone passed on a name not built in");
    FUZZ_CHECK(!image.empty() || !from.empty(), "an override without image or from passed");
    FUZZ_CHECK(image.empty() || vi::validRef(image), "an invalid image passed");
    FUZZ_CHECK(from.empty() || vi::validRef(from), "an invalid base image passed");
    FUZZ_CHECK(image.empty() || from.empty(), "an image together with a base image passed");
  }
  return 0;
}
