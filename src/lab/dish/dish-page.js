"use strict";
// The dish's page: reads the world from the address, hands it to the program as the lab's
// options, and around the window offers the controls, the text line, the graphs drawn from
// the program's CSV rows, the download of those rows, the inspector and the parameters.
(function () {
  const params = new URLSearchParams(location.search);
  const byOption = {};
  for (const p of window.dishParameters) byOption[p.option] = p;
  // Names the address may carry besides the parameters.
  const OWN = ["seed", "every", "paused", "stopday"];

  const seed = params.has("seed") ? params.get("seed") : String(Math.floor(Date.now() / 1000));
  // The options as the lab takes them, in the address's order, with the seed first.
  const args = ["--seed", seed];
  for (const [name, value] of params) {
    if (name === "seed") continue;
    args.push("--" + name, value);
  }

  const $ = (id) => document.getElementById(id);
  const errors = $("errors");
  function showError(text) {
    errors.textContent += text + "\n";
    errors.hidden = false;
  }

  // The address of a world: its seed, then every parameter and setting that is not the
  // default, so that everyone who opens it starts from the same plate.
  function addressOf(seedText, values) {
    const q = new URLSearchParams();
    q.set("seed", seedText);
    for (const [name, value] of Object.entries(values)) q.set(name, value);
    return "dish.html?" + q.toString();
  }
  const given = {};
  for (const [name, value] of params) {
    if (name === "seed" || name === "stopday") continue;
    const p = byOption[name];
    if (p && String(p.default) === value) continue;
    if (name === "every" && value === "100") continue;
    if (name === "paused" && value === "0") continue;
    given[name] = value;
  }
  $("seed").textContent = seed;
  $("link").href = addressOf(seed, given);

  // --- the parameters panel, built from the lab's table -----------------------------------
  const table = $("parameter-table");
  const inputs = {};
  const refusals = {};
  function addRow(option, help, value, range) {
    const row = table.insertRow();
    const label = row.insertCell();
    label.innerHTML = "<label for='p-" + option + "'><code>" + option + "</code></label>";
    const field = row.insertCell();
    const input = document.createElement("input");
    input.id = "p-" + option;
    input.name = option;
    input.value = value;
    field.appendChild(input);
    const refused = document.createElement("div");
    refused.className = "refused";
    refused.id = "refused-" + option;
    field.appendChild(refused);
    const text = row.insertCell();
    text.className = "help";
    text.textContent = help + " " + range;
    inputs[option] = input;
    refusals[option] = refused;
  }
  for (const p of window.dishParameters) {
    const value = params.has(p.option) ? params.get(p.option) : String(p.default);
    addRow(p.option, p.help, value,
           "Default " + p.default + ", allowed " + p.min + " to " + p.max + ".");
  }
  addRow("every", "Days between the rows of the CSV and the points of the graphs.",
         params.has("every") ? params.get("every") : "100", "Default 100.");

  // Shows a message of the lab beside the field it names ("--mutations 70000 is ...").
  function showRefusal(message) {
    for (const r of Object.values(refusals)) r.textContent = "";
    $("apply-refused").textContent = "";
    if (!message) return;
    const named = /^--([a-z-]+) /.exec(message);
    const at = named && refusals[named[1]];
    if (at) {
      at.textContent = message;
      $("parameters").open = true;
    } else {
      $("apply-refused").textContent = message;
    }
  }

  function panelValues() {
    const values = {};
    for (const [option, input] of Object.entries(inputs)) {
      const p = byOption[option];
      const value = input.value.trim();
      if (p ? value !== String(p.default) : value !== "100") values[option] = value;
    }
    return values;
  }

  // --- the CSV and the graphs ----------------------------------------------------------------
  // The program hands over the rows made since the last read and keeps none of them. The
  // page keeps the whole file for the download as Blobs, whose bytes the browser holds
  // outside the script's heap (and may move to disk), made from a string of at most
  // about PIECE characters; and for the graphs a bounded series of each column.
  const PIECE = 1 << 16;
  const MERGED = 64;
  let pieces = [];
  let pending = "";
  let rowsSeen = 0;
  let columns = null;
  // The graphs' points: every row while there are at most MAX_POINTS; past that, every
  // stride-th row, the stride doubling each time the points fill up again; and the latest
  // row last, whether kept or not, so that the graphs reach the day shown.
  const MAX_POINTS = 1000;  // even, so that halving keeps the newest kept row
  let kept = {};
  let stride = 1;
  let latest = null;  // the latest row's numbers, when it is not one of the kept rows
  let shownSeed = seed;

  function keepText(text) {
    pending += text;
    if (pending.length < PIECE) return;
    pieces.push(new Blob([pending]));
    pending = "";
    if (pieces.length >= MERGED) pieces = [new Blob(pieces)];
  }
  function wholeCsv() {
    return new Blob(pieces.concat([pending]), {type: "text/csv"});
  }

  function takeRow(cells, index) {
    const values = cells.map(Number);
    if (index % stride !== 0) {
      latest = values;
      return;
    }
    latest = null;
    columns.forEach((name, at) => kept[name].push(values[at]));
    if (kept[columns[0]].length > MAX_POINTS) {
      for (const name of columns) kept[name] = kept[name].filter((_, i) => i % 2 === 0);
      stride *= 2;
    }
  }
  // A column's points as the graphs draw them.
  function pointsOf(name) {
    const values = kept[name];
    return latest === null ? values : values.concat([latest[columns.indexOf(name)]]);
  }

  // Forgets the rows and graphs, for a world opened from a file.
  function startRows() {
    pieces = [];
    pending = "";
    rowsSeen = 0;
    columns = null;
    kept = {};
    stride = 1;
    latest = null;
    for (const c of charts) c.plot.destroy();
    charts.length = 0;
    $("charts").textContent = "";
    readRows();
  }
  const CHARTS = [
    {title: "population", columns: ["population"]},
    {title: "food", columns: ["food"]},
    {title: "births and deaths", columns: ["births", "deaths", "top_ups"]},
  ];
  const COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e"];
  const charts = [];

  function chartData(chart) {
    return [pointsOf("day")].concat(chart.shown.map(pointsOf));
  }
  // What each graph draws, by title: its days and its columns' values, for the tests.
  window.dishGraphs = () => charts.map((c) => ({title: c.holder.dataset.title,
                                                columns: ["day"].concat(c.shown),
                                                data: c.plot.data}));

  function addChart(title, shown) {
    const holder = document.createElement("div");
    holder.className = "chart";
    holder.dataset.title = title;
    $("charts").appendChild(holder);
    const opts = {
      title: title, width: 420, height: 220,
      scales: {x: {time: false}},
      axes: [{stroke: "#ccc", grid: {stroke: "#333"}, ticks: {stroke: "#333"}},
             {stroke: "#ccc", grid: {stroke: "#333"}, ticks: {stroke: "#333"}, size: 70}],
      series: [{label: "day"}].concat(shown.map((name, i) => ({
        label: name, stroke: COLOURS[i % COLOURS.length], width: 1.5}))),
    };
    const chart = {shown: shown, holder: holder};
    chart.plot = new uPlot(opts, chartData(chart), holder);
    charts.push(chart);
    return chart;
  }

  // The fixed charts, and one of any numeric column the visitor picks (the diversity
  // columns among them), all from the CSV's own header.
  function makeCharts() {
    for (const c of CHARTS) {
      const shown = c.columns.filter((name) => columns.includes(name));
      if (shown.length > 0) addChart(c.title, shown);
    }
    const pick = $("chart-column");
    pick.textContent = "";
    for (const name of columns) {
      if (name === "day" || name === "top_genome_hash") continue;
      const option = document.createElement("option");
      option.value = option.textContent = name;
      pick.appendChild(option);
    }
    if (columns.includes("distinct_genomes")) pick.value = "distinct_genomes";
    let chosen = addChart("chosen: " + pick.value, [pick.value]);
    pick.onchange = () => {
      chosen.plot.destroy();
      chosen.holder.remove();
      charts.splice(charts.indexOf(chosen), 1);
      chosen = addChart("chosen: " + pick.value, [pick.value]);
    };
  }

  // Takes the rows the program has made since the last read: whole lines, the header first
  // in a world's first read.
  function readRows() {
    const text = Module.ccall("dish_rows", "string", [], []);
    if (!text) return false;
    keepText(text);
    const lines = text.split("\n");
    lines.pop();  // the text after the last newline: none, as the program writes whole lines
    let from = 0;
    if (columns === null) {
      columns = lines[0].split(",");
      for (const name of columns) kept[name] = [];
      makeCharts();
      from = 1;
    }
    for (let i = from; i < lines.length; ++i) takeRow(lines[i].split(","), rowsSeen++);
    window.dishRows = rowsSeen;
    for (const c of charts) c.plot.setData(chartData(c));
    return true;
  }

  // --- calls into the program -----------------------------------------------------------
  // Text goes to the program through its heap, never as ccall's "string", which copies it
  // onto the program's stack of a few megabytes: a long paste would overrun it.
  function withText(text, call) {
    const size = Module.lengthBytesUTF8(text) + 1;
    const at = Module._malloc(size);
    if (!at) return null;
    try {
      Module.stringToUTF8(text, at, size);
      return call(at);
    } finally {
      Module._free(at);
    }
  }
  function askWithText(name, text) {
    const answer = withText(text, (at) => Module.UTF8ToString(Module["_" + name](at)));
    return answer === null ? "the page has no memory left for this text" : answer;
  }

  // The longest paste that can be a genome: the listing of the longest genome any world
  // allows. A longer one is refused here, before it reaches the program.
  const MOST_GENOME = byOption["genome-length"].max;
  let pasteLimit = 0;
  function pasteFault(text) {
    if (text.length <= pasteLimit) return "";
    return "a paste of " + text.length + " characters is longer than any genome's text: " +
        "the longest genome a world allows, " + MOST_GENOME + " bytes, has a listing of " +
        pasteLimit + " characters at most";
  }

  let running = false;
  let started = false;
  let stoppedBy = "";  // why the program stopped for good, once it has
  let lastDay = 0;
  let lastTime = 0;
  let rate = 0;
  function showStatus() {
    if (stoppedBy) return;
    const day = Module._dish_day();
    const now = performance.now();
    const paused = Module._dish_paused() === 1;
    if (paused) {
      rate = 0;
      lastDay = day;
      lastTime = now;
    } else if (now - lastTime >= 1000) {
      rate = Math.round((day - lastDay) * 1000 / (now - lastTime));
      lastDay = day;
      lastTime = now;
    }
    $("status").textContent = "day " + day + " \u00b7 population " + Module._dish_population() +
        " \u00b7 " + rate + " days/second" + (paused ? " \u00b7 paused" : "");
    document.title = "pondmice dish: day " + day;
  }

  // The world cannot go on: it stopped (on its last date, or out of memory), and the page
  // keeps what it has (the rows, a snapshot); or the program failed, and the page calls it no
  // more. The text line says why.
  let failed = false;
  const WORLD_CONTROLS = ["pause", "step", "join-paste", "open-snapshot"];
  const PROGRAM_CONTROLS = ["download-snapshot", "download-csv", "freeze-critter",
                            "freeze-paste"];
  function stopped(text, programFailed) {
    failed = failed || programFailed === true;
    const ids = failed ? WORLD_CONTROLS.concat(PROGRAM_CONTROLS) : WORLD_CONTROLS;
    for (const id of ids) $(id).disabled = true;
    for (const button of document.querySelectorAll(".frozen-join, .frozen-remove"))
      button.disabled = true;
    if (stoppedBy) return;
    stoppedBy = text;
    running = false;
    window.dishErrors.push(text);
    showError(text);
    $("status").textContent = (started ? "stopped: " : "not started: ") + text;
  }
  // (An exception of the program's that reaches the page is a number, its address.)
  const failure = (what) => stopped("the program failed: " + String(what), true);

  let lastRows = 0;
  function tick(now) {
    if (!running) return;
    showStatus();
    if (now - lastRows >= 250) {
      readRows();
      lastRows = now;
    }
    requestAnimationFrame(tick);
  }

  function setPaused(paused) {
    Module._dish_pause(paused ? 1 : 0);
    $("pause").textContent = paused ? "Resume" : "Pause";
    $("step").disabled = !paused;
    showStatus();
  }

  function download(name, blob) {
    const a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  }

  function showCritter(c) {
    $("inspector-empty").hidden = true;
    $("inspector-critter").hidden = false;
    $("critter-summary").textContent = "critter c" + c.serial + " at (" + c.x + ", " + c.y +
        "), energy " + c.energy + ", depth " + c.depth + ", " + c.bytes + " bytes";
    $("critter-listing").textContent = c.listing;
    $("critter-trace").textContent = c.trace;
    window.dishCritter = c;
  }

  // --- the freezer: genomes kept in the browser's storage, by name ---------------------------
  const FREEZER = "pondmice-dish-freezer";
  const NAME_LIMIT = 200;
  function readGenome(text) {
    return JSON.parse(askWithText("dish_read_genome", text));
  }
  // Why a stored entry cannot be shown, or "": it must be an object with a name of at most
  // NAME_LIMIT characters and a genome the program reads, no longer than a paste may be.
  function entryFault(entry) {
    if (entry === null || typeof entry !== "object" || Array.isArray(entry))
      return "is not an object with a name and a genome";
    if (typeof entry.name !== "string") return "has no name";
    if (entry.name.length > NAME_LIMIT)
      return "has a name longer than " + NAME_LIMIT + " characters";
    if (typeof entry.hex !== "string") return "has no genome";
    if (entry.hex.length > pasteLimit) return "has a genome longer than any world's";
    const genome = readGenome(entry.hex);
    if (genome.error) return "has no genome the program reads: " + genome.error;
    entry.listing = genome.listing;
    return "";
  }
  // The entries kept in this browser that can be shown, each checked on its own, and a line
  // for each left out: kept by an older page or edited by hand, they never stop the page,
  // and the next change to the freezer writes the good entries alone.
  function frozen() {
    const good = [];
    const skipped = [];
    let stored = null;
    try {
      stored = localStorage.getItem(FREEZER);
    } catch (e) {
      skipped.push("the browser's storage cannot be read: " + e.message);
    }
    if (stored === null) return {good: good, skipped: skipped};
    let list;
    try {
      list = JSON.parse(stored);
    } catch (e) {
      skipped.push("the freezer's storage is not JSON, left out: " + e.message);
      return {good: good, skipped: skipped};
    }
    if (!Array.isArray(list)) {
      skipped.push("the freezer's storage is not a list, left out");
      return {good: good, skipped: skipped};
    }
    list.forEach((entry, at) => {
      const fault = entryFault(entry);
      if (fault) {
        skipped.push("entry " + (at + 1) + " of the freezer " + fault + ", left out");
      } else {
        good.push(entry);
      }
    });
    return {good: good, skipped: skipped};
  }
  function keep(list) {
    try {
      localStorage.setItem(FREEZER, JSON.stringify(list.map((e) => ({name: e.name, hex: e.hex}))));
    } catch (e) {
      $("freezer-refused").textContent = "the browser's storage did not take the freezer: " +
          e.message;
    }
    showFreezer();
  }
  function join(text) {
    const message = pasteFault(text) || askWithText("dish_join", text);
    $("freezer-refused").textContent = message;
    showStatus();
    return message;
  }
  function showFreezer() {
    const list = $("frozen");
    list.textContent = "";
    const {good, skipped} = frozen();
    $("freezer-skipped").textContent = skipped.join("\n");
    window.dishFreezerSkipped = skipped;
    good.forEach((entry, at) => {
      const item = document.createElement("li");
      item.className = "frozen-genome";
      const title = document.createElement("span");
      title.className = "frozen-name";
      title.textContent = entry.name + " ";
      item.appendChild(title);
      const add = document.createElement("button");
      add.type = "button";
      add.className = "frozen-join";
      add.textContent = "Add to the world";
      add.addEventListener("click", () => join(entry.hex));
      add.disabled = stoppedBy !== "";
      item.appendChild(add);
      const remove = document.createElement("button");
      remove.type = "button";
      remove.className = "frozen-remove";
      remove.textContent = "Remove";
      remove.addEventListener("click", () => {
        const now = frozen().good;
        now.splice(at, 1);
        keep(now);
      });
      item.appendChild(remove);
      const details = document.createElement("details");
      const summary = document.createElement("summary");
      summary.textContent = "listing";
      details.appendChild(summary);
      const listing = document.createElement("pre");
      listing.textContent = entry.listing;
      details.appendChild(listing);
      item.appendChild(details);
      list.appendChild(item);
    });
  }
  function freeze(name, text) {
    const fault = pasteFault(text);
    const genome = fault ? {error: fault} : readGenome(text);
    if (genome.error) {
      $("freezer-refused").textContent = genome.error;
      return;
    }
    $("freezer-refused").textContent = "";
    const list = frozen().good;
    list.push({name: (name || ("genome " + (list.length + 1))).slice(0, NAME_LIMIT),
               hex: genome.hex});
    keep(list);
  }

  // --- the program ----------------------------------------------------------------------
  // The options go to the program one a line: a line break inside a value would make it two.
  const broken = args.findIndex((a) => a.includes("\n"));
  function start() {
    if (broken >= 0) {
      Module.dishError(args[broken - (broken % 2)] + " has a line break in its value");
      return;
    }
    pasteLimit = Module._dish_paste_limit();
    if (withText(args.join("\n"), (at) => Module._dish_start(at)) !== 1) {
      if (!window.dishErrors.length) stopped("the page has no memory left to start", true);
      return;
    }
    started = true;
    running = true;
    $("pause").textContent = Module._dish_paused() ? "Resume" : "Pause";
    $("step").disabled = !Module._dish_paused();
    Module._dish_set_speed(Number($("speed").value));
    readRows();
    showFreezer();
    // Ready once the text line shows the world.
    showStatus();
    window.dishReady = true;
    requestAnimationFrame(tick);
  }

  window.dishOutput = [];
  window.dishErrors = [];
  window.dishReady = false;
  window.Module = {
    canvas: $("canvas"),
    // Keys go to the window only when it has the focus, so that the fields can be typed in.
    keyboardListeningElement: $("canvas"),
    print: (line) => { window.dishOutput.push(line); console.log(line); },
    printErr: (line) => { window.dishErrors.push(line); console.error(line); },
    dishError: (text) => {
      window.dishErrors.push(text);
      showError(text);
      if (started) return;
      showRefusal(text);
      $("status").textContent = "not started: " + text;
    },
    dishStopped: stopped,
    dishCritter: showCritter,
    onAbort: failure,
    onRuntimeInitialized: start,
  };
  // A fault in the program (a trap, an exception it let through) ends up here.
  window.addEventListener("error", (event) => failure(event.message));

  $("freeze-critter").addEventListener("click", () => {
    const c = window.dishCritter;
    freeze("c" + c.serial + " of seed " + shownSeed + ", day " + Module._dish_day(), c.hex);
  });
  $("freeze-paste").addEventListener("click",
      () => freeze($("paste-name").value.trim(), $("paste").value));
  $("join-paste").addEventListener("click", () => join($("paste").value));
  $("pause").addEventListener("click", () => setPaused(Module._dish_paused() !== 1));
  $("step").addEventListener("click", () => { Module._dish_step(); showStatus(); });
  $("speed").addEventListener("change", () => Module._dish_set_speed(Number($("speed").value)));
  $("new-world").addEventListener("click", () => {
    let next = Math.floor(Date.now() / 1000);
    if (String(next) === seed) next += 1;
    location.href = addressOf(String(next), given);
  });
  $("download-csv").addEventListener("click", () => {
    readRows();
    download("pondmice-seed" + shownSeed + "-day" + Module._dish_day() + ".csv", wholeCsv());
  });
  $("download-snapshot").addEventListener("click", () => {
    const refused = Module.ccall("dish_save", "string", [], []);
    if (refused) {
      showError("Download snapshot: " + refused);
      return;
    }
    const at = Module._dish_snapshot_data();
    // The Blob takes its own copy of the bytes, straight from the program's memory.
    const blob = new Blob([Module.HEAPU8.subarray(at, at + Module._dish_snapshot_size())],
                          {type: "application/octet-stream"});
    Module._dish_snapshot_release();
    download("pondmice-seed" + shownSeed + "-day" + Module._dish_day() + ".pmw", blob);
  });

  // A snapshot goes into the program's memory piece by piece as the browser reads the file,
  // once its header says that opening it fits: no copy of it is held by the page.
  const HEADER = 104;
  function askFits(file, header) {
    const at = Module._malloc(Math.max(1, header.length));
    if (!at) return "the page has no memory left";
    try {
      Module.HEAPU8.set(header, at);
      return Module.UTF8ToString(Module._dish_open_fits(at, header.length, file.size));
    } finally {
      Module._free(at);
    }
  }
  async function readInto(file, at) {
    const reader = file.stream().getReader();
    let offset = 0;
    for (;;) {
      const {done, value} = await reader.read();
      if (done) return offset;
      if (offset + value.length > file.size) return -1;
      // Read afresh each time: the program's memory may have grown meanwhile.
      Module.HEAPU8.set(value, at + offset);
      offset += value.length;
    }
  }
  async function openSnapshot(file) {
    const header = new Uint8Array(await file.slice(0, HEADER).arrayBuffer());
    if (stoppedBy) return;
    const refused = askFits(file, header);
    if (refused) {
      showError(file.name + ": " + refused);
      return;
    }
    const at = Module._malloc(Math.max(1, file.size));
    if (!at) {
      showError(file.name + ": the page has no memory left for the file");
      return;
    }
    let message;
    try {
      const got = await readInto(file, at);
      if (stoppedBy) return;
      message = got !== file.size ? "the file changed while it was read" :
          Module.ccall("dish_open", "string", ["number", "number"], [at, file.size]);
    } finally {
      Module._free(at);
    }
    if (message) {
      showError(file.name + ": " + message);
      return;
    }
    // A new world: its own rows and graphs, its own seed.
    errors.hidden = true;
    errors.textContent = "";
    startRows();
    shownSeed = String(Module._dish_seed());
    $("seed").textContent = shownSeed + " (from " + file.name + ")";
    // The address gives a world from its first day; this one is the file's to share.
    $("link").hidden = true;
    window.dishOpened = file.name;
    showStatus();
  }
  $("open-snapshot").addEventListener("change", (event) => {
    const file = event.target.files[0];
    if (!file) return;
    event.target.value = "";
    openSnapshot(file).catch((e) => failure(e instanceof Error ? e.message : e));
  });
  $("parameter-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const values = panelValues();
    const lines = [];
    for (const [name, value] of Object.entries(values)) lines.push("--" + name, value);
    // A program that failed checks nothing: the next page will.
    const message = failed ? "" : askWithText("dish_check", lines.join("\n"));
    showRefusal(message);
    if (!message) location.href = addressOf(seed, values);
  });
})();
