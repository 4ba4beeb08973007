// Leaks of the system libraries that the sanitizer build should not blame on the program.
//
// - libX11: the input context that classic SDL creates at SDL_Init keeps two strings after
//   SDL_Quit.
// - SDL2, under sdl12-compat: the screen surface of every SDL_SetVideoMode outlives
//   SDL_Quit, and so does a buffer of the D-Bus connection SDL2 opens.
// Neither library has frame pointers, so a report's stack ends inside it and is matched by
// the library's name. The program's own allocations are still reported, and so are its
// surfaces on the classic SDL.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libX11.so.6\n"
           "leak:libSDL2-2.0.so.0\n"
           "leak:libdbus-1.so.3\n";
}

// The list of used suppressions would otherwise end every run on standard error, where the
// program writes only its banner and its errors.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
