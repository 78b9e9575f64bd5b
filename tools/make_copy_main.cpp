// kestrune-make-copy: writes a reading copy.
//   kestrune-make-copy DESCRIPTION.json OUT.proof
//   kestrune-make-copy --synthetic WORDS CHAPTERS [MARKS] OUT.proof
//   kestrune-make-copy --novel WORDS MARKS OUT.proof
#include <fstream>
#include <iostream>
#include <string>

#include "copy_maker.hpp"

int main(int argc, char** argv) {
  try {
    // At least five arguments: MARKS is read from argv[4] only when there are six or more, and the
    // output is always the last argument.
    if (argc >= 5 && std::string(argv[1]) == "--synthetic") {
      const int marks = argc >= 6 ? std::stoi(argv[4]) : 0;
      const std::string out = argv[argc - 1];
      kestrune::tools::make_copy(
          kestrune::tools::synthetic_description(std::stoll(argv[2]), std::stoi(argv[3]), marks), out);
      return 0;
    }
    // --novel takes exactly three values after the flag.
    if (argc == 5 && std::string(argv[1]) == "--novel") {
      kestrune::tools::make_copy(kestrune::tools::novel_description(std::stoll(argv[2]), std::stoi(argv[3])), argv[4]);
      return 0;
    }
    // Any other two-argument call is read as a description file and output path.
    if (argc == 3) {
      std::ifstream in(argv[1]);
      if (!in) {
        std::cerr << "kestrune-make-copy: cannot read " << argv[1] << "\n";
        return 1;
      }
      // A JSON parse error or a missing required key throws and is reported below with status 1.
      kestrune::tools::make_copy(nlohmann::json::parse(in), argv[2]);
      return 0;
    }
    std::cerr << "usage: kestrune-make-copy DESCRIPTION.json OUT.proof\n"
                 "       kestrune-make-copy --synthetic WORDS CHAPTERS [MARKS] OUT.proof\n"
                 "       kestrune-make-copy --novel WORDS MARKS OUT.proof\n";
    // Status 2 means the arguments matched no form; 1 means a read, parse or write failure.
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "kestrune-make-copy: " << e.what() << "\n";
    return 1;
  }
}
