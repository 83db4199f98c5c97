// Job payload decoding: any body either fails cleanly or decodes to a job
// record whose JSON form decodes back to the same record.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "runner/remote.h"

using vantrel::runner::DecodePayload;
using vantrel::runner::EncodeJob;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto first = DecodePayload(body);
  if (!first.ok()) return 0;
  const std::string encoded = EncodeJob(first.value().Job).dump();
  auto second = DecodePayload(R"({"job":)" + encoded + "}");
  FUZZ_CHECK(second.ok(), "an encoded job record does not decode");
  FUZZ_CHECK(EncodeJob(second.value().Job).dump() == encoded, "job record changed on a round trip");
  return 0;
}
