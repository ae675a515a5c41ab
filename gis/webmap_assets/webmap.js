/* The web map's page: colours the cells of one output (one month of a monthly one) from the
   values themselves, on the colour steps of the PNG maps' scales, and reads the value under
   the pointer from the same array. Every data file is a script that hands its content to
   WEBMAP, so the page works from disk (file://) with no server and no network. */
"use strict";

var WEBMAP = (function () {
  var manifest = null, borders = null;
  var received = {};        // key -> base64 text, until decoded
  var bands = new Map();    // key -> typed array, the few most recently drawn
  var blocks = new Map();   // key -> Float64Array of a block's cells, for the popup
  var loading = new Map();  // key -> the promise of a file being loaded
  var MAX_CACHED = 8, MAX_BLOCKS = 16;
  var state = { layer: null, month: 0, drawn: null, classes: null, lastPoint: null, popupCell: null };
  var map, overlay, cellsCanvas, info, legend, layersControl, slider, monthLabel, bordersLayer, popup;
  var started = performance.now();

  function receive(key, text) { received[key] = text; }
  function setManifest(m) { manifest = m; }
  function setBorders(b) { borders = b; }

  function loadScript(src) {
    return new Promise(function (resolve, reject) {
      var script = document.createElement("script");
      script.src = src;
      script.onload = function () { script.remove(); resolve(); };
      script.onerror = function () { reject(new Error("cannot load " + src)); };
      document.head.appendChild(script);
    });
  }

  // base64 of gzip bytes -> typed array, decompressed by the browser itself
  function decode(text, Type) {
    return fetch("data:application/octet-stream;base64," + text)
      .then(function (r) { return new Response(r.body.pipeThrough(new DecompressionStream("gzip"))).arrayBuffer(); })
      .then(function (buffer) { return new Type(buffer); });
  }

  // a data file's array, from a cache of the most recently used `limit`
  function cached(cache, limit, key, Type) {
    if (cache.has(key)) {
      var hit = cache.get(key);
      cache.delete(key);
      cache.set(key, hit);
      return Promise.resolve(hit);
    }
    if (loading.has(key)) return loading.get(key);  // one load of a file at a time
    var ready = received[key] ? Promise.resolve() : loadScript("data/" + key + ".js");
    var promise = ready.then(function () {
      var text = received[key];
      delete received[key];
      return decode(text, Type);
    }).then(function (values) {
      cache.set(key, values);
      while (cache.size > limit) cache.delete(cache.keys().next().value);
      return values;
    }).finally(function () { loading.delete(key); });
    loading.set(key, promise);
    return promise;
  }

  function band(key, Type) { return cached(bands, MAX_CACHED, key, Type); }

  // --- colours: the steps webmap.py found on the PNG maps' own colour map and norm --------
  function rgb(hex) { return [parseInt(hex.substr(1, 2), 16), parseInt(hex.substr(3, 2), 16), parseInt(hex.substr(5, 2), 16)]; }

  // The index of v's colour: the number of steps at or below v, by a binary search of fixed
  // depth (steps ascending, padded with +Infinity to 2^depth - 1 entries).
  function paddedSteps(steps) {
    var size = 1;
    while (size - 1 < steps.length) size *= 2;
    var padded = new Float64Array(size - 1).fill(Infinity);
    padded.set(steps);
    return padded;
  }

  function colourIndex(padded, v) {
    var i = 0;
    for (var half = (padded.length + 1) >> 1; half > 0; half >>= 1) {
      if (padded[i + half - 1] <= v) i += half;
    }
    return i;
  }

  function colourOf(layer, v) {
    var scale = layer.scale;
    if (v !== v) return null;
    if (v === 0 && scale.zero_apart) return manifest.colours.zero;
    return scale.lut[colourIndex(paddedSteps(scale.steps), v)];
  }

  function classOf(code) {
    var found = null;
    (manifest.classes || []).forEach(function (c) { if (c.code === code) found = c; });
    return found;
  }

  // --- drawing ---------------------------------------------------------------------------------
  // The map is in plain longitude/latitude (there are no tiles to match), so the canvas has
  // a pixel per cell, rows and columns as the grid's: each cell lies at its own latitude.
  // values, classes: rows x columns, row 0 the northernmost; pixels: one RGBA word per cell.
  function paint(layer, values, classes) {
    var g = manifest.grid, scale = layer.scale, colours = manifest.colours;
    var steps = paddedSteps(scale.steps), zeroApart = scale.zero_apart;
    // one RGBA word per colour: the scale's, then zero, missing, and each class's own
    var n = scale.lut.length, ZERO = n, MISSING = n + 1, CLASS = n + 2, BACKGROUND = n + 258;
    var bytes = new Uint8Array(4 * (n + 259)), palette = new Uint32Array(bytes.buffer);
    var put = function (at, hex) { bytes.set(rgb(hex).concat([255]), 4 * at); };
    scale.lut.forEach(function (hex, i) { put(i, hex); });
    put(ZERO, colours.zero);
    put(MISSING, colours.missing);
    // per class code: 1 drawn in its own colour, 2 the background where it has no value
    var kinds = new Uint8Array(257), noClass = 256;
    if (manifest.classes) {
      kinds[manifest.classes[0].code] = 2;
      manifest.classes.forEach(function (c) { if (c.colour) { kinds[c.code] = 1; put(CLASS + c.code, c.colour); } });
    }
    var canvas = cellCanvas(), context = canvas.getContext("2d");
    var image = context.createImageData(g.columns, g.rows);
    var pixels = new Uint32Array(image.data.buffer), cells = g.columns * g.rows;
    for (var cell = 0; cell < cells; cell++) {
      var v = values[cell], kind = classes ? classes[cell] : noClass, how = kinds[kind];
      // a class drawn apart where its cell holds no value but 0, as on the PNG maps
      if (how === 1 && !(Math.abs(v) > 0)) pixels[cell] = palette[CLASS + kind];
      else if (v !== v) pixels[cell] = palette[how === 2 ? BACKGROUND : MISSING];
      else if (v === 0 && zeroApart) pixels[cell] = palette[ZERO];
      else pixels[cell] = palette[colourIndex(steps, v)];
    }
    context.putImageData(image, 0, 0);
  }

  // The canvas itself is the map's image of the cells: no image file is encoded and decoded
  // between the pixels and the screen.
  var CanvasOverlay = L.ImageOverlay.extend({
    _initImage: function () {
      var canvas = this._image = this._url;
      L.DomUtil.addClass(canvas, "leaflet-image-layer");
      if (this._zoomAnimated) L.DomUtil.addClass(canvas, "leaflet-zoom-animated");
      if (this.options.className) L.DomUtil.addClass(canvas, this.options.className);
      canvas.onselectstart = L.Util.falseFn;
      canvas.onmousemove = L.Util.falseFn;
    }
  });

  function cellCanvas() {
    if (!overlay) {
      var g = manifest.grid;
      cellsCanvas = document.createElement("canvas");
      cellsCanvas.width = g.columns;
      cellsCanvas.height = g.rows;
      overlay = new CanvasOverlay(cellsCanvas, [[g.south, g.west], [g.north, g.east]],
                                  { className: "webmap-cells", interactive: false }).addTo(map);
    }
    return cellsCanvas;
  }

  function redraw() {
    var layer = state.layer, month = layer.monthly ? state.month : 0;
    var key = layer.id + "_" + month;
    var wanted = key;
    state.pending = wanted;
    return band(key, Float64Array).then(function (values) {
      if (state.pending !== wanted) return;
      paint(layer, values, state.classes);
      state.values = values;
      state.drawn = key;
      document.getElementById("map").setAttribute("data-drawn", key);
      showValue(state.lastPoint);
      showPopup();
    });
  }

  // --- the value under the pointer -------------------------------------------------------------
  function cellAt(latlng) {
    var g = manifest.grid;
    var column = Math.floor((latlng.lng - g.west) / g.dx), row = Math.floor((g.north - latlng.lat) / g.dy);
    if (column < 0 || row < 0 || column >= g.columns || row >= g.rows) return null;
    return { row: row, column: column, index: row * g.columns + column };
  }

  function degrees(v, pos, neg) { return Math.abs(v).toFixed(3) + "°" + (v >= 0 ? pos : neg); }

  function where(cell) {
    var g = manifest.grid;
    var lon = g.west + (cell.column + 0.5) * g.dx, lat = g.north - (cell.row + 0.5) * g.dy;
    return "cell at " + degrees(lon, "E", "W") + ", " + degrees(lat, "N", "S");
  }

  function valueText(layer, v, kind) {
    if (layer.names) return layer.names[String(v !== v ? kind : v)] || "no class";
    if (v !== v) {
      var c = kind === undefined ? null : classOf(kind);
      return c ? "no value (" + c.name + ")" : "no value";
    }
    var text = v.toFixed(layer.decimals) + (layer.units === "1" ? "" : " " + layer.units);
    if (v === 0 && layer.scale.zero_label) text += " (" + layer.scale.zero_label.replace(/^0( days)? /, "").replace(/[()]/g, "") + ")";
    return text;
  }

  // point: the pointer's place in the map's container, so that the box follows the map when
  // it moves under a still pointer
  function showValue(point) {
    var box = document.getElementById("webmap-value");
    if (!box) return;
    state.lastPoint = point;
    var cell = point && state.values ? cellAt(map.containerPointToLatLng(point)) : null;
    if (!cell) {
      box.textContent = "Point at a cell to read its value; click it for all its values.";
      box.setAttribute("data-value", "");
      return;
    }
    var layer = state.layer, v = state.values[cell.index];
    var kind = state.classes ? state.classes[cell.index] : undefined;
    box.textContent = where(cell) + (layer.monthly ? ", " + manifest.months[state.month] : "") +
      "\n" + layer.short + ": " + valueText(layer, v, kind);
    box.setAttribute("data-value", v !== v ? "nan" : v.toFixed(layer.decimals));
    box.setAttribute("data-cell", cell.row + " " + cell.column);
  }

  // --- the popup: every value of a clicked cell -----------------------------------------------
  function blockOf(cell) {
    var g = manifest.grid, side = manifest.block_side;
    var top = Math.floor(cell.row / side) * side, left = Math.floor(cell.column / side) * side;
    var height = Math.min(side, g.rows - top), width = Math.min(side, g.columns - left);
    return { key: "cells_" + (top / side) + "_" + (left / side), size: height * width,
             at: (cell.row - top) * width + (cell.column - left) };
  }

  // the 12 months of a cell as a small line chart; a gap where a month has no value
  function curve(layer, values) {
    var w = 180, h = 46, pad = 3, finite = values.filter(function (v) { return v === v; });
    var top = Math.max.apply(null, finite.concat([layer.scale.one !== null ? 2 : 0]));
    if (!(top > 0)) top = 1;
    var x = function (m) { return pad + m * (w - 2 * pad) / 11; };
    var y = function (v) { return h - pad - v * (h - 2 * pad) / top; };
    var lines = [], run = [];
    values.forEach(function (v, m) {
      if (v === v) run.push(x(m).toFixed(1) + "," + y(v).toFixed(1));
      if ((v !== v || m === 11) && run.length) { lines.push(run.join(" ")); run = []; }
    });
    var svg = '<svg class="webmap-curve" width="' + w + '" height="' + h + '" viewBox="0 0 ' + w + " " + h +
      '" data-values="' + values.map(function (v) { return v === v ? v.toFixed(layer.decimals) : "nan"; }).join(" ") + '">' +
      '<rect x="0" y="0" width="' + w + '" height="' + h + '" fill="#f6f6f6"/>';
    if (layer.scale.one !== null) svg += '<line x1="0" x2="' + w + '" y1="' + y(1).toFixed(1) + '" y2="' + y(1).toFixed(1) + '" stroke="#999" stroke-dasharray="3,2"/>';
    lines.forEach(function (points) {
      svg += '<polyline fill="none" stroke="#b2182b" stroke-width="1.5" points="' + points + '"/>';
    });
    var now = values[state.month];
    if (now === now) svg += '<circle cx="' + x(state.month).toFixed(1) + '" cy="' + y(now).toFixed(1) + '" r="2.5" fill="#000"/>';
    return svg + "</svg>" + '<div class="webmap-curve-axis"><span>Jan</span><span>' +
      (layer.scale.one !== null ? "dashed: 1; " : "") + "top " + (+top.toPrecision(4)) + "</span><span>Dec</span></div>";
  }

  function escapeHtml(text) {
    return String(text).replace(/[&<>"]/g, function (c) { return { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" }[c]; });
  }

  function popupHtml(cell, values) {
    var b = blockOf(cell), offset = 0;
    var kind = state.classes ? state.classes[cell.index] : undefined, c = kind === undefined ? null : classOf(kind);
    var html = '<div class="webmap-popup" data-cell="' + cell.row + " " + cell.column + '"><b>' + where(cell) + "</b>";
    if (c) html += '<div data-class="' + c.code + '">Class: ' + escapeHtml(c.name) + "</div>";
    html += "<table>";
    manifest.layers.forEach(function (layer) {
      var series = [];
      for (var k = 0; k < layer.bands; k++) series.push(values[offset + k * b.size + b.at]);
      offset += layer.bands * b.size;
      if (layer.categorical) return;  // the class, said above
      var shown = layer.monthly ? series[state.month] : series[0];
      html += '<tr data-layer="' + layer.id + '" data-value="' + (shown === shown ? shown.toFixed(layer.decimals) : "nan") +
        '"><th>' + escapeHtml(layer.short) + (layer.monthly ? ", " + manifest.months[state.month] : "") +
        "</th><td>" + escapeHtml(valueText(layer, shown, kind)) + "</td></tr>";
      if (layer.monthly) html += '<tr class="webmap-curve-row"><td colspan="2">' + curve(layer, series) + "</td></tr>";
    });
    (manifest.extras || []).forEach(function (extra) {
      var v = values[offset + b.at], text = v === v ? v.toFixed(extra.decimals) : "nan";
      offset += b.size;
      html += '<tr data-layer="' + extra.id + '" data-value="' + text + '"><th>' + escapeHtml(extra.short) +
        "</th><td>" + (v === v ? text : "no value") + "</td></tr>";
    });
    return html + "</table></div>";
  }

  function openPopup(latlng) {
    var cell = cellAt(latlng);
    if (!cell) return;
    state.popupCell = cell;
    showPopup();
  }

  function showPopup() {
    var cell = state.popupCell;
    if (!cell || !popup) return;
    var g = manifest.grid, b = blockOf(cell);
    cached(blocks, MAX_BLOCKS, b.key, Float64Array).then(function (values) {
      if (state.popupCell !== cell) return;
      var centre = [g.north - (cell.row + 0.5) * g.dy, g.west + (cell.column + 0.5) * g.dx];
      popup.setLatLng(centre).setContent(popupHtml(cell, values));
      if (!map.hasLayer(popup)) popup.openOn(map);
      document.getElementById("map").setAttribute("data-popup", cell.row + " " + cell.column + " " + state.month);
    }).catch(function (error) { console.error("web map: " + error.message); });
  }

  // --- controls -------------------------------------------------------------------------------
  // A panel is a header that stays and a body that its button folds away, so that no panel
  // need cover cells for long.
  function panel(position, name, build) {
    var Control = L.Control.extend({
      onAdd: function () {
        var div = L.DomUtil.create("div", "webmap-panel");
        div.id = "webmap-" + name + "-panel";
        L.DomEvent.disableClickPropagation(div);
        L.DomEvent.disableScrollPropagation(div);
        build(div);
        foldable(div);
        return div;
      }
    });
    return new Control({ position: position }).addTo(map);
  }

  function foldable(div) {
    var button = div.querySelector(".webmap-toggle");
    button.addEventListener("click", function () { fold(div, !div.classList.contains("webmap-folded")); });
  }

  function fold(div, folded) {
    div.classList.toggle("webmap-folded", folded);
    var button = div.querySelector(".webmap-toggle");
    button.textContent = folded ? "+" : "−";
    button.setAttribute("aria-expanded", folded ? "false" : "true");
    button.title = folded ? "show" : "hide";
  }

  var TOGGLE = '<button type="button" class="webmap-toggle" aria-expanded="true" title="hide">−</button>';

  function buildInfo(div) {
    var g = manifest.grid;
    div.innerHTML = '<div class="webmap-head">' + TOGGLE + '<h1 id="webmap-title"></h1></div>' +
      '<div id="webmap-month-row"><input type="range" id="webmap-month" min="1" max="12" step="1" value="1"> ' +
      '<span id="webmap-month-label"></span></div>' +
      '<div class="webmap-body"><div class="webmap-sub" id="webmap-sub"></div><div id="webmap-value"></div>' +
      '<div class="webmap-sub" id="webmap-grid"></div><div id="webmap-records"></div></div>';
    div.querySelector("#webmap-grid").textContent = g.factor === 1
      ? g.columns + " x " + g.rows + " cells, each drawn at its own place; values exact at every zoom"
      : g.full_columns + " x " + g.full_rows + " cells thinned to " + g.columns + " x " + g.rows +
        ": one cell of each " + g.factor + " x " + g.factor + " block is drawn, and its value shown";
    div.querySelector("#webmap-records").innerHTML = recordsHtml(manifest.records || []);
  }

  function recordsHtml(records) {
    if (!records.length) return "";
    var html = '<details id="webmap-run"><summary>Run record' + (records.length > 1 ? "s" : "") + "</summary>";
    records.forEach(function (record) {
      html += '<table class="webmap-record" data-file="' + escapeHtml(record.file) + '"><caption>' + escapeHtml(record.file) + "</caption>";
      Object.keys(record).forEach(function (k) {
        var v = record[k];
        if (k !== "file") html += "<tr><th>" + escapeHtml(k) + "</th><td>" + escapeHtml(typeof v === "object" ? JSON.stringify(v) : v) + "</td></tr>";
      });
      html += "</table>";
    });
    return html + "</details>";
  }

  function buildLegend(div) {
    div.className += " webmap-legend";
    div.innerHTML = '<div class="webmap-head">' + TOGGLE + "<b>Legend</b></div>" +
      '<div class="webmap-body"><div class="webmap-bar-label" id="webmap-bar-label"></div><canvas id="webmap-bar" width="256" height="14"></canvas>' +
      '<div class="webmap-ticks" id="webmap-ticks"></div><div class="webmap-keys" id="webmap-keys"></div></div>';
  }

  function tickText(t) { return Math.abs(t) >= 1e5 || (t !== 0 && Math.abs(t) < 1e-3) ? t.toExponential(0) : String(+t.toPrecision(6)); }

  function swatch(colour, text) {
    return '<div><span class="webmap-swatch" style="background:' + colour + '"></span>' + escapeHtml(text) + "</div>";
  }

  function showLegend() {
    var layer = state.layer, scale = layer.scale, colours = manifest.colours;
    ["webmap-bar-label", "webmap-bar", "webmap-ticks"].forEach(function (id) {
      document.getElementById(id).style.display = layer.categorical ? "none" : "";
    });
    if (layer.categorical) {
      document.getElementById("webmap-keys").innerHTML = manifest.classes.map(function (c, place) {
        return c.cells ? swatch(place === 0 ? colours.background : scale.lut[c.code], c.name + ": " + c.cells + (c.cells === 1 ? " cell" : " cells")) : "";
      }).join("");
      return;
    }
    document.getElementById("webmap-bar-label").textContent = layer.bar;
    var bar = document.getElementById("webmap-bar").getContext("2d");
    scale.lut.forEach(function (c, i) { bar.fillStyle = c; bar.fillRect(i, 0, 1, 14); });
    if (scale.one !== null) { bar.fillStyle = "#000000"; bar.fillRect(Math.round(scale.one * 256) - 1, 0, 2, 14); }
    var ticks = document.getElementById("webmap-ticks");
    ticks.innerHTML = "";
    scale.ticks.forEach(function (t) {
      var span = document.createElement("span");
      span.style.left = (t[1] * 256) + "px";
      span.textContent = tickText(t[0]);
      ticks.appendChild(span);
    });
    var arrows = { min: "values below the scale take its first colour", max: "values above the scale take its last colour",
                   both: "values outside the scale take its end colours", neither: "" }[scale.extend];
    var keys = "";
    if (arrows) keys += "<div>" + arrows + "</div>";
    if (scale.zero_apart && layer.has_zero) keys += swatch(colours.zero, scale.zero_label);
    if (manifest.classes) {
      manifest.classes.forEach(function (c, place) {
        if (!c.cells) return;
        if (place === 0) keys += swatch(colours.background, c.name);
        else if (c.colour) keys += swatch(c.colour, c.name);
      });
    } else if (layer.has_nan) keys += swatch(colours.missing, "no data");
    document.getElementById("webmap-keys").innerHTML = keys;
  }

  function showLayer(layer) {
    state.layer = layer;
    document.getElementById("webmap-title").textContent = layer.title;
    document.getElementById("webmap-sub").textContent = manifest.title;
    document.getElementById("webmap-month-row").style.display = layer.monthly ? "" : "none";
    showLegend();
    return redraw();
  }

  function setMonth(month) {
    state.month = month;
    slider.value = String(month + 1);
    monthLabel.textContent = manifest.months[month];
    return redraw();
  }

  // The first view: the whole grid beside the panels (left and right of it) or between them
  // (below and above), whichever lets it be larger; where either would shrink it to less than
  // half, the panels fold first.
  function fitBesidePanels() {
    var g = manifest.grid, bounds = L.latLngBounds([[g.south, g.west], [g.north, g.east]]);
    var edge = map.getContainer().getBoundingClientRect();
    var rect = function (c) { return c.getContainer().getBoundingClientRect(); };
    var ways = function () {
      var layers = rect(layersControl), top = rect(info), bottom = rect(legend), margin = 10;
      var beside = { paddingTopLeft: [layers.right - edge.left + margin, margin],
                     paddingBottomRight: [edge.right - Math.min(top.left, bottom.left) + margin, margin] };
      var between = { paddingTopLeft: [margin, Math.max(layers.bottom, top.bottom) - edge.top + margin],
                      paddingBottomRight: [margin, edge.bottom - bottom.top + margin] };
      var zoom = function (way) {
        return map.getBoundsZoom(bounds, false, L.point(way.paddingTopLeft).add(way.paddingBottomRight));
      };
      return zoom(beside) >= zoom(between) ? { way: beside, zoom: zoom(beside) } : { way: between, zoom: zoom(between) };
    };
    var best = ways();
    if (best.zoom < map.getBoundsZoom(bounds, false, L.point(20, 20)) - 1) {
      [legend, info, layersControl].forEach(function (c) { fold(c.getContainer(), true); });
      best = ways();
    }
    map.fitBounds(bounds, L.extend({ animate: false }, best.way));
  }

  function start() {
    if (!manifest) throw new Error("data/manifest.js did not load");
    var g = manifest.grid;
    map = L.map("map", { crs: L.CRS.EPSG4326, zoomSnap: 0.25, attributionControl: true });
    map.attributionControl.setPrefix("Leaflet");
    map.fitBounds([[g.south, g.west], [g.north, g.east]], { animate: false });
    info = panel("topright", "info", buildInfo);
    legend = panel("bottomright", "legend", buildLegend);
    slider = document.getElementById("webmap-month");
    monthLabel = document.getElementById("webmap-month-label");
    monthLabel.textContent = manifest.months[0];
    slider.addEventListener("input", function () { setMonth(parseInt(slider.value, 10) - 1); });

    var bases = {}, first = null;
    manifest.layers.forEach(function (layer) {
      var group = L.layerGroup();
      group.webmapLayer = layer;
      bases[layer.short] = group;
      if (!first) first = group;
    });
    var overlays = {};
    if (borders) {
      map.createPane("borders").style.zIndex = 450;
      bordersLayer = L.layerGroup([
        L.geoJSON(borders.countries, { pane: "borders", interactive: false, style: { color: manifest.colours.border, weight: 0.8, opacity: 0.9 }, className: "webmap-border" }),
        L.geoJSON(borders.land, { pane: "borders", interactive: false, style: { color: manifest.colours.coast, weight: 1.1, opacity: 0.9 }, className: "webmap-coast" })
      ]).addTo(map);
      overlays["Borders and coastlines"] = bordersLayer;
    }
    if (manifest.credit) map.attributionControl.addAttribution(manifest.credit);
    layersControl = L.control.layers(bases, overlays, { collapsed: false, position: "topleft" }).addTo(map);
    var switcher = layersControl.getContainer();
    switcher.id = "webmap-layers-panel";
    switcher.insertAdjacentHTML("afterbegin", '<div class="webmap-head">' + TOGGLE + "<b>Layers</b></div>");
    foldable(switcher);
    popup = L.popup({ maxWidth: 260, className: "webmap-popup-box" });
    map.on("baselayerchange", function (e) { showLayer(e.layer.webmapLayer); });
    map.on("mousemove", function (e) { showValue(e.containerPoint); });
    map.on("mouseout", function () { showValue(null); });
    map.on("move zoom", function () { if (state.lastPoint) showValue(state.lastPoint); });
    map.on("click", function (e) { openPopup(e.latlng); });
    map.on("popupclose", function () { state.popupCell = null; document.getElementById("map").removeAttribute("data-popup"); });

    var classesReady = manifest.classes
      ? band("cell_classes", Uint8Array).then(function (c) { state.classes = c; })
      : Promise.resolve();
    classesReady.then(function () {
      first.addTo(map);  // fires baselayerchange only on a user's switch
      var drawn = showLayer(first.webmapLayer);
      fitBesidePanels();
      return drawn;
    }).then(function () {
      window.webmapLoadMs = performance.now() - started;
      window.webmapReady = true;
    }).catch(function (error) { console.error("web map: " + error.message); });
  }

  return { receive: receive, setManifest: setManifest, setBorders: setBorders, start: start,
           state: state, setMonth: setMonth, colourOf: function (id, v) {
             var found = null;
             manifest.layers.forEach(function (l) { if (l.id === id) found = l; });
             return colourOf(found, v);
           }, map: function () { return map; } };
})();
