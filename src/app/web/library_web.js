// Emscripten's SDL, tuned for a program that draws every frame whole.
mergeInto(LibraryManager.library, {
  // Emscripten's writes "SDL_Quit called (and ignored)" after the program's last trace
  // line. There is nothing to release: the page keeps its canvas.
  SDL_Quit: function() {},

  // By default every lock of the screen reads the whole canvas back into memory and makes
  // each pixel opaque, and every unlock makes each pixel opaque again: three passes over
  // the screen and a readback for each frame. The field view writes every pixel of its
  // rectangle into the locked screen and the other widgets paint inside that rectangle
  // after the unlock, so the memory already holds all that the next frame keeps, and the
  // colours the program maps are opaque. Nothing outside the view is ever painted: those
  // pixels stay cleared, which the page shows as its black.
  pondmiceWebTuneSdl__deps: ['$SDL'],
  pondmiceWebTuneSdl: function() {
    SDL.defaults.discardOnLock = true;
    SDL.defaults.opaqueFrontBuffer = false;
  },
});
