/* The web map's page: colours the cells of one output (one month of a monthly one) from the
   values themselves, on the palettes of the PNG maps, and reads the value under the pointer
   from the same array. Every data file is a script that hands its content to WEBMAP, so the
   page works from disk (file://) with no server and no network. */
"use strict";

var WEBMAP = (function () {
  var manifest = null, borders = null;
  var received = {};        // key -> base64 text, until decoded
  var bands = new Map();    // key -> typed array, the few most recently drawn
  var MAX_CACHED = 8;
  var state = { layer: null, month: 0, drawn: null, classes: null };
  var map, overlay, info, slider, monthLabel, legend, bordersLayer;
  var started = performance.now();

  function receive(key, text) { received[key] = text; }
  function setManifest(m) { manifest = m; }
  function setBorders(b) { borders = b; }

  function loadScript(src) {
    return new Promise(function (resolve, reject) {
      var script = document.createElement("script");
      script.src = src;
      script.onload = function () { resolve(); };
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

  function band(key, Type) {
    if (bands.has(key)) {
      var hit = bands.get(key);
      bands.delete(key);
      bands.set(key, hit);
      return Promise.resolve(hit);
    }
    var ready = received[key] ? Promise.resolve() : loadScript("data/" + key + ".js");
    return ready.then(function () {
      var text = received[key];
      delete received[key];
      return decode(text, Type);
    }).then(function (values) {
      bands.set(key, values);
      while (bands.size > MAX_CACHED) bands.delete(bands.keys().next().value);
      return values;
    });
  }

  // --- colours: the same normalisation as the PNG maps' ---------------------------------
  function position(scale, v) {
    var t;
    if (scale.kind === "log") t = (Math.log(v) - Math.log(scale.vmin)) / (Math.log(scale.vmax) - Math.log(scale.vmin));
    else if (scale.kind === "twoslope") t = v < scale.vcenter ? 0.5 * (v - scale.vmin) / (scale.vcenter - scale.vmin)
                                                              : 0.5 + 0.5 * (v - scale.vcenter) / (scale.vmax - scale.vcenter);
    else t = (v - scale.vmin) / (scale.vmax - scale.vmin);
    return Math.min(1, Math.max(0, t));
  }

  function rgb(hex) { return [parseInt(hex.substr(1, 2), 16), parseInt(hex.substr(3, 2), 16), parseInt(hex.substr(5, 2), 16)]; }

  // --- drawing ---------------------------------------------------------------------------------
  // The canvas has a pixel per cell across and per cell down, its rows placed in the map's
  // Mercator projection: each canvas row takes the cell at its centre's latitude.
  function mercator(lat) { return Math.log(Math.tan(Math.PI / 4 + lat * Math.PI / 360)); }
  function latitude(y) { return Math.atan(Math.sinh(y)) * 180 / Math.PI; }

  function paint(layer, values, classes) {
    var g = manifest.grid, scale = layer.scale, colours = manifest.colours;
    var lut = scale.lut.map(rgb), zero = rgb(colours.zero), missing = rgb(colours.missing);
    var canvas = document.createElement("canvas");
    canvas.width = g.columns;
    canvas.height = g.rows;
    var context = canvas.getContext("2d");
    var image = context.createImageData(g.columns, g.rows);
    var pixels = image.data;
    var top = mercator(g.north), bottom = mercator(g.south);
    for (var y = 0; y < g.rows; y++) {
      var lat = latitude(top - (y + 0.5) * (top - bottom) / g.rows);
      var row = Math.min(g.rows - 1, Math.max(0, Math.floor((g.north - lat) / g.dy)));
      for (var x = 0; x < g.columns; x++) {
        var cell = row * g.columns + x, v = values[cell], out = 4 * (y * g.columns + x), c;
        if (v !== v) {  // NaN: background when the cell has no climate data, else missing
          if (classes && classes[cell] === 0) { pixels[out + 3] = 0; continue; }
          c = missing;
        } else if (v === 0 && scale.zero_apart) c = zero;
        else c = lut[Math.min(255, Math.floor(position(scale, v) * 256))];
        pixels[out] = c[0]; pixels[out + 1] = c[1]; pixels[out + 2] = c[2]; pixels[out + 3] = 255;
      }
    }
    context.putImageData(image, 0, 0);
    return new Promise(function (resolve) {
      canvas.toBlob(function (blob) { resolve(URL.createObjectURL(blob)); }, "image/png");
    });
  }

  function redraw() {
    var layer = state.layer, month = layer.monthly ? state.month : 0;
    var key = layer.id + "_" + month;
    var wanted = key;
    state.pending = wanted;
    return band(key, Float64Array).then(function (values) {
      if (state.pending !== wanted) return;
      return paint(layer, values, state.classes).then(function (url) {
        if (state.pending !== wanted) { URL.revokeObjectURL(url); return; }
        var old = overlay ? overlay._url : null;
        if (overlay) overlay.setUrl(url);
        else {
          var g = manifest.grid;
          overlay = L.imageOverlay(url, [[g.south, g.west], [g.north, g.east]],
                                   { className: "webmap-cells", interactive: false }).addTo(map);
        }
        if (old) URL.revokeObjectURL(old);
        state.values = values;
        state.drawn = key;
        document.getElementById("map").setAttribute("data-drawn", key);
        showValue(state.lastPointer);
      });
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

  function showValue(latlng) {
    var box = document.getElementById("webmap-value");
    if (!box) return;
    state.lastPointer = latlng;
    var cell = latlng && state.values ? cellAt(latlng) : null;
    if (!cell) { box.textContent = "Point at a cell to read its value."; return; }
    var g = manifest.grid, layer = state.layer;
    var lon = g.west + (cell.column + 0.5) * g.dx, lat = g.north - (cell.row + 0.5) * g.dy;
    var where = "cell at " + degrees(lon, "E", "W") + ", " + degrees(lat, "N", "S");
    var v = state.values[cell.index], text;
    if (v !== v) {
      var kind = state.classes ? state.classes[cell.index] : 1;
      text = kind === 0 ? "no climate data (sea, outside the area)"
           : kind === 1 ? "no value: a covariate or the population is missing" : "no value";
    } else {
      text = v.toFixed(layer.decimals) + (layer.units === "1" ? "" : " " + layer.units);
      if (v === 0 && layer.scale.zero_label) text += " (" + layer.scale.zero_label.replace(/^0( days)? /, "").replace(/[()]/g, "") + ")";
    }
    box.textContent = where + (layer.monthly ? ", " + manifest.months[state.month] : "") + "\n" + layer.short + ": " + text;
    box.setAttribute("data-value", v !== v ? "nan" : v.toFixed(layer.decimals));
  }

  // --- controls -------------------------------------------------------------------------------
  function panel(position, build) {
    var Control = L.Control.extend({
      onAdd: function () {
        var div = L.DomUtil.create("div", "webmap-panel");
        L.DomEvent.disableClickPropagation(div);
        L.DomEvent.disableScrollPropagation(div);
        build(div);
        return div;
      }
    });
    return new Control({ position: position }).addTo(map);
  }

  function buildInfo(div) {
    var g = manifest.grid;
    div.innerHTML = '<h1 id="webmap-title"></h1><div class="webmap-sub" id="webmap-sub"></div>' +
      '<div id="webmap-value"></div>' +
      '<div id="webmap-month-row"><input type="range" id="webmap-month" min="1" max="12" step="1" value="1"> ' +
      '<span id="webmap-month-label"></span></div>' +
      '<div class="webmap-sub" id="webmap-grid"></div>';
    div.querySelector("#webmap-grid").textContent = g.factor === 1
      ? g.columns + " x " + g.rows + " cells, every cell drawn; values exact at every zoom"
      : g.full_columns + " x " + g.full_rows + " cells thinned to " + g.columns + " x " + g.rows +
        ": one cell of each " + g.factor + " x " + g.factor + " block is drawn, and its value shown";
  }

  function buildLegend(div) {
    div.className += " webmap-legend";
    div.innerHTML = '<div class="webmap-bar-label" id="webmap-bar-label"></div><canvas id="webmap-bar" width="256" height="14"></canvas>' +
      '<div class="webmap-ticks" id="webmap-ticks"></div><div class="webmap-keys" id="webmap-keys"></div>';
  }

  function tickText(t) { return Math.abs(t) >= 1e5 || (t !== 0 && Math.abs(t) < 1e-3) ? t.toExponential(0) : String(+t.toPrecision(6)); }

  function swatch(colour, text, border) {
    return '<div><span class="webmap-swatch" style="background:' + colour + (border ? "" : "") + '"></span>' + text + "</div>";
  }

  function showLegend() {
    var layer = state.layer, scale = layer.scale, colours = manifest.colours;
    document.getElementById("webmap-bar-label").textContent = layer.bar;
    var bar = document.getElementById("webmap-bar").getContext("2d");
    scale.lut.forEach(function (c, i) { bar.fillStyle = c; bar.fillRect(i, 0, 1, 14); });
    if (scale.mark_one) { bar.fillStyle = "#000000"; bar.fillRect(Math.round(position(scale, 1) * 256) - 1, 0, 2, 14); }
    var ticks = document.getElementById("webmap-ticks");
    ticks.innerHTML = "";
    scale.ticks.forEach(function (t) {
      var span = document.createElement("span");
      span.style.left = (position(scale, t) * 256) + "px";
      span.textContent = tickText(t);
      ticks.appendChild(span);
    });
    var arrows = { min: "values below the scale take its first colour", max: "values above the scale take its last colour",
                   both: "values outside the scale take its end colours", neither: "" }[scale.extend];
    var keys = "";
    if (arrows) keys += "<div>" + arrows + "</div>";
    if (scale.zero_apart && layer.has_zero) keys += swatch(colours.zero, scale.zero_label);
    if (layer.has_nan) keys += swatch(colours.missing, manifest.classes ? "land, covariate or population missing" : "no data");
    if (manifest.classes) keys += swatch(colours.background, "no climate data (sea, outside the area)");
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

  function start() {
    if (!manifest) throw new Error("data/manifest.js did not load");
    var g = manifest.grid;
    map = L.map("map", { zoomSnap: 0.25, attributionControl: true });
    map.attributionControl.setPrefix("Leaflet");
    map.fitBounds([[g.south, g.west], [g.north, g.east]]);
    info = panel("topright", buildInfo);
    legend = panel("bottomright", buildLegend);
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
      map.attributionControl.addAttribution("Borders: Natural Earth");
    }
    L.control.layers(bases, overlays, { collapsed: false, position: "topleft" }).addTo(map);
    map.on("baselayerchange", function (e) { showLayer(e.layer.webmapLayer); });
    map.on("mousemove", function (e) { showValue(e.latlng); });
    map.on("mouseout", function () { showValue(null); });

    var classesReady = manifest.classes
      ? band("cell_classes", Uint8Array).then(function (c) { state.classes = c; })
      : Promise.resolve();
    classesReady.then(function () {
      first.addTo(map);  // fires baselayerchange only on a user's switch
      return showLayer(first.webmapLayer);
    }).then(function () {
      window.webmapLoadMs = performance.now() - started;
      window.webmapReady = true;
    }).catch(function (error) { console.error("web map: " + error.message); });
  }

  return { receive: receive, setManifest: setManifest, setBorders: setBorders, start: start,
           state: state, setMonth: setMonth, map: function () { return map; } };
})();
