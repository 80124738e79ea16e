// Writes the manual page maxtrait(1) into the file its one argument names,
// from the help of the program's own command line; the build runs it.
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "batch/command_line.h"
#include "batch/version.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write_manual FILE\n";
    return 2;
  }
  try {
    // Under a temporary name first, so that a failed write leaves no page
    // that the build would take as made.
    const std::filesystem::path page = argv[1];
    std::filesystem::path temporary = page;
    temporary += ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << batch::manual_page(batch::version_info());
      out.close();
      if (!out) {
        std::cerr << "write_manual: cannot write " << temporary.string() << '\n';
        return 1;
      }
    }
    std::filesystem::rename(temporary, page);
  } catch (const std::exception& e) {
    std::cerr << "write_manual: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
