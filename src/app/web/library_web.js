// Emscripten's SDL, tuned for a program that draws every frame whole.

// Emscripten's own unlock, kept under a name of its own for the unlock below to call.
LibraryManager.library.pondmiceSdlUnlockSurface = LibraryManager.library.SDL_UnlockSurface;
LibraryManager.library.pondmiceSdlUnlockSurface__deps =
    LibraryManager.library.SDL_UnlockSurface__deps || ['$SDL'];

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

  // An unlock of the screen copies all its pixels into the canvas, and the browser shows
  // the canvas only when an animation frame ends. While the screen is held, an unlock of it
  // leaves the pixels in memory and notes that it did; every other unlock is Emscripten's.
  SDL_UnlockSurface__deps: ['$SDL', 'pondmiceSdlUnlockSurface'],
  SDL_UnlockSurface__proxy: 'sync',
  SDL_UnlockSurface__sig: 'vi',
  SDL_UnlockSurface: function(surf) {
    if (SDL.pondmiceHold && surf == SDL.screen) {
      var surfData = SDL.surfaces[surf];
      if (surfData.locked && --surfData.locked == 0) SDL.pondmiceHeldBack = true;
      return;
    }
    _pondmiceSdlUnlockSurface(surf);
  },

  // Holds the screen (hold 1) or lets it go (0). Returns 1 when an unlock was held back
  // since the last call, so that the caller draws once more with the screen let go.
  pondmiceWebHoldScreen__deps: ['$SDL'],
  pondmiceWebHoldScreen__sig: 'ii',
  pondmiceWebHoldScreen: function(hold) {
    var heldBack = SDL.pondmiceHeldBack ? 1 : 0;
    SDL.pondmiceHold = hold != 0;
    SDL.pondmiceHeldBack = false;
    return heldBack;
  },
});
