"use strict";
// The dish's environments: the choice of one (a ready file, or a TOML file and its PNG
// pictures from disk), handed to the program before its world starts; the map drawn over
// the window (barriers in brick, the field darker where food grows back slowly); and the
// schedule as shaded spans on the graphs, read from the CSV's environment column.
(function () {
  const files = window.dishEnvironmentFiles || {};
  // The ready environments, in the order the page offers them.
  const READY = [
    {name: "none", title: "none: the plain dish",
     about: "No environment: food grows alike everywhere and nothing changes."},
    {name: "two-islands", title: "two islands and a narrow bridge",
     about: "A wall down the middle with a bridge of five cells; the bridge falls on day 150 " +
            "and is built again on day 250."},
    {name: "patches", title: "patches of food",
     about: "Four patches where food grows back as always; elsewhere at a fifth of the " +
            "rate. On day 200 a windfall of food lands on the lower right patch."},
    {name: "gradient", title: "a gradient of food",
     about: "Food grows back not at all at the left edge, rising evenly to the usual rate " +
            "at the right edge."},
    {name: "seasons", title: "seasons",
     about: "Food grows thickly for 100 days and thinly for 100 (a square wave), and the " +
            "energy in a unit of food rises and falls over 300 days (a sine wave)."},
    {name: "file", title: "your own file",
     about: "A TOML file from your computer, with the PNG pictures it names."},
  ];
  const STORE = "pondmice-dish-environment";
  const params = new URLSearchParams(location.search);
  const chosen = params.has("environment") ? params.get("environment") : "none";
  const $ = (id) => document.getElementById(id);

  // --- the choice, above the graphs ---------------------------------------------------------
  const panel = document.createElement("div");
  panel.id = "environment-panel";
  panel.setAttribute("role", "group");
  panel.setAttribute("aria-label", "environment");
  const label = document.createElement("label");
  label.htmlFor = "environment";
  label.textContent = "environment";
  const select = document.createElement("select");
  select.id = "environment";
  select.setAttribute("aria-describedby", "help-environment");
  for (const r of READY) {
    const option = document.createElement("option");
    option.value = r.name;
    option.textContent = r.title;
    select.appendChild(option);
  }
  const known = READY.some((r) => r.name === chosen);
  select.value = known ? chosen : "none";
  const fileLabel = document.createElement("label");
  fileLabel.htmlFor = "environment-file";
  fileLabel.textContent = "your own file (a .toml and its greyscale .png pictures)";
  const fileInput = document.createElement("input");
  fileInput.type = "file";
  fileInput.id = "environment-file";
  fileInput.multiple = true;
  fileInput.accept = ".toml,.png";
  fileInput.setAttribute("aria-describedby", "help-environment-file");
  const about = document.createElement("span");
  about.id = "environment-about";
  about.setAttribute("aria-live", "polite");
  const hint = document.createElement("span");
  hint.className = "hint";
  hint.id = "help-environment";
  hint.textContent = "environment: a world whose field has walls (barriers, in brick red) " +
      "and places where food grows back slowly (darker), and that changes on given days. " +
      "Choosing one starts the world again from day 1 with the same seed; the link to this " +
      "world keeps a ready environment.";
  const fileHint = document.createElement("span");
  fileHint.className = "hint";
  fileHint.id = "help-environment-file";
  fileHint.textContent = "your own file: choose an environment's TOML file together with " +
      "the PNG pictures it names (greyscale PNGs of 8 bits only, read exactly). A file " +
      "from disk stays in this browser tab: a link cannot carry it.";
  panel.append(label, select, hint, fileLabel, fileInput, fileHint, about);
  // Above the graphs, so that the field and its guide stay in the first screen.
  const top = $("top");
  top.parentNode.insertBefore(panel, top.nextSibling);
  const style = document.createElement("style");
  style.textContent =
      "#environment-panel { display: flex; flex-wrap: wrap; gap: 6px 8px; align-items: center;" +
      " margin: 8px 0; }" +
      " #environment-about { font-size: 13px; color: #ccc; }" +
      " body.explained #environment-panel .hint { margin: -4px 0 2px; }" +
      " #terrain { position: absolute; left: 0; top: 0; width: 600px; height: 400px;" +
      " pointer-events: none; image-rendering: pixelated; }" +
      " #environment-legend { list-style: none; padding: 0; margin: 4px 0; font-size: 13px; }" +
      " #environment-legend li { display: inline-block; margin-right: 14px; }";
  document.head.appendChild(style);

  function describeChoice() {
    const r = READY.find((e) => e.name === select.value);
    let text = r.about;
    if (select.value === "file") {
      const stored = readStored();
      text = stored ? "From disk: " + stored.name + (stored.pictures.length ?
          " with " + stored.pictures.map((p) => p.name).join(", ") : "") +
          ". A file from disk stays in this browser tab: a link to this world cannot carry " +
          "it, so share the file itself." :
          "Choose a TOML file (and its pictures) with the button beside.";
    }
    about.textContent = text;
  }

  // Starts the world again from day 1 in the environment of this name.
  function reopen(name) {
    const q = new URLSearchParams(location.search);
    if (!q.has("seed")) q.set("seed", $("seed").textContent);
    if (name === "none") q.delete("environment");
    else q.set("environment", name);
    location.href = "dish.html?" + q.toString() + location.hash;
  }
  select.addEventListener("change", () => {
    if (select.value === "file" && !readStored()) {
      describeChoice();
      fileInput.focus();
      return;
    }
    reopen(select.value);
  });

  // --- a file from disk, kept in this tab -------------------------------------------------
  function readStored() {
    try {
      const stored = JSON.parse(sessionStorage.getItem(STORE) || "null");
      return stored && typeof stored.text === "string" ? stored : null;
    } catch (e) {
      return null;
    }
  }
  const base64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  fileInput.addEventListener("change", async () => {
    const chosenFiles = Array.from(fileInput.files);
    const tomls = chosenFiles.filter((f) => /\.toml$/i.test(f.name));
    if (tomls.length !== 1) {
      about.textContent = "Choose one .toml file (and the .png pictures it names), not " +
          tomls.length + ".";
      return;
    }
    const pictures = [];
    for (const f of chosenFiles) {
      if (f === tomls[0]) continue;
      const bytes = new Uint8Array(await f.arrayBuffer());
      const fault = pngFault(bytes);
      if (fault) {
        about.textContent = f.name + ": " + fault;
        return;
      }
      pictures.push({name: f.name, png: base64(bytes)});
    }
    try {
      sessionStorage.setItem(STORE, JSON.stringify(
          {name: tomls[0].name, text: await tomls[0].text(), pictures: pictures}));
    } catch (e) {
      about.textContent = "These files are too large for the page to keep.";
      return;
    }
    reopen("file");
  });

  // The page reads greyscale PNGs of 8 bits only, whose bytes are the weights exactly; "" or
  // why not.
  function pngFault(bytes) {
    const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];
    if (bytes.length < 33 || SIGNATURE.some((b, i) => bytes[i] !== b))
      return "not a PNG picture";
    const depth = bytes[24];
    const colour = bytes[25];
    if (colour !== 0 || depth !== 8)
      return "a PNG of colour type " + colour + " and " + depth + " bits; the page reads " +
             "greyscale PNGs of 8 bits only (colour type 0), so that every weight is exact: " +
             "save it as 8-bit greyscale";
    return "";
  }

  // Decodes a greyscale PNG with the program's own reader: {grey, width, height}.
  function decode(Module, png) {
    const at = Module._malloc(png.length);
    const sizes = Module._malloc(12);
    Module.HEAPU8.set(png, at);
    const pixels = Module._stbi_load_from_memory(at, png.length, sizes, sizes + 4, sizes + 8, 1);
    const width = Module.HEAP32[sizes >> 2];
    const height = Module.HEAP32[(sizes >> 2) + 1];
    Module._free(at);
    Module._free(sizes);
    if (!pixels) return null;
    const grey = Module.HEAPU8.slice(pixels, pixels + width * height);
    Module._stbi_image_free(pixels);
    return {grey: grey, width: width, height: height};
  }

  // The name a file gives a picture is a path: a picture from disk answers to its own name,
  // alone or at the end of a path.
  function picturesNamed(text) {
    const names = [];
    const re = /^\s*image\s*=\s*(?:"([^"]*)"|'([^']*)')/gm;
    for (let m; (m = re.exec(text)) !== null;) names.push(m[1] !== undefined ? m[1] : m[2]);
    return names;
  }

  // Before the world starts: hands the environment chosen to the program. Returns "" or why
  // the world cannot start in it.
  function prepare(Module) {
    if (chosen === "none") return "";
    if (!known)
      return "environment=" + chosen + " is none of " + READY.map((r) => r.name).join(", ");
    let text = files[chosen];
    const pictures = [];
    if (chosen === "file") {
      const stored = readStored();
      if (!stored)
        return "this tab holds no environment file: a file from disk cannot go in a link, " +
               "so choose it again under environment";
      text = stored.text;
      for (const name of picturesNamed(text)) {
        const base = name.split("/").pop();
        const picture = stored.pictures.find((p) => p.name === base);
        if (!picture) continue;  // the program names the missing one
        const png = fromBase64(picture.png);
        const decoded = decode(Module, png);
        if (!decoded) return base + " could not be read as a PNG picture";
        pictures.push([name, decoded]);
      }
    }
    if (typeof text !== "string") return "the page has no ready environment " + chosen;
    for (const [name, p] of pictures) {
      const at = Module._malloc(p.grey.length);
      Module.HEAPU8.set(p.grey, at);
      Module.ccall("dish_environment_picture", "number",
                   ["string", "number", "number", "number"], [name, at, p.width, p.height]);
      Module._free(at);
    }
    Module.ccall("dish_environment", null, ["string"], [text]);
    return "";
  }

  // --- the map over the window --------------------------------------------------------------
  const BRICK = [150, 64, 40];
  const terrain = document.createElement("canvas");
  terrain.id = "terrain";
  terrain.width = 600;
  terrain.height = 400;
  terrain.setAttribute("aria-hidden", "true");
  const mark = $("mark");
  mark.parentNode.insertBefore(terrain, mark);
  const cells = document.createElement("canvas");
  let drawn = "";
  // Draws the barriers and the weights where the window shows the field; redrawn only when
  // the terrain or its place changes.
  function drawMap(Module) {
    const layout = Module.ccall("dish_terrain", "string", [], []);
    const [x, y, cw, ch, width, height] = layout.split(",").map(Number);
    const weights = Module._dish_weights();
    const barriers = Module._dish_barriers();
    const heap = Module.HEAPU8;
    let sum = 0;
    if (barriers) for (let i = 0; i < width * height; ++i) sum += heap[barriers + i] * (i + 1);
    const key = layout + ":" + weights + ":" + barriers + ":" + sum;
    if (key === drawn) return;
    drawn = key;
    const ctx = terrain.getContext("2d");
    ctx.clearRect(0, 0, terrain.width, terrain.height);
    window.dishMap = {x: x, y: y, cellWidth: cw, cellHeight: ch, width: width, height: height};
    if ((!weights && !barriers) || cw < 1 || ch < 1) return;
    cells.width = width;
    cells.height = height;
    const c = cells.getContext("2d");
    const image = c.createImageData(width, height);
    for (let i = 0; i < width * height; ++i) {
      const o = 4 * i;
      if (barriers && heap[barriers + i]) {
        image.data.set(BRICK, o);
        image.data[o + 3] = 255;
      } else if (weights) {
        // Darker where food grows back slowly: at weight 0, a shade of 50%.
        image.data[o + 3] = (255 - heap[weights + i]) >> 1;
      }
    }
    c.putImageData(image, 0, 0);
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(cells, x, y, width * cw, height * ch);
  }

  // --- the schedule on the graphs -----------------------------------------------------------
  // What is in force, as the CSV says it on each row: the rows where it changes, with the
  // day before the row (the first day the row covers) and its words.
  let column = -1;
  let changes = [];
  let made = null;  // the spans of the rows read so far, made once for every graph
  let lastDay = 0;
  const COLOURS = ["#e8a33d", "#6fa8dc", "#b07cc6", "#7fc97f", "#f0e442"];
  function takeRows(lines, header, firstDay) {
    if (header !== null) {
      column = header.indexOf("environment");
      changes = [];
      lastDay = firstDay;
      made = null;
    }
    if (column < 0) return;
    for (const line of lines) {
      const cells = line.split(",");
      const day = Number(cells[0]);
      const text = cells[column] || "";
      if (changes.length === 0 || changes[changes.length - 1].text !== text)
        changes.push({from: lastDay, text: text});
      lastDay = day;
    }
    showLegend();
  }
  // The spans: every word (a season's phase or value, a step, an event) from the day it came
  // in force to the day it went, its key the schedule's name.
  function spans() {
    if (made && made.rows === changes.length && made.last === lastDay) return made.spans;
    const out = [];
    const open = {};
    changes.forEach((change, i) => {
      const to = i + 1 < changes.length ? changes[i + 1].from : lastDay;
      const words = change.text ? change.text.split(" ") : [];
      const keys = new Set();
      for (const word of words) {
        const key = word.split(/[:=]/)[0];
        keys.add(key);
        const last = open[key];
        if (last && last.label === word && last.to === change.from) {
          last.to = to;
        } else {
          open[key] = {key: key, label: word, from: change.from, to: to};
          out.push(open[key]);
        }
      }
      for (const key of Object.keys(open)) if (!keys.has(key)) delete open[key];
    });
    made = {rows: changes.length, last: lastDay, spans: out};
    return out;
  }
  function keysOf(list) {
    return [...new Set(list.map((s) => s.key))];
  }
  // How strongly a span is shaded: a season's high phase or a sine's higher values darker.
  function strength(span, list) {
    const phase = span.label.slice(span.key.length);
    if (phase === ":low") return 0.1;
    if (phase === ":high") return 0.3;
    if (phase.startsWith("=")) {
      const values = list.filter((s) => s.key === span.key).map((s) => Number(s.label.slice(
          span.key.length + 1)));
      const low = Math.min(...values);
      const high = Math.max(...values);
      const v = Number(phase.slice(1));
      return 0.05 + 0.3 * (high > low ? (v - low) / (high - low) : 1);
    }
    return 0.18;
  }
  const rgba = (hex, a) => "rgba(" + [1, 3, 5].map((i) => parseInt(hex.substr(i, 2), 16))
      .join(",") + "," + a + ")";
  // Each span's rectangle in the graph's canvas: the schedules in bands of the plot's
  // height, one each.
  function rectangles(u) {
    const list = spans();
    const keys = keysOf(list);
    const box = u.bbox;
    const band = box.height / Math.max(1, keys.length);
    return list.map((span) => {
      const k = keys.indexOf(span.key);
      const left = u.valToPos(span.from, "x", true);
      return {span: span, colour: COLOURS[k % COLOURS.length], left: left,
              top: box.top + k * band, width: u.valToPos(span.to, "x", true) - left,
              height: band, strength: strength(span, list)};
    });
  }
  function clipped(u, draw) {
    const ctx = u.ctx;
    const box = u.bbox;
    ctx.save();
    ctx.beginPath();
    ctx.rect(box.left, box.top, box.width, box.height);
    ctx.clip();
    draw(ctx);
    ctx.restore();
  }
  // uPlot's hook after it clears a graph: the spans, under the grid and the lines.
  function drawSpans(u) {
    const box = u.bbox;
    // Where the plot lies in the canvas and the days it spans, for a look at its pixels.
    u.ctx.canvas.dishBox = {left: box.left, top: box.top, width: box.width,
                            height: box.height, min: u.scales.x.min, max: u.scales.x.max};
    clipped(u, (ctx) => {
      for (const r of rectangles(u)) {
        ctx.fillStyle = rgba(r.colour, r.strength);
        ctx.fillRect(r.left, r.top, r.width, r.height);
      }
    });
  }
  // uPlot's hook once a graph is drawn: each span's words on it, where they fit (the legend
  // names them all).
  function drawLabels(u) {
    clipped(u, (ctx) => {
      ctx.font = Math.round(11 * devicePixelRatio) + "px sans-serif";
      ctx.textBaseline = "top";
      ctx.textAlign = "left";
      for (const r of rectangles(u)) {
        if (ctx.measureText(r.span.label).width + 4 >= r.width) continue;
        ctx.fillStyle = rgba(r.colour, 0.95);
        ctx.fillText(r.span.label, r.left + 2, r.top + 2);
      }
    });
  }
  function showLegend() {
    let legend = $("environment-legend");
    const list = spans();
    if (!legend) {
      legend = document.createElement("ul");
      legend.id = "environment-legend";
      legend.setAttribute("aria-label", "the environment's schedule on the graphs");
      const charts = $("charts");
      charts.parentNode.insertBefore(legend, charts);
    }
    legend.textContent = "";
    keysOf(list).forEach((key, k) => {
      const item = document.createElement("li");
      const swatch = document.createElement("span");
      swatch.className = "swatch";
      swatch.style.background = COLOURS[k % COLOURS.length];
      const words = list.filter((s) => s.key === key).map((s) => s.label);
      const season = words.some((w) => w.includes(":") || w.includes("="));
      const first = list.filter((s) => s.key === key)[0];
      item.append(swatch, " " + key + (season ?
          ": a season, lighter where low, darker where high (now " + words[words.length - 1] +
          ")" : ": the latest event or step, shaded over the rows after day " + first.from +
          " that show it"));
      legend.appendChild(item);
    });
    legend.hidden = list.length === 0;
  }

  // --- the guide ----------------------------------------------------------------------------
  const guide = document.querySelector("#guide ul");
  if (guide) {
    const item = document.createElement("li");
    item.innerHTML = "<b>An environment</b> (chosen above the graphs) changes the field: " +
        "<span class=\"swatch\" style=\"background:rgb(150,64,40)\"></span> <b>brick red " +
        "squares are barriers</b>, walls no critter crosses and where no food grows; where " +
        "the field is <b>darker</b>, food grows back more slowly (on the darkest, not at " +
        "all). On given days a wall may rise or open, food may fall, or the seasons turn: " +
        "the graphs shade each season and event over the days it lasts.";
    guide.appendChild(item);
  }

  describeChoice();
  window.dishEnvironment = {
    prepare: prepare, drawMap: drawMap, takeRows: takeRows, drawSpans: drawSpans,
    drawLabels: drawLabels,
    spans: spans, chosen: chosen,
    // The file the world's environment came from, as a manifest names it: a ready one's
    // file, or the name of the file from disk.
    fileName: () => chosen === "file" ? ((readStored() || {}).name || "file") : chosen + ".toml",
  };
})();
