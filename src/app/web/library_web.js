// Emscripten's SDL, tuned for a program that draws every frame whole.

// Emscripten's own unlock, fill and blit, kept under names of their own for the versions
// below to call.
(function() {
  var lib = LibraryManager.library;
  [['SDL_UnlockSurface', 'pondmiceSdlUnlockSurface'], ['SDL_FillRect', 'pondmiceSdlFillRect'],
   ['SDL_UpperBlit', 'pondmiceSdlUpperBlit']].forEach(function(names) {
    lib[names[1]] = lib[names[0]];
    lib[names[1] + '__deps'] = lib[names[0] + '__deps'] || ['$SDL'];
  });
})();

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

  // An unlock of the screen copies all its pixels into the canvas, and a fill or a blit onto
  // it is a call of the canvas's own, while the browser shows the canvas only when an
  // animation frame ends. While the screen is held, everything drawn onto it goes into its
  // pixels in memory instead, and an unlock of it leaves them there and notes that it did:
  // the frame's last picture goes to the canvas once, when the screen is let go. Drawing
  // onto other surfaces, and onto the screen when it is not held, is Emscripten's.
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

  SDL_FillRect__deps: ['$SDL', 'pondmiceSdlFillRect'],
  SDL_FillRect__proxy: 'sync',
  SDL_FillRect__sig: 'iiii',
  SDL_FillRect: function(surf, rect, color) {
    if (!SDL.pondmiceHold || surf != SDL.screen) return _pondmiceSdlFillRect(surf, rect, color);
    var surfData = SDL.surfaces[surf];
    var r = rect ? SDL.loadRect(rect) : {x: 0, y: 0, w: surfData.width, h: surfData.height};
    if (surfData.clipRect) {
      r = SDL.intersectionOfRects(surfData.clipRect, r);
      if (rect) SDL.updateRect(rect, r);
    }
    var x0 = Math.max(r.x, 0), y0 = Math.max(r.y, 0);
    var x1 = Math.min(r.x + r.w, surfData.width), y1 = Math.min(r.y + r.h, surfData.height);
    if (x1 <= x0 || y1 <= y0) return 0;
    var base = surfData.buffer >> 2;
    for (var y = y0; y < y1; y++) {
      var row = base + y * surfData.width;
      HEAP32.fill(color | 0, row + x0, row + x1);
    }
    SDL.pondmiceHeldBack = true;
    return 0;
  },

  // Onto a held screen: the source's pixels, read from its canvas once and kept, laid over
  // the screen's as the canvas lays them, a pixel of alpha 0 leaving the screen's, one of 255
  // replacing it. The source must not change afterwards; the program blits only its font.
  SDL_UpperBlit__deps: ['$SDL', 'pondmiceSdlUpperBlit'],
  SDL_UpperBlit__proxy: 'sync',
  SDL_UpperBlit__sig: 'iiiii',
  SDL_UpperBlit: function(src, srcrect, dst, dstrect) {
    if (!SDL.pondmiceHold || dst != SDL.screen || src == dst)
      return _pondmiceSdlUpperBlit(src, srcrect, dst, dstrect);
    var srcData = SDL.surfaces[src];
    var dstData = SDL.surfaces[dst];
    if (!srcData.pondmicePixels) {
      var image = srcData.ctx.getImageData(0, 0, srcData.width, srcData.height);
      srcData.pondmicePixels = new Uint8Array(image.data.buffer.slice(0));
    }
    var sr = srcrect ? SDL.loadRect(srcrect) : {x: 0, y: 0, w: srcData.width, h: srcData.height};
    var dr = dstrect ? SDL.loadRect(dstrect) : {x: 0, y: 0, w: srcData.width, h: srcData.height};
    dr.w = sr.w;
    dr.h = sr.h;
    if (dstData.clipRect) {
      var clipped = SDL.intersectionOfRects(dstData.clipRect, dr);
      sr.x += clipped.x - dr.x;
      sr.y += clipped.y - dr.y;
      dr = clipped;
      if (dstrect) SDL.updateRect(dstrect, dr);
    }
    var pixels = srcData.pondmicePixels;
    var out = HEAPU8;
    var base = dstData.buffer;
    for (var y = 0; y < dr.h; y++) {
      var sy = sr.y + y, dy = dr.y + y;
      if (sy < 0 || sy >= srcData.height || dy < 0 || dy >= dstData.height) continue;
      for (var x = 0; x < dr.w; x++) {
        var sx = sr.x + x, dx = dr.x + x;
        if (sx < 0 || sx >= srcData.width || dx < 0 || dx >= dstData.width) continue;
        var s = (sy * srcData.width + sx) * 4;
        var a = pixels[s + 3];
        if (a == 0) continue;
        var d = base + (dy * dstData.width + dx) * 4;
        if (a == 255) {
          out[d] = pixels[s];
          out[d + 1] = pixels[s + 1];
          out[d + 2] = pixels[s + 2];
        } else {
          out[d] = (pixels[s] * a + out[d] * (255 - a) + 127) / 255 | 0;
          out[d + 1] = (pixels[s + 1] * a + out[d + 1] * (255 - a) + 127) / 255 | 0;
          out[d + 2] = (pixels[s + 2] * a + out[d + 2] * (255 - a) + 127) / 255 | 0;
        }
        out[d + 3] = 255;
      }
    }
    SDL.pondmiceHeldBack = true;
    return 0;
  },

  // Holds the screen (hold 1) or lets it go (0). Returns 1 when something was drawn onto it
  // while held since the last call, so that the caller hands its pixels to the canvas.
  pondmiceWebHoldScreen__deps: ['$SDL'],
  pondmiceWebHoldScreen__sig: 'ii',
  pondmiceWebHoldScreen: function(hold) {
    var heldBack = SDL.pondmiceHeldBack ? 1 : 0;
    SDL.pondmiceHold = hold != 0;
    SDL.pondmiceHeldBack = false;
    return heldBack;
  },
});
