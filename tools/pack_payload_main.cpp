// pack-payload: writes the setup's payload block.
//   pack-payload DESCRIPTION.json OUT
// See payload_packer.hpp for the description.
#include "payload_packer.hpp"

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pack-payload DESCRIPTION.json OUT\n";
    // Exit 2 for a wrong argument count, separate from the exit 1 used for failures.
    return 2;
  }
  try {
    const std::filesystem::path description_path = argv[1];
    std::ifstream in(description_path);
    if (!in) {
      std::cerr << "pack-payload: cannot read " << argv[1] << "\n";
      return 1;
    }
    const nlohmann::json description = nlohmann::json::parse(in);
    // The folder holding the description file is passed along with the parsed JSON and the output
    // path.
    kestrune::tools::pack_payload(description, description_path.parent_path(), argv[2]);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "pack-payload: " << e.what() << "\n";
    return 1;
  }
}
