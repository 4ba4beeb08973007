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
    if (name === "environment") continue;  // dish-environments.js hands it over
    args.push("--" + name, value);
  }
  // A plate of two (the address's hash names the other's parameters, or marks the second
  // plate itself) starts paused: the pair goes forward together, day for day.
  const paired = /^#(treatment=|plate$)/.test(location.hash);
  if (paired && !params.has("paused")) args.push("--paused", "1");

  const $ = (id) => document.getElementById(id);
  const errors = $("errors");
  function showError(text) {
    errors.textContent += text + "\n";
    errors.hidden = false;
  }

  // The address of a world: its seed, then the parameters and settings given.
  function addressOf(seedText, values) {
    const q = new URLSearchParams();
    q.set("seed", seedText);
    for (const [name, value] of Object.entries(values)) q.set(name, value);
    if (params.has("environment")) q.set("environment", params.get("environment"));
    return "dish.html?" + q.toString();
  }
  // The address this page was opened with, seed first (the one chosen, when it named none)
  // and then every other key as it came, stop day and start paused included: whoever opens
  // it sees what this page shows. A new world changes the seed alone.
  function sameAddress(seedText) {
    const q = new URLSearchParams();
    q.set("seed", seedText);
    for (const [name, value] of params)
      if (name !== "seed") q.append(name, value);
    return "dish.html?" + q.toString();
  }
  $("seed").textContent = seed;
  $("link").href = sameAddress(seed) + (paired ? location.hash : "");

  // --- the parameters panel, built from the lab's table -----------------------------------
  // Each row: the option's name, its field, the plain words with the exact range, and under
  // them the lab's own text (pondmice-lab run --help), which stays the reference.
  const table = $("parameter-table");
  const inputs = {};
  const refusals = {};
  const whole = (n) => Number(n).toLocaleString("en-US");
  function addRow(p, value, labText) {
    const row = table.insertRow();
    const label = row.insertCell();
    label.innerHTML = "<label for='p-" + p.option + "'><code>" + p.option + "</code></label>";
    const field = row.insertCell();
    const input = document.createElement("input");
    input.id = "p-" + p.option;
    input.name = p.option;
    input.value = value;
    input.inputMode = "numeric";
    input.setAttribute("aria-describedby", "plain-" + p.option + " refused-" + p.option);
    field.appendChild(input);
    const refused = document.createElement("div");
    refused.className = "refused";
    refused.id = "refused-" + p.option;
    field.appendChild(refused);
    const text = row.insertCell();
    text.className = "plain";
    text.id = "plain-" + p.option;
    const words = document.createElement("span");
    words.className = "plain-words";
    words.textContent = p.plain + " ";
    const range = document.createElement("span");
    range.className = "range";
    range.textContent = "A whole number from " + whole(p.min) + " to " + whole(p.max) +
        "; " + whole(p.default) + " unless you change it.";
    const help = document.createElement("span");
    help.className = "help";
    help.textContent = labText ||
        p.help + " Default " + p.default + ", allowed " + p.min + " to " + p.max + ".";
    text.append(words, range, help);
    inputs[p.option] = input;
    refusals[p.option] = refused;
  }
  for (const p of window.dishParameters)
    addRow(p, params.has(p.option) ? params.get(p.option) : String(p.default));
  addRow({option: "every", plain: "How many days pass between two rows of the CSV, and two " +
          "points of the graphs.", default: window.dishEvery.default, min: window.dishEvery.min,
          max: window.dishEvery.max},
         params.has("every") ? params.get("every") : "100",
         "Days between the rows of the CSV and the points of the graphs. Default 100.");

  // A refusal of the lab's in plain words: what is wrong with the value and what the field
  // takes. The lab's message is shown under it as it is.
  const REASONS = [
    [/^one less than --width x --height$/,
     "a new critter needs a free square, so it must be less than width \u00d7 height"],
    [/^at least --reproduce-cost \+ 2$/,
     "parent and child must both keep some energy, so it must be at least reproduce-cost + 2"],
    [/^--width x --height at most (\d+)$/,
     (m) => "the field may have at most " + whole(m[1]) + " squares (width \u00d7 height)"],
  ];
  function plainRefusal(message) {
    let m = /^--([a-z-]+) (.*) is not a whole number: allowed (-?\d+) to (-?\d+)$/.exec(message);
    if (m) {
      return (m[2].trim() === "" ? "This is empty" :
              "\u201c" + m[2] + "\u201d is not a whole number") +
          ": type a whole number from " + whole(m[3]) + " to " + whole(m[4]) + ".";
    }
    m = /^--([a-z-]+) (\S+) is out of range: allowed (-?\d+) to (-?\d+)(?: \((.*)\))?$/
        .exec(message);
    if (m) {
      const value = Number(m[2]);
      const way = value < Number(m[3]) ? "too small" : "too big";
      let why = "";
      for (const [pattern, words] of REASONS) {
        const r = m[5] && pattern.exec(m[5]);
        if (r) why = " (" + (typeof words === "function" ? words(r) : words) + ")";
      }
      // A number past what the script holds exactly is shown as it was typed.
      return (Number.isSafeInteger(value) ? whole(m[2]) : m[2]) + " is " + way +
          ": this world takes " + whole(m[3]) + " to " + whole(m[4]) + why + ".";
    }
    m = /^--([a-z-]+) is not a parameter of the world$/.exec(message);
    if (m) return "The address asks for \u201c" + m[1] + "\u201d, which the dish does not " +
        "know: check its spelling.";
    m = /^--([a-z-]+) needs a value$/.exec(message);
    if (m) return "\u201c" + m[1] + "\u201d has no value.";
    m = /^--([a-z-]+) has a line break in its value$/.exec(message);
    if (m) return "The value of \u201c" + m[1] + "\u201d runs over two lines.";
    return "";
  }
  // Shows the lab's messages (as dish_check gives them, one a line), each beside the field it
  // names ("--mutations 70000 is ...") and that field marked, the rest under the button.
  function showRefusals(messages) {
    for (const [option, r] of Object.entries(refusals)) {
      r.textContent = "";
      inputs[option].removeAttribute("aria-invalid");
    }
    $("apply-refused").textContent = "";
    window.dishRefused = {};
    for (const message of messages) {
      const named = /^--([a-z-]+) /.exec(message);
      const option = named && refusals[named[1]] ? named[1] : "";
      const at = option ? refusals[option] : $("apply-refused");
      const entry = document.createElement("div");
      const plain = plainRefusal(message);
      if (plain) {
        const words = document.createElement("span");
        words.className = "plain-words";
        words.textContent = plain;
        entry.appendChild(words);
      }
      const lab = document.createElement("span");
      lab.className = "lab-words";
      lab.textContent = message;
      entry.appendChild(lab);
      at.appendChild(entry);
      if (option) {
        inputs[option].setAttribute("aria-invalid", "true");
        window.dishRefused[option] = message;
      }
    }
    if (messages.length) $("parameters").open = true;
    const first = messages.length &&
        Object.keys(inputs).find((o) => inputs[o].getAttribute("aria-invalid") === "true");
    return first ? inputs[first] : null;
  }
  function checkLines(lines) {
    const text = failed ? "" : askWithText("dish_check", lines.join("\n"));
    return text ? text.split("\n") : [];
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

  // The panel and the guide show the parameters of the world that runs: the address's, or
  // the snapshot's once one is opened.
  function showParameters(source) {
    const values = Module.ccall("dish_parameters", "string", [], []).split(",");
    window.dishParameters.forEach((p, at) => {
      inputs[p.option].value = values[at];
      if (p.option === "min-population")
        $("guide-min").textContent = $("guide-min-again").textContent = values[at];
    });
    if (source) $("parameters-source").textContent = source;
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

  // An empty cell (a column with no value on that row, as mrca_depth while several lineages
  // live) is a gap in the graphs, never a 0.
  function takeRow(cells, index) {
    const values = cells.map((text) => (text === "" ? null : Number(text)));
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
    firstDay = Module._dish_day();
    readRows();
  }
  const CHARTS = [
    {title: "population", columns: ["population"]},
    {title: "food", columns: ["food"]},
    {title: "births and deaths", columns: ["births", "deaths", "top_ups"]},
  ];
  const COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e"];
  const charts = [];
  // Days between rows, as the page asked for them (the program refuses a bad one).
  const every = Number(params.get("every") || "100");
  // What a column counts, for its graph's axis: a count since the previous row is per
  // `every` days. A column not named here is titled with its own name.
  const PER_ROW = " in each " + every + " days";
  const UNITS = {
    population: "critters", births: "critters" + PER_ROW, deaths: "critters" + PER_ROW,
    top_ups: "critters" + PER_ROW, food: "food units on the field",
    mean_energy: "energy units", max_energy: "energy units",
    instructions: "instructions" + PER_ROW, lineages: "families (founders with living young)",
    tree_members: "critters in the family tree", max_depth: "generations",
    distinct_genomes: "different genomes", top_genome_count: "critters",
    phylogenetic_diversity: "generations (branch lengths)", mrca_serial: "serial number",
    mrca_depth: "generations", mrca_age: "days", mrca_changes: "changes since day 1",
    mean_pairwise_distance: "generations apart", genome_shannon: "Shannon index",
    genome_simpson: "Simpson index (0 to 1)", distinct_phenotypes: "different phenotypes",
    phenotype_shannon: "Shannon index", phenotype_simpson: "Simpson index (0 to 1)",
  };
  const axisTitle = (columns) => {
    const units = [...new Set(columns.map((c) => UNITS[c] || c))];
    return units.join(", ");
  };
  const number = (v) => (v === null || v === undefined || Number.isNaN(v) ? "no value" :
      v.toLocaleString("en-US", {maximumFractionDigits: Number.isInteger(v) ? 0 : 4}));
  // The first day the graphs may show before any row has come: where they begin.
  let firstDay = 1;

  function chartData(chart) {
    return [pointsOf("day")].concat(chart.shown.map(pointsOf));
  }
  // What each graph draws, by title: its days and its columns' values, its axes' titles and
  // labels with the room each has, and the legend's row, for the tests.
  window.dishGraphs = () => charts.map((c) => ({
    title: c.holder.dataset.title, columns: ["day"].concat(c.shown), data: c.plot.data,
    axes: c.plot.axes.map((a) => ({label: a.label, values: a._values, room: a._size,
                                   ticks: a.ticks.size + a.gap, font: a.font[0]})),
    legend: c.plot.legend.idx}));

  // The legend shows the row under the pointer; with the pointer elsewhere, the latest row.
  function showLatest(u) {
    if (u.cursor.idx == null && u.data[0].length > 0)
      u.setLegend({idx: u.data[0].length - 1}, false);
  }
  // Room for the widest label of the y axis, so that none is cut ("1,500,000", not
  // ",500,000"). The labels change with the room (a narrower plot has fewer of them), so
  // within one layout the room only grows, and the layout settles.
  function axisRoom(u, values, axisIdx, cycleNum) {
    const axis = u.axes[axisIdx];
    const before = cycleNum > 1 ? axis._size : 0;
    let room = axis.ticks.size + axis.gap;
    const widest = (values || []).reduce((a, v) => (String(v).length > a.length ? String(v) : a),
                                         "");
    if (widest) {
      u.ctx.font = axis.font[0];
      room += u.ctx.measureText(widest).width / devicePixelRatio;
    }
    return Math.max(before, Math.ceil(room) + 4);
  }
  // Before the first row the axes span the days up to it, so that a graph is drawn at once;
  // a lone row gets a span around it.
  function dayRange(u, min, max) {
    if (min === null || min === undefined) return [firstDay, firstDay + every];
    return min === max ? [min - every, max + every] : [min, max];
  }
  function valueRange(u, min, max) {
    if (min === null || min === undefined) return [0, 1];
    if (min === max) return [Math.min(0, min), max > 0 ? max * 1.25 : max + 1];
    return uPlot.rangeNum(min, max, 0.1, true);
  }

  // The graph as a picture: its title, its plot with the axes, and its legend's line.
  function savePng(chart) {
    const u = chart.plot;
    const source = u.ctx.canvas;
    const ratio = source.width / u.width;
    const head = Math.round(28 * ratio);
    const foot = Math.round(22 * ratio);
    const out = document.createElement("canvas");
    out.width = source.width;
    out.height = source.height + head + foot;
    const ctx = out.getContext("2d");
    ctx.fillStyle = "#1c1c1c";
    ctx.fillRect(0, 0, out.width, out.height);
    ctx.fillStyle = "#dddddd";
    ctx.font = "bold " + Math.round(15 * ratio) + "px sans-serif";
    ctx.fillText(chart.holder.dataset.title + " (seed " + shownSeed + ")", 8 * ratio,
                 20 * ratio);
    ctx.drawImage(source, 0, head);
    ctx.font = Math.round(12 * ratio) + "px sans-serif";
    let x = 8 * ratio;
    const y = head + source.height + 15 * ratio;
    const idx = u.legend.idx;
    u.series.forEach((series, i) => {
      const value = idx === null || idx === undefined ? "" : number(u.data[i][idx]);
      const text = series.label + " " + value;
      if (i > 0) {
        ctx.fillStyle = COLOURS[(i - 1) % COLOURS.length];
        ctx.fillRect(x, y - 9 * ratio, 10 * ratio, 10 * ratio);
        x += 14 * ratio;
      }
      ctx.fillStyle = "#dddddd";
      ctx.fillText(text, x, y);
      x += ctx.measureText(text).width + 16 * ratio;
    });
    out.toBlob((blob) => download("pondmice-seed" + shownSeed + "-day" + Module._dish_day() +
                                  "-" + chart.holder.dataset.title.replace(/[^a-z0-9]+/gi, "-") +
                                  ".png", blob), "image/png");
  }

  function addChart(title, shown) {
    const holder = document.createElement("div");
    holder.className = "chart";
    holder.dataset.title = title;
    holder.setAttribute("role", "figure");
    holder.setAttribute("aria-label", "graph of " + title + " by day");
    $("charts").appendChild(holder);
    const axis = {stroke: "#ccc", grid: {stroke: "#333"}, ticks: {stroke: "#333"},
                  labelFont: "bold 12px sans-serif", font: "12px sans-serif"};
    const opts = {
      title: title, width: 420, height: 240,
      scales: {x: {time: false, range: dayRange}, y: {range: valueRange}},
      axes: [Object.assign({label: "day"}, axis),
             Object.assign({label: axisTitle(shown), size: axisRoom, labelSize: 20}, axis)],
      series: [{label: "day", value: (u, v) => number(v)}].concat(shown.map((name, i) => ({
        label: name, stroke: COLOURS[i % COLOURS.length], width: 1.5,
        value: (u, v) => number(v),
        points: {show: (u) => u.data[0].length <= 30, size: 5}}))),
      hooks: {setLegend: [showLatest], setData: [showLatest],
              drawClear: [(u) => window.dishEnvironment && window.dishEnvironment.drawSpans(u)],
              draw: [(u) => window.dishEnvironment && window.dishEnvironment.drawLabels(u)]},
    };
    const chart = {shown: shown, holder: holder};
    chart.plot = new uPlot(opts, chartData(chart), holder);
    const save = document.createElement("button");
    save.type = "button";
    save.className = "save-png";
    save.id = "save-" + title.replace(/[^a-z0-9]+/gi, "-");
    save.textContent = "Save graph as PNG";
    save.setAttribute("aria-label", "Save graph as PNG: " + title);
    save.addEventListener("click", () => savePng(chart));
    holder.appendChild(save);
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
    const was = pick.value;
    pick.textContent = "";
    for (const name of columns) {
      if (name === "day" || name === "top_genome_hash") continue;
      const option = document.createElement("option");
      option.value = option.textContent = name;
      pick.appendChild(option);
    }
    if (columns.includes(was)) pick.value = was;
    else if (columns.includes("distinct_genomes")) pick.value = "distinct_genomes";
    let chosen = addChart("chosen: " + pick.value, [pick.value]);
    pick.onchange = () => {
      chosen.plot.destroy();
      chosen.holder.remove();
      charts.splice(charts.indexOf(chosen), 1);
      chosen = addChart("chosen: " + pick.value, [pick.value]);
    };
  }
  function noteCharts(text) {
    $("charts-note").textContent = text + " A point every " + every + " days; the legend " +
        "shows the row under the pointer (or the latest), and a gap in a line is a row " +
        "where that column has no value.";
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
    if (window.dishEnvironment)
      window.dishEnvironment.takeRows(lines.slice(from), from === 1 ? columns : null, firstDay);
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
                            "freeze-paste", "look-previous", "look-next"];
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
      markCritter();
      if (window.dishEnvironment) window.dishEnvironment.drawMap(Module);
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

  // The critter in the inspector, ringed on the field where it stands now: the ring
  // follows it as it moves, and goes when it dies.
  let marked = null;  // its serial
  function markCritter() {
    const mark = $("mark");
    const ctx = mark.getContext("2d");
    ctx.clearRect(0, 0, mark.width, mark.height);
    window.dishMarked = null;
    if (marked === null || failed) return;
    const box = Module.ccall("dish_critter_box", "string", ["number"], [marked]);
    window.dishMarked = box ? box.split(",").map(Number) : null;
    if (!box) {
      $("critter-where").textContent = "It has died; the ring is gone from the field.";
      return;
    }
    const [x, y, w, h] = window.dishMarked;
    const pad = 3;
    ctx.lineWidth = 2;
    ctx.strokeStyle = "#000";
    ctx.strokeRect(x - pad - 1, y - pad - 1, w + 2 * pad + 2, h + 2 * pad + 2);
    ctx.strokeStyle = "#ff0";
    ctx.strokeRect(x - pad + 1, y - pad + 1, w + 2 * pad - 2, h + 2 * pad - 2);
    $("critter-where").textContent = "Ringed in yellow on the field.";
  }
  function showCritter(c) {
    $("inspector-empty").hidden = true;
    $("inspector-critter").hidden = false;
    $("critter-summary").textContent = "critter c" + c.serial + " at (" + c.x + ", " + c.y +
        "), energy " + c.energy + ", depth " + c.depth + ", " + c.bytes + " bytes";
    $("critter-listing").textContent = c.listing;
    $("critter-trace").textContent = c.trace;
    window.dishCritter = c;
    marked = c.serial;
    markCritter();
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
      listing.tabIndex = 0;  // it scrolls: the keyboard must reach it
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
    const unready = window.dishEnvironment ? window.dishEnvironment.prepare(Module) : "";
    if (unready) return Module.dishError(unready);
    if (withText(args.join("\n"), (at) => Module._dish_start(at)) !== 1) {
      if (!window.dishErrors.length) stopped("the page has no memory left to start", true);
      return;
    }
    started = true;
    running = true;
    $("pause").textContent = Module._dish_paused() ? "Resume" : "Pause";
    $("step").disabled = !Module._dish_paused();
    Module._dish_set_speed(Number($("speed").value));
    firstDay = Module._dish_day();
    showParameters();
    noteCharts("The graphs begin at day " + firstDay + "; their first point comes on day " +
               (firstDay + every) + ".");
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
      // The program names the first option it refuses; the panel marks every one.
      const all = broken >= 0 ? [] : checkLines(args);
      showRefusals(all.length ? all : [text]);
      $("status").textContent = "not started: " + text;
    },
    dishStopped: stopped,
    dishCritter: showCritter,
    onAbort: failure,
    onRuntimeInitialized: start,
  };
  // A fault in the program (a trap, an exception it let through) ends up here.
  window.addEventListener("error", (event) => failure(event.message));

  // The living critters one after another, in the world's order, from the keyboard as well
  // as the pointer.
  let lookAt = -1;
  function look(step) {
    const count = Module._dish_look_at(-1);
    if (count === 0) {
      $("inspector-critter").hidden = true;
      $("inspector-empty").hidden = false;
      $("inspector-empty").textContent = "No critter lives now.";
      return;
    }
    lookAt = (((lookAt + step) % count) + count) % count;
    Module._dish_look_at(lookAt);
  }
  $("look-next").addEventListener("click", () => look(1));
  $("look-previous").addEventListener("click", () => look(-1));

  $("freeze-critter").addEventListener("click", () => {
    const c = window.dishCritter;
    freeze("c" + c.serial + " of seed " + shownSeed + ", day " + Module._dish_day(), c.hex);
  });
  $("freeze-paste").addEventListener("click",
      () => freeze($("paste-name").value.trim(), $("paste").value));
  $("join-paste").addEventListener("click", () => join($("paste").value));
  $("pause").addEventListener("click", () => setPaused(Module._dish_paused() !== 1));
  $("step").addEventListener("click", () => {
    Module._dish_step();
    showStatus();
    markCritter();
  });
  $("speed").addEventListener("change", () => Module._dish_set_speed(Number($("speed").value)));
  $("new-world").addEventListener("click", () => {
    let next = Math.floor(Date.now() / 1000);
    if (String(next) === seed) next += 1;
    location.href = sameAddress(String(next));
  });
  // The world from its start again: the address's world from its first day, or the snapshot
  // opened, read again from its file.
  let openedFile = null;
  $("restart").addEventListener("click", () => {
    if (openedFile) {
      openSnapshot(openedFile).catch((e) => failure(e instanceof Error ? e.message : e));
    } else {
      location.href = sameAddress(seed);
    }
  });
  $("download-csv").addEventListener("click", () => {
    readRows();
    download(window.dishPlate.stem() + ".csv", wholeCsv());
  });
  // This plate as the lessons see it: its whole CSV so far, its files' name, its seed.
  window.dishPlate = {
    csv: () => { readRows(); return wholeCsv(); },
    stem: () => "pondmice-seed" + shownSeed + "-day" + Module._dish_day() + window.dishFileTag,
    seed: () => shownSeed,
    every: every,
    download: download,
  };
  window.dishFileTag = window.dishFileTag || "";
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
    // A new world: its own rows and graphs, its own seed and parameters.
    errors.hidden = true;
    errors.textContent = "";
    openedFile = file;
    startRows();
    shownSeed = String(Module._dish_seed());
    $("seed").textContent = shownSeed + " (from " + file.name + ")";
    // The address gives a world from its first day; this one is the file's to share.
    $("link").hidden = true;
    showParameters("The parameters of the world opened from " + file.name + ", day " +
                   firstDay + ". Start a world with these starts it again from day 1.");
    showRefusals([]);
    noteCharts("The graphs begin at day " + firstDay + ", where " + file.name + " was saved: " +
               "what came before is in the rows of the run that saved it.");
    // "Start this world again" opens the file again.
    $("help-restart").textContent = "Start this world again: " + file.name +
        " opened again, from its day " + firstDay + ".";
    window.dishOpened = file.name;
    // The critter looked at was of the world before.
    marked = null;
    window.dishCritter = null;
    $("inspector-critter").hidden = true;
    $("inspector-empty").hidden = false;
    markCritter();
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
    const bad = showRefusals(checkLines(lines));
    if (bad) bad.focus();
    // The seed of the world shown: an opened snapshot's own.
    else if (!$("apply-refused").textContent) location.href = addressOf(shownSeed, values);
  });

  // --- help: each control's words in a tip on hover or keyboard focus, all of them under
  // the controls with "?" (a tap on a phone) ------------------------------------------------
  const tip = $("tip");
  function showTip(element) {
    const id = element.getAttribute("aria-describedby");
    const hint = id && $(id.split(" ")[0]);
    if (!hint || !hint.classList.contains("hint") || document.body.classList.contains("explained"))
      return;
    tip.textContent = hint.textContent.replace(/\s+/g, " ").trim();
    tip.hidden = false;
    const r = element.getBoundingClientRect();
    tip.style.left = Math.max(4, r.left + window.scrollX) + "px";
    tip.style.top = (r.bottom + window.scrollY + 6) + "px";
  }
  const hideTip = () => { tip.hidden = true; };
  for (const element of document.querySelectorAll("[aria-describedby]")) {
    element.addEventListener("mouseenter", () => showTip(element));
    element.addEventListener("mouseleave", hideTip);
    element.addEventListener("focus", () => showTip(element));
    element.addEventListener("blur", hideTip);
  }
  document.addEventListener("keydown", (event) => { if (event.key === "Escape") hideTip(); });
  $("explain").addEventListener("click", () => {
    const on = document.body.classList.toggle("explained");
    $("explain").setAttribute("aria-pressed", String(on));
    hideTip();
  });
})();
