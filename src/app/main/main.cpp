#include <string>
#include <vector>

#include "app/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto io = vantrel::app::Streams::Standard();
  const int status = vantrel::app::Main(args, io);
  if (status == vantrel::app::kStartAgain) return vantrel::app::StartAgain(argv[0], args, io);
  return status;
}
