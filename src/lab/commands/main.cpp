// pondmice-lab: the world without a window, for people who study it.
#include <unistd.h>

#include <iostream>

#include "lab/commands/commands.h"

int main(int argc, char* argv[]) {
    std::vector<std::string> args(argv, argv + argc);
    return runLab(args, std::cin, std::cout, std::cerr);
}
