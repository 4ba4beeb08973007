// The program's entry point. SDL.h renames main where the platform needs SDL's own.
#include <SDL.h>

#include "app/launch.h"

int main(int argc, char* argv[]) {
    return runPondmice(argc, argv);
}
