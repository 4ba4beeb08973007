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

  // --- the text line, graphs and download ---------------------------------------------------
  let csv = "";
  let rowsSeen = 0;
  let columns = null;
  let series = {};
  let shownSeed = seed;
  // Forgets the rows and graphs, for a world opened from a file.
  function startRows() {
    csv = "";
    rowsSeen = 0;
    columns = null;
    series = {};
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
    const data = [series.day].concat(shown.map((name) => series[name]));
    const chart = {plot: new uPlot(opts, data, holder), shown: shown, holder: holder};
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

  // Takes what the program has added to its CSV since the last look.
  function readRows() {
    const more = Module.ccall("dish_csv_from", "string", ["number"], [csv.length]);
    if (!more) return false;
    csv += more;
    const lines = csv.split("\n");
    lines.pop();  // the text after the last newline: none, as the program writes whole lines
    if (columns === null) {
      columns = lines[0].split(",");
      for (const name of columns) series[name] = [];
      makeCharts();
    }
    for (let i = rowsSeen + 1; i < lines.length; ++i) {
      const cells = lines[i].split(",");
      columns.forEach((name, at) => series[name].push(Number(cells[at])));
    }
    rowsSeen = lines.length - 1;
    window.dishRows = rowsSeen;
    for (const c of charts)
      c.plot.setData([series.day].concat(c.shown.map((name) => series[name])));
    return true;
  }

  let running = false;
  let lastDay = 0;
  let lastTime = 0;
  let rate = 0;
  function showStatus() {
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

  function download(name, content, type) {
    const a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob([content], {type: type}));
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
  function frozen() {
    try {
      return JSON.parse(localStorage.getItem(FREEZER) || "[]");
    } catch (e) {
      return [];
    }
  }
  function keep(list) {
    localStorage.setItem(FREEZER, JSON.stringify(list));
    showFreezer();
  }
  function readGenome(text) {
    return JSON.parse(Module.ccall("dish_read_genome", "string", ["string"], [text]));
  }
  function join(text) {
    const message = Module.ccall("dish_join", "string", ["string"], [text]);
    $("freezer-refused").textContent = message;
    showStatus();
    return message;
  }
  function showFreezer() {
    const list = $("frozen");
    list.textContent = "";
    frozen().forEach((entry, at) => {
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
      item.appendChild(add);
      const remove = document.createElement("button");
      remove.type = "button";
      remove.className = "frozen-remove";
      remove.textContent = "Remove";
      remove.addEventListener("click", () => {
        const list = frozen();
        list.splice(at, 1);
        keep(list);
      });
      item.appendChild(remove);
      const details = document.createElement("details");
      const summary = document.createElement("summary");
      summary.textContent = "listing";
      details.appendChild(summary);
      const listing = document.createElement("pre");
      listing.textContent = readGenome(entry.hex).listing || "";
      details.appendChild(listing);
      item.appendChild(details);
      list.appendChild(item);
    });
  }
  function freeze(name, text) {
    const genome = readGenome(text);
    if (genome.error) {
      $("freezer-refused").textContent = genome.error;
      return;
    }
    $("freezer-refused").textContent = "";
    const list = frozen();
    list.push({name: name || ("genome " + (list.length + 1)), hex: genome.hex});
    keep(list);
  }

  // --- the program ----------------------------------------------------------------------
  window.dishOutput = [];
  window.dishErrors = [];
  window.dishReady = false;
  window.Module = {
    canvas: $("canvas"),
    // Keys go to the window only when it has the focus, so that the fields can be typed in.
    keyboardListeningElement: $("canvas"),
    arguments: args,
    print: (line) => { window.dishOutput.push(line); console.log(line); },
    printErr: (line) => { window.dishErrors.push(line); console.error(line); },
    dishError: (text) => {
      window.dishErrors.push(text);
      showError(text);
      showRefusal(text);
      $("status").textContent = "not started: " + text;
    },
    dishCritter: showCritter,
    onRuntimeInitialized: function () {
      // main runs after this; the first frame comes after main.
      setTimeout(function () {
        if (window.dishErrors.length > 0) return;
        running = true;
        window.dishReady = true;
        $("pause").textContent = Module._dish_paused() ? "Resume" : "Pause";
        $("step").disabled = !Module._dish_paused();
        Module._dish_set_speed(Number($("speed").value));
        readRows();
        showFreezer();
        requestAnimationFrame(tick);
      }, 0);
    },
  };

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
    download("pondmice-seed" + shownSeed + "-day" + Module._dish_day() + ".csv", csv, "text/csv");
  });
  $("download-snapshot").addEventListener("click", () => {
    const size = Module._dish_save();
    const at = Module._dish_snapshot_data();
    const bytes = Module.HEAPU8.slice(at, at + size);
    download("pondmice-seed" + shownSeed + "-day" + Module._dish_day() + ".pmw", bytes,
             "application/octet-stream");
  });
  $("open-snapshot").addEventListener("change", (event) => {
    const file = event.target.files[0];
    if (!file) return;
    file.arrayBuffer().then((buffer) => {
      const bytes = new Uint8Array(buffer);
      const at = Module._malloc(Math.max(1, bytes.length));
      Module.HEAPU8.set(bytes, at);
      const message = Module.ccall("dish_open", "string", ["number", "number"],
                                   [at, bytes.length]);
      Module._free(at);
      event.target.value = "";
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
    });
  });
  $("parameter-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const values = panelValues();
    const lines = [];
    for (const [name, value] of Object.entries(values)) lines.push("--" + name, value);
    const message = Module.ccall("dish_check", "string", ["string"], [lines.join("\n")]);
    showRefusal(message);
    if (!message) location.href = addressOf(seed, values);
  });
})();
