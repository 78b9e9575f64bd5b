// The reader's browser test host: the reader's own application (its Copy
// state, window hook, setup hook and the seven commands) with its embedded
// page, on the recorded window system, served over HTTP for the browser tests.
#include <memory>
#include <string>
#include <vector>

#include "config.hpp"
#include "page_assets.hpp"
#include "reader.hpp"
#include "test_host.hpp"

int main(int argc, char** argv) {
  using namespace kestrune;
  // The reader's own arguments follow "--" (see run_test_host); the setup
  // hook reads them as the program's command line.
  std::vector<std::string> args = {"kestrune-reader"};
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      args.assign(argv + i + 1, argv + argc);
      args.insert(args.begin(), "kestrune-reader");
      break;
    }
  }
  return fw::testing::run_test_host(argc, argv, build_reader_context(page_assets()), reader_builder(args));
}
