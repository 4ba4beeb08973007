"use strict";
// The dish's lessons for a class, around the plate that dish-page.js runs:
// - control and treatment: a second plate beside the first (the address's hash names the
//   parameters it changes), the same seed, both stepped together day for day, their graphs
//   overlaid in two colours, each plate's CSV and manifest to download;
// - a class's results: many runs' CSVs with their manifests dropped on the page, grouped by
//   condition (the parameters that differ between the manifests), drawn as each condition's
//   mean with its 95% Student's t interval over the seeds, and merged into one CSV whose
//   columns are those a study's merge writes.
(function () {
  const $ = (id) => document.getElementById(id);
  const CONTROL_COLOUR = "#1f77b4";
  const TREATMENT_COLOUR = "#ff7f0e";
  const CONDITION_COLOURS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b",
                             "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"];

  // --- Student's t ---------------------------------------------------------------------
  // ln Γ(x) for x > 0 (Lanczos, g = 7, nine terms: about 15 digits).
  const LANCZOS = [0.99999999999980993, 676.5203681218851, -1259.1392167224028,
                   771.32342877765313, -176.61502916214059, 12.507343278686905,
                   -0.13857109526572012, 9.9843695780195716e-6, 1.5056327351493116e-7];
  function logGamma(x) {
    if (x < 0.5) return Math.log(Math.PI / Math.sin(Math.PI * x)) - logGamma(1 - x);
    x -= 1;
    let a = LANCZOS[0];
    const t = x + 7.5;
    for (let i = 1; i < 9; ++i) a += LANCZOS[i] / (x + i);
    return 0.5 * Math.log(2 * Math.PI) + (x + 0.5) * Math.log(t) - t + Math.log(a);
  }
  // The continued fraction of the incomplete beta function (modified Lentz).
  function betaFraction(a, b, x) {
    const tiny = 1e-300;
    let c = 1;
    let d = 1 - (a + b) * x / (a + 1);
    if (Math.abs(d) < tiny) d = tiny;
    d = 1 / d;
    let h = d;
    for (let m = 1; m <= 1000; ++m) {
      const m2 = 2 * m;
      let aa = m * (b - m) * x / ((a + m2 - 1) * (a + m2));
      d = 1 + aa * d;
      if (Math.abs(d) < tiny) d = tiny;
      c = 1 + aa / c;
      if (Math.abs(c) < tiny) c = tiny;
      d = 1 / d;
      h *= d * c;
      aa = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1));
      d = 1 + aa * d;
      if (Math.abs(d) < tiny) d = tiny;
      c = 1 + aa / c;
      if (Math.abs(c) < tiny) c = tiny;
      d = 1 / d;
      const step = d * c;
      h *= step;
      if (Math.abs(step - 1) < 1e-16) break;
    }
    return h;
  }
  // The regularised incomplete beta function I_x(a, b).
  function incompleteBeta(x, a, b) {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    const front = Math.exp(logGamma(a + b) - logGamma(a) - logGamma(b) + a * Math.log(x) +
                           b * Math.log(1 - x));
    if (x < (a + 1) / (a + b + 2)) return front * betaFraction(a, b, x) / a;
    return 1 - front * betaFraction(b, a, 1 - x) / b;
  }
  // The probability that Student's t of df degrees of freedom is above t >= 0.
  const tUpper = (t, df) => incompleteBeta(df / (df + t * t), df / 2, 0.5) / 2;
  // The p quantile of Student's t of df degrees of freedom, for 0.5 <= p < 1: the t whose
  // upper tail is 1 - p, found by halving an interval until it is one number wide.
  function tQuantile(p, df) {
    const tail = 1 - p;
    let low = 0;
    let high = 1;
    while (tUpper(high, df) > tail) high *= 2;
    for (let i = 0; i < 2000 && high - low > 0; ++i) {
      const mid = (low + high) / 2;
      if (mid === low || mid === high) break;
      if (tUpper(mid, df) > tail) low = mid;
      else high = mid;
    }
    return (low + high) / 2;
  }
  // The t quantile once for each number of seeds, as the interval needs it.
  const quantiles = new Map();
  function t975(df) {
    if (!quantiles.has(df)) quantiles.set(df, tQuantile(0.975, df));
    return quantiles.get(df);
  }

  // --- runs: a CSV with its manifest -----------------------------------------------------
  // The lab's CSV: a header and rows of plain cells, no quoting (no cell holds a comma).
  function parseCsv(text) {
    const lines = text.split("\n");
    if (lines.length && lines[lines.length - 1] === "") lines.pop();
    if (!lines.length || lines[0].split(",")[0] !== "day") return null;
    return {header: lines[0].split(","), rows: lines.slice(1).map((l) => l.split(","))};
  }
  // The parameters of a manifest by their options' names (a record field's name is the
  // table's "field": initialFood is initial-food).
  const optionOfField = {};
  for (const p of window.dishParameters) optionOfField[p.field] = p.option;
  const optionOrder = window.dishParameters.map((p) => p.option);

  // A file's bytes summed up (32-bit FNV-1a, in hex): a manifest names its CSV by this and
  // its length, so that the two find each other whatever the browser named them.
  function fileSum(bytes) {
    let h = 0x811c9dc5;
    for (let i = 0; i < bytes.length; ++i) h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0;
    return h.toString(16).padStart(8, "0");
  }
  // This plate's manifest, in the form pondmice-lab run writes one: its seed, every
  // parameter by its field's name, its environment's file and hash when it has one, the
  // rows' spacing, its days and its CSV.
  function manifestOf(module, plate, name, csvBytes) {
    const values = module.ccall("dish_parameters", "string", [], []).split(",");
    const parameters = {};
    window.dishParameters.forEach((p, i) => { parameters[p.field] = Number(values[i]); });
    const manifest = {
      program: "pondmice dish", seed: Number(plate.seed()), parameters: parameters,
      every: plate.every, days: {last: module._dish_day()}, outputs: {csv: name + ".csv"},
      csv: {bytes: csvBytes.length, fnv1a: fileSum(csvBytes)},
    };
    const hash = module.ccall("dish_environment_hash", "string", [], []);
    if (hash) {
      // Both plates of a pair live in the address's environment, so the page's names it.
      const environments = window.dishEnvironment;
      manifest.environment = {hash: hash, file: environments ? environments.fileName() : ""};
    }
    return manifest;
  }
  // A run's environment as a condition tells it: its file's name and the start of its hash
  // ("islands.toml:3fa2b1c0"), or "none"; the same rule as plot_runs.py's, so that runs of
  // two environments are never one condition.
  function environmentOf(manifest) {
    const e = manifest.environment;
    if (!e || typeof e !== "object" || typeof e.hash !== "string") return "none";
    const file = typeof e.file === "string" ? e.file.split("/").pop() : "";
    return file + ":" + e.hash.slice(0, 8);
  }
  async function downloadManifest(module, plate) {
    const stem = plate.stem();
    const bytes = new Uint8Array(await plate.csv().arrayBuffer());
    const text = JSON.stringify(manifestOf(module, plate, stem, bytes), null, 2) + "\n";
    plate.download(stem + ".json", new Blob([text], {type: "application/json"}));
  }

  // The conditions' names: the parameters that differ between the runs, in their options'
  // names sorted, as "mutations=2 think-steps=16" ("all runs" when none differs).
  function varyingOptions(runs) {
    const keys = [...new Set(runs.flatMap((r) => Object.keys(r.parameters)))].sort();
    return keys.filter((k) => new Set(runs.map((r) => String(r.parameters[k]))).size > 1);
  }
  const conditionName = (run, varying) =>
    varying.map((k) => k + "=" + run.parameters[k]).join(" ") || "all runs";
  // The same as one word, as a study names a condition: "mutations-2_think-steps-16".
  const plainCondition = (run, varying) =>
    varying.map((k) => k + "-" + run.parameters[k]).join("_") || "all-runs";

  // Runs from dropped files: each CSV with its manifest, the one that names the CSV's length
  // and sum (the dish's), else the one of the same name ending .json (the lab's). Returns
  // {runs, refused: [why]}.
  async function readRuns(files) {
    const csvs = [];
    const manifests = [];
    const refused = [];
    for (const file of files) {
      const m = /^(.*)\.(csv|json)$/i.exec(file.name);
      if (!m) {
        refused.push(file.name + ": neither a CSV nor a manifest (.json)");
        continue;
      }
      if (m[2].toLowerCase() === "csv") {
        const bytes = new Uint8Array(await file.arrayBuffer());
        csvs.push({file: file, stem: m[1], bytes: bytes, sum: fileSum(bytes)});
        continue;
      }
      let manifest;
      try {
        manifest = JSON.parse(await file.text());
      } catch (e) {
        manifest = null;
      }
      if (!manifest || typeof manifest !== "object" || !("seed" in manifest) ||
          !manifest.parameters || typeof manifest.parameters !== "object") {
        refused.push(file.name + ": not a manifest of a run (no seed and parameters)");
        continue;
      }
      manifests.push({file: file, stem: m[1], manifest: manifest, used: false});
    }
    // A name is a pairing only when one CSV and one manifest without a sum have it: the lab's
    // run.csv and run.json of many folders name no run.
    const named = {};
    for (const c of csvs) named[c.stem] = (named[c.stem] || 0) + 1;
    for (const m of manifests) if (!m.manifest.csv) named[m.stem] = (named[m.stem] || 0) + 1;
    const bySum = (c) => manifests.find((m) => !m.used && m.manifest.csv &&
        m.manifest.csv.bytes === c.bytes.length && m.manifest.csv.fnv1a === c.sum);
    const byName = (c) => named[c.stem] === 2 &&
        manifests.find((m) => !m.used && !m.manifest.csv && m.stem === c.stem);
    const paired = csvs.map((c) => {
      const m = bySum(c) || byName(c);
      if (m) m.used = true;
      return m;
    });
    const runs = [];
    csvs.forEach((c, i) => {
      const entry = paired[i];
      if (!entry) {
        refused.push(c.file.name + (named[c.stem] > 2 ?
            ": several files share its name, so which manifest is its is not known: give " +
            "each run's CSV and manifest a name of their own" :
            ": no manifest of this CSV among the files, so its condition is not known"));
        return;
      }
      const csv = parseCsv(new TextDecoder().decode(c.bytes));
      if (!csv) {
        refused.push(c.file.name + ": not a pondmice CSV (its header starts with day)");
        return;
      }
      const manifest = entry.manifest;
      const parameters = {};
      for (const [field, value] of Object.entries(manifest.parameters))
        parameters[optionOfField[field] || field] = value;
      parameters.environment = environmentOf(manifest);
      runs.push({file: c.file.name, seed: String(manifest.seed), parameters: parameters,
                 header: csv.header, rows: csv.rows});
    });
    for (const m of manifests)
      if (!m.used) refused.push(m.file.name + ": no CSV of this manifest among the files");
    return {runs: runs, refused: refused};
  }

  // The runs grouped: conditions in the order of their parameters' values (the table's
  // order), each condition's runs by seed. Every run must have the first one's columns.
  function group(runs) {
    const varying = varyingOptions(runs);
    const inTable = optionOrder.filter((o) => varying.includes(o));
    const numeric = (a, b) => (Number(a) - Number(b)) || (String(a) < String(b) ? -1 :
                                                           String(a) > String(b) ? 1 : 0);
    const sorted = runs.slice().sort((a, b) => {
      for (const o of inTable) {
        const by = numeric(a.parameters[o], b.parameters[o]);
        if (by) return by;
      }
      return numeric(a.seed, b.seed);
    });
    const conditions = [];
    for (const run of sorted) {
      const name = conditionName(run, varying);
      let c = conditions.find((x) => x.name === name);
      if (!c) {
        c = {name: name, plain: plainCondition(run, varying), runs: [],
             values: inTable.map((o) => run.parameters[o])};
        conditions.push(c);
      }
      c.runs.push(run);
    }
    return {varying: inTable, conditions: conditions};
  }

  // One merged CSV: condition, the parameters that differ, the seed, then each run's own
  // columns and rows, condition by condition and seed by seed.
  function mergedCsv(grouped) {
    const first = grouped.conditions[0].runs[0];
    const lines = [["condition"].concat(grouped.varying, ["seed"], first.header).join(",")];
    for (const c of grouped.conditions) {
      for (const run of c.runs) {
        const before = [c.plain].concat(c.values.map(String), [run.seed]).join(",") + ",";
        for (const row of run.rows) lines.push(before + row.join(","));
      }
    }
    return lines.join("\n") + "\n";
  }

  // For one column: each condition's mean over its seeds day by day and the low and high
  // ends of the mean's 95% interval (Student's t over the seeds; none for fewer than two),
  // the interval kept at or above 0 for a column that never goes below 0.
  function summarise(grouped, column) {
    const at = grouped.conditions[0].runs[0].header.indexOf(column);
    const days = new Set();
    let lowest = Infinity;
    for (const c of grouped.conditions)
      for (const run of c.runs)
        for (const row of run.rows) {
          days.add(Number(row[0]));
          if (row[at] !== "" && !Number.isNaN(Number(row[at])))
            lowest = Math.min(lowest, Number(row[at]));
        }
    const dayList = [...days].sort((a, b) => a - b);
    const out = [];
    for (const c of grouped.conditions) {
      const byDay = new Map(dayList.map((d) => [d, []]));
      for (const run of c.runs)
        for (const row of run.rows) {
          const v = row[at] === "" ? NaN : Number(row[at]);
          if (!Number.isNaN(v)) byDay.get(Number(row[0])).push(v);
        }
      const mean = [];
      const low = [];
      const high = [];
      for (const d of dayList) {
        const v = byDay.get(d);
        const n = v.length;
        if (n === 0) {
          mean.push(null);
          low.push(null);
          high.push(null);
          continue;
        }
        const m = v.reduce((s, x) => s + x, 0) / n;
        mean.push(m);
        if (n < 2) {
          low.push(null);
          high.push(null);
          continue;
        }
        const sd = Math.sqrt(v.reduce((s, x) => s + (x - m) * (x - m), 0) / (n - 1));
        const half = t975(n - 1) * sd / Math.sqrt(n);
        low.push(lowest >= 0 ? Math.max(m - half, 0) : m - half);
        high.push(m + half);
      }
      out.push({name: c.name, seeds: c.runs.map((r) => r.seed), mean: mean, low: low,
                high: high});
    }
    return {days: dayList, conditions: out};
  }

  const axis = {stroke: "#ccc", grid: {stroke: "#333"}, ticks: {stroke: "#333"},
                labelFont: "bold 12px sans-serif", font: "12px sans-serif"};
  const shown = (v) => (v === null || v === undefined || Number.isNaN(v) ? "no value" :
      v.toLocaleString("en-US", {maximumFractionDigits: Number.isInteger(v) ? 0 : 3}));
  // The charts' width: the room the page has, at most 560 pixels.
  const chartWidth = () => Math.max(260, Math.min(560, document.documentElement.clientWidth - 60));
  function latest(u) {
    if (u.cursor.idx == null && u.data[0].length > 0)
      u.setLegend({idx: u.data[0].length - 1}, false);
  }
  function makePlot(holder, title, column, series, data, bands) {
    holder.textContent = "";
    return new uPlot({
      title: title, width: chartWidth(), height: 240,
      scales: {x: {time: false}},
      axes: [Object.assign({label: "day"}, axis), Object.assign({label: column, size: 70}, axis)],
      series: [{label: "day", value: (u, v) => shown(v)}].concat(series.map((one) =>
        Object.assign({points: {show: false}}, one))),
      bands: bands || [],
      // With the pointer elsewhere, the legend shows the latest day.
      hooks: {setLegend: [latest], setData: [latest]},
    }, data, holder);
  }

  // --- a class's results ---------------------------------------------------------------
  let classRuns = [];
  let classPlot = null;
  function drawClass() {
    const holder = $("class-chart");
    if (classPlot) classPlot.destroy();
    classPlot = null;
    window.dishClass = null;
    if (!classRuns.length) return;
    const grouped = group(classRuns);
    const header = grouped.conditions[0].runs[0].header;
    const pick = $("class-column");
    const was = pick.value;
    pick.textContent = "";
    for (const name of header) {
      if (name === "day" || name.endsWith("_hash")) continue;
      const option = document.createElement("option");
      option.value = option.textContent = name;
      pick.appendChild(option);
    }
    pick.value = header.includes(was) ? was : "population";
    const column = pick.value;
    const s = summarise(grouped, column);
    const series = [];
    const data = [s.days];
    const bands = [];
    s.conditions.forEach((c, i) => {
      const colour = CONDITION_COLOURS[i % CONDITION_COLOURS.length];
      const label = c.name + " (" + c.seeds.length + (c.seeds.length === 1 ? " seed)" : " seeds)");
      series.push({label: label, stroke: colour, width: 2, value: (u, v) => shown(v)});
      series.push({label: c.name + ", 95% low", stroke: colour, width: 0.5, dash: [4, 4],
                   value: (u, v) => shown(v)});
      series.push({label: c.name + ", 95% high", stroke: colour, width: 0.5, dash: [4, 4],
                   value: (u, v) => shown(v)});
      data.push(c.mean, c.low, c.high);
      bands.push({series: [data.length - 1, data.length - 2], fill: colour + "33"});
    });
    classPlot = makePlot(holder, column + ": mean of the seeds with its 95% interval", column,
                         series, data, bands);
    window.dishClass = {varying: grouped.varying, column: column, days: s.days,
                        conditions: s.conditions};
    const names = s.conditions.map((c) => c.name + ": seeds " + c.seeds.join(", "));
    $("class-summary").textContent = classRuns.length + " runs in " + s.conditions.length +
        (s.conditions.length === 1 ? " condition. " : " conditions. ") + names.join("; ") + ".";
    $("class-download").disabled = false;
  }
  async function addClassFiles(files) {
    const {runs, refused} = await readRuns([...files]);
    const header = (classRuns[0] || runs[0] || {}).header;
    for (const run of runs) {
      if (run.header.join(",") !== header.join(",")) {
        refused.push(run.file + ": its columns differ from the first run's");
        continue;
      }
      classRuns.push(run);
    }
    $("class-refused").textContent = refused.join("\n");
    drawClass();
  }
  function setUpClass() {
    const drop = $("class-drop");
    drop.addEventListener("dragover", (event) => {
      event.preventDefault();
      drop.classList.add("over");
    });
    drop.addEventListener("dragleave", () => drop.classList.remove("over"));
    drop.addEventListener("drop", (event) => {
      event.preventDefault();
      drop.classList.remove("over");
      addClassFiles(event.dataTransfer.files);
    });
    $("class-files").addEventListener("change", (event) => {
      addClassFiles(event.target.files).then(() => { event.target.value = ""; });
    });
    $("class-column").addEventListener("change", drawClass);
    $("class-clear").addEventListener("click", () => {
      classRuns = [];
      $("class-summary").textContent = "No runs yet.";
      $("class-refused").textContent = "";
      $("class-download").disabled = true;
      drawClass();
      $("class-chart").textContent = "";
    });
    $("class-download").addEventListener("click", () => {
      if (!classRuns.length) return;
      window.dishPlate.download("class-merged.csv",
                                new Blob([mergedCsv(group(classRuns))], {type: "text/csv"}));
    });
  }

  // --- control and treatment -----------------------------------------------------------
  // "#treatment=mutations=8&think-steps=16": the parameters the treatment changes.
  function treatmentOf(hash) {
    const m = /^#treatment=(.*)$/.exec(hash);
    if (!m) return null;
    return new URLSearchParams(decodeURIComponent(m[1]));
  }
  // A plate's values of the parameters the treatment changes, as "mutations=2".
  function described(module, keys) {
    const values = module.ccall("dish_parameters", "string", [], []).split(",");
    return keys.map((k) => k + "=" + values[optionOrder.indexOf(k)]).join(" ");
  }

  function setUpPair(changes) {
    const own = new URLSearchParams(location.search);
    const other = new URLSearchParams(location.search);
    for (const [name, value] of changes) other.set(name, value);
    const stopday = own.has("stopday") ? Number(own.get("stopday")) : Infinity;
    window.dishFileTag = "-control";
    document.body.classList.add("paired");
    $("pair").hidden = false;
    $("pair-panel").hidden = false;
    const frame = $("treatment-frame");
    frame.src = "dish.html?" + other.toString() + "#plate";
    const legend = {};
    let going = false;
    let charts = [];
    const plate = () => frame.contentWindow;
    const bothReady = () => window.dishReady === true && plate() && plate().dishReady === true;

    function rowsOf(win) {
      return win.dishPlate.csv().text();
    }
    async function drawPair() {
      const [a, b] = await Promise.all([rowsOf(window), rowsOf(plate())]);
      const control = parseCsv(a);
      const treatment = parseCsv(b);
      if (!control || !treatment) return;
      const pick = $("pair-column");
      if (!pick.options.length) {
        for (const name of control.header) {
          if (name === "day" || name.endsWith("_hash")) continue;
          const option = document.createElement("option");
          option.value = option.textContent = name;
          pick.appendChild(option);
        }
        pick.value = "population";
      }
      const wanted = ["population", "food", pick.value];
      const n = Math.min(control.rows.length, treatment.rows.length);
      const days = control.rows.slice(0, n).map((r) => Number(r[0]));
      const cell = (text) => (text === "" ? null : Number(text));
      const drawn = {};
      wanted.forEach((column, i) => {
        const at = control.header.indexOf(column);
        const data = [days, control.rows.slice(0, n).map((r) => cell(r[at])),
                      treatment.rows.slice(0, n).map((r) => cell(r[at]))];
        drawn[column] = {days: days, control: data[1], treatment: data[2]};
        if (charts[i] && charts[i].column === column) {
          charts[i].plot.setData(data);
          return;
        }
        if (charts[i]) charts[i].plot.destroy();
        const holder = $("pair-chart-" + i);
        charts[i] = {column: column, plot: makePlot(holder, column, column, [
          {label: legend.control, stroke: CONTROL_COLOUR, width: 2, value: (u, v) => shown(v)},
          {label: legend.treatment, stroke: TREATMENT_COLOUR, width: 2,
           value: (u, v) => shown(v)}], data)};
      });
      window.dishPair = {legend: legend, graphs: drawn, control: Module._dish_day(),
                         treatment: plate().Module._dish_day()};
    }
    $("pair-column").addEventListener("change", drawPair);

    // Both plates forward by the same days, one day on each in turn.
    function stepBoth(days) {
      const other = plate().Module;
      for (let i = 0; i < days; ++i) {
        if (Module._dish_day() >= stopday) break;
        Module._dish_step();
        other._dish_step();
      }
      const day = Module._dish_day();
      $("pair-status").textContent = "both plates at day " + day +
          (day >= stopday ? " (the stop day)" : "");
    }
    let lastDraw = 0;
    function go(now) {
      if (!going) return;
      stepBoth(Number($("pair-speed").value));
      if (now - lastDraw > 400 || Module._dish_day() >= stopday) {
        lastDraw = now;
        drawPair();
      }
      if (Module._dish_day() >= stopday) setGoing(false);
      else requestAnimationFrame(go);
    }
    function setGoing(on) {
      going = on;
      $("pair-go").textContent = on ? "Pause both" : "Run both";
      $("pair-step").disabled = on;
      if (on) requestAnimationFrame(go);
      else drawPair();
    }
    $("pair-go").addEventListener("click", () => setGoing(!going));
    $("pair-step").addEventListener("click", () => {
      stepBoth(1);
      drawPair();
    });
    $("pair-control-csv").addEventListener("click", () => $("download-csv").click());
    $("pair-control-manifest").addEventListener("click",
                                                () => downloadManifest(Module, window.dishPlate));
    $("pair-treatment-csv").addEventListener("click", () => {
      const p = plate();
      window.dishPlate.download(p.dishPlate.stem() + ".csv", p.dishPlate.csv());
    });
    $("pair-treatment-manifest").addEventListener("click",
                                                  () => downloadManifest(plate().Module,
                                                                         plate().dishPlate));
    // Ready when both plates are: then the pair's controls work.
    const wait = setInterval(() => {
      // A plate that did not start says why (a value out of its range, say), here.
      for (const [name, win] of [["control", window], ["treatment", plate()]]) {
        if (win && win.dishReady !== true && win.dishErrors && win.dishErrors.length) {
          clearInterval(wait);
          $("pair-status").textContent = "the " + name + " did not start: " + win.dishErrors[0];
          return;
        }
      }
      if (!bothReady()) return;
      clearInterval(wait);
      plate().dishFileTag = "-treatment";
      const keys = [...changes.keys()];
      const seedWords = ", seed " + window.dishPlate.seed();
      legend.control = "control (" + described(Module, keys) + seedWords + ")";
      legend.treatment = "treatment (" + described(plate().Module, keys) + seedWords + ")";
      $("control-label").textContent = legend.control;
      $("treatment-label").textContent = legend.treatment;
      for (const id of ["pair-go", "pair-step", "pair-control-csv", "pair-control-manifest",
                        "pair-treatment-csv", "pair-treatment-manifest"])
        $(id).disabled = false;
      $("pair-status").textContent = "both plates at day " + Module._dish_day();
      drawPair().then(() => { window.dishPairReady = true; });
      if (new URLSearchParams(location.search).get("paused") !== "1") setGoing(true);
    }, 100);
  }

  // The form that opens a treatment beside this plate: the same address, the changes after #.
  function setUpPairForm() {
    $("pair-form").addEventListener("submit", (event) => {
      event.preventDefault();
      const text = $("pair-changes").value.trim();
      const changes = new URLSearchParams();
      const refused = [];
      for (const part of text.split(/[\s,;&]+/).filter(Boolean)) {
        const m = /^([a-z-]+)=(-?\d+)$/.exec(part);
        if (!m || !optionOrder.includes(m[1])) refused.push(part);
        else changes.set(m[1], m[2]);
      }
      if (refused.length || ![...changes].length) {
        $("pair-refused").textContent = refused.length ?
            "not a parameter and a whole number: " + refused.join(", ") :
            "name one parameter or more, as mutations=8";
        $("pair-changes").setAttribute("aria-invalid", "true");
        return;
      }
      const q = new URLSearchParams(location.search);
      q.set("seed", window.dishPlate.seed());
      const hash = "#treatment=" + encodeURIComponent(changes.toString());
      if ("?" + q.toString() === location.search) {
        // Only the hash changes, which alone would not load the page again.
        location.hash = hash;
        location.reload();
      } else {
        location.href = "dish.html?" + q.toString() + hash;
      }
    });
  }

  // --- a competition ---------------------------------------------------------------------
  // Two genomes, from the freezer or pasted, as the only founders of a fresh world of the
  // page's parameters: arena 0 of pondmice-lab assay FIRST --against RIVAL --arenas 1 --seed S,
  // run by the program's own arena, its lineages drawn here in two colours.
  const FREEZER = "pondmice-dish-freezer";
  const COMPETITION_COLOURS = {1: CONTROL_COLOUR, 2: TREATMENT_COLOUR};
  function frozenGenomes() {
    try {
      const list = JSON.parse(localStorage.getItem(FREEZER) || "[]");
      if (!Array.isArray(list)) return [];
      return list.filter((e) => e && typeof e.name === "string" && typeof e.hex === "string");
    } catch (e) {
      return [];
    }
  }
  // Text to the program through its heap; its answer as a string.
  function askProgram(name, text) {
    const size = Module.lengthBytesUTF8(text) + 1;
    const at = Module._malloc(size);
    if (!at) return null;
    try {
      Module.stringToUTF8(text, at, size);
      return Module.UTF8ToString(Module["_" + name](at));
    } finally {
      Module._free(at);
    }
  }
  // A file name for a genome's name, for the lab's command.
  const fileOf = (name) => (name.replace(/[^A-Za-z0-9._-]+/g, "-").replace(/^-+|-+$/g, "") ||
                            "genome") + ".hex";

  function setUpCompetition() {
    const pickA = $("competition-a");
    const pickB = $("competition-b");
    const go = $("competition-go");
    const stop = $("competition-stop");
    const refused = $("competition-refused");
    const field = $("competition-field");
    let plot = null;
    let running = null;  // the competition under way: its census by day
    go.disabled = true;
    function fillPicks() {
      const list = frozenGenomes();
      for (const [pick, at] of [[pickA, 0], [pickB, 1]]) {
        const was = pick.value;
        pick.textContent = "";
        const pasted = document.createElement("option");
        pasted.value = "paste";
        pasted.textContent = "the one pasted below";
        pick.appendChild(pasted);
        list.forEach((entry, i) => {
          const option = document.createElement("option");
          option.value = String(i);
          option.textContent = "frozen: " + entry.name;
          pick.appendChild(option);
        });
        const keep = [...pick.options].some((o) => o.value === was);
        pick.value = keep ? was : list.length > at ? String(at) : "paste";
      }
    }
    // The genome a pick names, as {name, hex}, or {error}.
    function chosen(pick, paste, which) {
      if (pick.value !== "paste") {
        const entry = frozenGenomes()[Number(pick.value)];
        if (!entry) return {error: which + ": the freezer has changed; choose again"};
        const read = JSON.parse(askProgram("dish_read_genome", entry.hex));
        return read.error ? {error: which + ": " + read.error} : {name: entry.name, hex: read.hex};
      }
      const text = paste.value;
      if (!text.trim()) return {error: which + ": choose a frozen genome or paste one"};
      if (text.length > Module._dish_paste_limit())
        return {error: which + ": the paste is longer than any genome of any world"};
      const read = JSON.parse(askProgram("dish_read_genome", text));
      return read.error ? {error: which + ": " + read.error}
                        : {name: which === "the first genome" ? "first" : "rival", hex: read.hex};
    }
    function drawField(c) {
      const at = Module._dish_competition_cells();
      const count = Module._dish_competition_cell_count();
      const cells = new Int32Array(Module.HEAPU8.buffer, at, count * 3);
      const g = field.getContext("2d");
      g.fillStyle = "#111";
      g.fillRect(0, 0, field.width, field.height);
      const side = Math.max(c.scale, 2);
      for (let i = 0; i < count; ++i) {
        g.fillStyle = COMPETITION_COLOURS[cells[3 * i + 2]];
        g.fillRect(cells[3 * i] * c.scale, cells[3 * i + 1] * c.scale, side, side);
      }
    }
    function drawChart(c) {
      const data = [c.days, c.shareA, c.shareB];
      if (plot) {
        plot.setData(data);
        return;
      }
      plot = makePlot($("competition-chart"), "each lineage's share of the two", "share",
                      [{label: c.first.name, stroke: CONTROL_COLOUR, width: 2},
                       {label: c.rival.name, stroke: TREATMENT_COLOUR, width: 2}], data);
    }
    function census(c, text) {
      const [day, n, r, extinct] = text.split(",").map(Number);
      c.day = day;
      c.size = n;
      c.reference = r;
      c.extinct = extinct === 1;
      if (c.days.length && c.days[c.days.length - 1] === day) return;
      c.days.push(day);
      c.shareA.push(n + r > 0 ? n / (n + r) : null);
      c.shareB.push(n + r > 0 ? r / (n + r) : null);
    }
    function showResult(c) {
      const f = Module._dish_competition_fitness();
      c.fitness = f;
      const words = c.first.name + " against " + c.rival.name + ": ln((" + c.size + " + 1) / (" +
          c.reference + " + 1)) = " + f.toFixed(4) + " after " + c.day +
          (c.day === 1 ? " day" : " days") +
          (c.done ? (c.extinct && c.day < c.last ? ", when both lineages had died out" : "") :
                    " so far");
      $("competition-result").textContent = words;
      c.words = words;
    }
    function frame() {
      const c = running;
      if (!c || c.done) return;
      const started = performance.now();
      while (performance.now() - started < 12) {
        const text = Module.ccall("dish_competition_days", "string", ["number", "number"],
                                  [1, c.last]);
        if (!text) {
          finish(c);
          return;
        }
        census(c, text);
        if (c.extinct || c.day >= c.last) {
          finish(c);
          return;
        }
      }
      drawField(c);
      if (++c.frames % 8 === 0) drawChart(c);
      showResult(c);
      requestAnimationFrame(frame);
    }
    function finish(c) {
      c.done = true;
      drawField(c);
      drawChart(c);
      showResult(c);
      go.disabled = false;
      stop.disabled = true;
      window.dishCompetition = c;
    }
    $("competition-form").addEventListener("submit", (event) => {
      event.preventDefault();
      if (running && !running.done) return;
      refused.textContent = "";
      const first = chosen(pickA, $("competition-paste-a"), "the first genome");
      const rival = chosen(pickB, $("competition-paste-b"), "its rival");
      const seedText = $("competition-seed").value.trim();
      const daysText = $("competition-days").value.trim();
      const faults = [first.error, rival.error].filter(Boolean);
      if (!/^\d+$/.test(seedText) || Number(seedText) > 4294967295)
        faults.push("seed: give a whole number from 0 to 4294967295");
      if (!/^\d+$/.test(daysText) || Number(daysText) < 1 || Number(daysText) > 1000000)
        faults.push("days: give a whole number from 1 to 1000000");
      if (faults.length) {
        refused.textContent = faults.join("\n");
        return;
      }
      if (first.name === rival.name) {
        first.name += " (blue)";
        rival.name += " (orange)";
      }
      const flat = (hex) => hex.replace(/\s+/g, " ").trim();
      const answer = JSON.parse(askProgram("dish_competition_start",
                                           seedText + "\n" + flat(first.hex) + "\n" +
                                           flat(rival.hex)));
      if (answer.error) {
        refused.textContent = answer.error;
        return;
      }
      const scale = Math.max(1, Math.floor(Math.min(600 / answer.width, 400 / answer.height)));
      field.width = answer.width * scale;
      field.height = answer.height * scale;
      if (plot) plot.destroy();
      plot = null;
      let fileA = fileOf(first.name);
      const fileB = fileOf(rival.name);
      if (fileA === fileB) fileA = "first-" + fileA;
      const c = {first: first, rival: rival, seed: Number(seedText), last: Number(daysText),
                 scale: scale, days: [], shareA: [], shareB: [], frames: 0, done: false,
                 day: 0, size: 1, reference: 1, extinct: false};
      c.command = "pondmice-lab assay " + fileA + " --against " + fileB +
          " --fitness competition --arenas 1 --seed " + seedText + " --days " + daysText +
          (answer.options ? " " + answer.options : "");
      $("competition-command").textContent = "the same number from the lab:\n" + c.command +
          "\n\n" + fileA + " holds:\n" + first.hex.trim() + "\n" + fileB + " holds:\n" +
          rival.hex.trim();
      running = c;
      window.dishCompetition = null;
      census(c, Module.ccall("dish_competition_days", "string", ["number", "number"],
                             [0, c.last]));
      go.disabled = true;
      stop.disabled = false;
      drawField(c);
      requestAnimationFrame(frame);
    });
    stop.addEventListener("click", () => {
      if (running && !running.done) finish(running);
    });
    $("competition").addEventListener("toggle", fillPicks);
    pickA.addEventListener("focus", fillPicks);
    pickB.addEventListener("focus", fillPicks);
    window.addEventListener("storage", fillPicks);
    fillPicks();
    // The program must be running before it can read genomes.
    const ready = () => {
      if (window.dishReady !== true) {
        setTimeout(ready, 100);
        return;
      }
      if (!$("competition-seed").value) $("competition-seed").value = window.dishPlate.seed();
      go.disabled = false;
    };
    ready();
  }

  window.dishLessons = {tQuantile: tQuantile, parseCsv: parseCsv, group: group,
                        mergedCsv: mergedCsv, summarise: summarise, addClassFiles: addClassFiles,
                        readRuns: readRuns};

  if (location.hash === "#plate") {
    // The second plate of a pair: its field alone, driven by the first.
    document.body.classList.add("plate");
    return;
  }
  $("download-manifest").addEventListener("click",
                                          () => downloadManifest(Module, window.dishPlate));
  setUpClass();
  setUpPairForm();
  setUpCompetition();
  const changes = treatmentOf(location.hash);
  if (changes) setUpPair(changes);
})();
