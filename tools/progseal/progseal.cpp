// progseal FILE...: gives each program file the digest the machine's loader
// checks (appended after the strip, written anew after the size table has
// gone into PELUMBRI.001).
#include <iostream>
#include <string>

#include "program_file.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: progseal FILE...\n";
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        std::string why;
        if (!pel::SealProgramFile(argv[i], why)) {
            std::cerr << "progseal: " << argv[i] << ": " << why << "\n";
            return 1;
        }
    }
    return 0;
}
