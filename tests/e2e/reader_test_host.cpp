// The reader's browser test host: the reader's own application (its Copy
// state, window hook, setup hook and the seven commands) with its embedded
// page, on the recorded window system, served over HTTP for the browser tests.
//
//   reader-test-host [--port N] [--exit-with-stdin] [-- READER-ARGS...]
//
// Or the Windows reader as built:
//
//   reader-test-host --windows EXE --prefix DIR [--port N] [--exit-with-stdin]
//                    [--log-requests] [-- READER-ARGS...]
//
// starts kestrune-reader.exe (EXE) under Wine in the prefix DIR (made by
// `scripts/wine-prefix DIR --web-view`, so that the stand-in web-view runtime
// answers it in relay mode) and serves its windows' pages to the browser
// through the relay bridge (framework/test-host/relay_bridge.hpp): the pages
// come from the reader's own page service, the commands go to its own
// dispatcher, and its paths are its own (Z:\tmp\a.proof for /tmp/a.proof).
#include <memory>
#include <string>
#include <vector>

#include "config.hpp"
#include "page_assets.hpp"
#include "reader.hpp"
#include "relay_bridge.hpp"
#include "test_host.hpp"

int main(int argc, char** argv) {
  using namespace kestrune;
  if (fw::testing::relay_host_wanted(argc, argv, "--windows")) {
    return fw::testing::run_relay_host(argc, argv, "--windows");
  }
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
