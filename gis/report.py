#!/usr/bin/python3
"""One self-contained HTML page (images inlined) per run or comparison, and its PDF printed by
headless Chromium: the run record, the maps, the population at risk by region with its
intervals, the monthly R0 of the ten places with the longest season, the comparison's maps
and changes, and the methods text of docs/model.md."""

import base64
import html
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalogue import DISEASE_NAMES, DISEASES, MONTHS, SPECIES_NAMES  # noqa: E402
from gis_common import OneLineParser, Refusal, import_or_exit, run_tool  # noqa: E402
from staging import staged_files  # noqa: E402

np = import_or_exit("numpy")
import runs  # noqa: E402

PROJECT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
METHODS = os.path.join(PROJECT, "docs", "model.md")
# The exporter's maps of a run, in the order the page shows them.
MAP_BASES = ("brinmoor_{d}", "brinmoor_{d}_sd", "R0_{d}", "R0_{d}_sd", "density", "density_sd")
PLACES = 10
CHROMIUM_FLAGS = ("--headless", "--disable-gpu", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--no-first-run",
                  "--no-pdf-header-footer")
PDF_SECONDS = 600  # a page of a few megabytes prints in seconds; this is for a stuck browser

STYLE = """
body { font-family: "DejaVu Sans", Arial, sans-serif; margin: 2em auto; max-width: 60em;
       color: #1b1b1b; line-height: 1.4; font-size: 11pt; }
h1 { font-size: 1.6em; } h2 { font-size: 1.3em; border-bottom: 1px solid #999;
     margin-top: 1.6em; } h3 { font-size: 1.1em; }
table { border-collapse: collapse; margin: 0.8em 0; font-size: 0.9em; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.5em; vertical-align: top; }
th { background: #eee; } td.number { text-align: right; white-space: nowrap; }
figure { margin: 1em 0; break-inside: avoid; } figure img { max-width: 100%; }
figcaption { font-size: 0.9em; color: #444; }
pre { background: #f4f4f4; padding: 0.6em; overflow-x: auto; font-size: 0.85em; }
code { font-size: 0.92em; } .note { color: #444; font-style: italic; }
@media print { body { margin: 0; max-width: none; } section { break-before: page; }
               section:first-of-type { break-before: auto; } h2, h3 { break-after: avoid; }
               figure, table { break-inside: avoid; } }
"""


def esc(text):
    return html.escape(str(text), quote=True)


def image(path, alt, caption=None):
    with open(path, "rb") as source:
        data = base64.b64encode(source.read()).decode("ascii")
    figure = f'<figure><img src="data:image/png;base64,{data}" alt="{esc(alt)}">'
    if caption:
        figure += f"<figcaption>{esc(caption)}</figcaption>"
    return figure + "</figure>"


def table(header, rows, numeric_from=1, table_id=None):
    """An HTML table; cells from column `numeric_from` on are right-aligned."""
    ident = f' id="{table_id}"' if table_id else ""
    out = [f"<table{ident}><thead><tr>" + "".join(f"<th>{esc(h)}</th>" for h in header)
           + "</tr></thead><tbody>"]
    for row in rows:
        out.append("<tr>" + "".join(
            f'<td class="number">{esc(c)}</td>' if i >= numeric_from else f"<td>{esc(c)}</td>"
            for i, c in enumerate(row)) + "</tr>")
    return "\n".join(out) + "</tbody></table>"


def note(text):
    return f'<p class="note">{esc(text)}</p>'


# --- Markdown, simply -------------------------------------------------------------------

def inline(text):
    """Inline Markdown of one line: code, bold, italics and links; the rest escaped."""
    parts = re.split(r"(`[^`]+`)", text)
    out = []
    for part in parts:
        if part.startswith("`") and part.endswith("`") and len(part) > 1:
            out.append(f"<code>{esc(part[1:-1])}</code>")
            continue
        part = esc(part)
        part = re.sub(r"\[([^\]]+)\]\(([^)\s]+)\)", r'<a href="\2">\1</a>', part)
        part = re.sub(r"\*\*(.+?)\*\*", r"<strong>\1</strong>", part)
        part = re.sub(r"(?<![\w*])\*(?!\s)(.+?)(?<!\s)\*(?![\w*])", r"<em>\1</em>", part)
        out.append(part)
    return "".join(out)


def markdown(text):
    """HTML of the Markdown that docs use: headings, paragraphs, lists, fenced code, tables."""
    out, paragraph, lists = [], [], []
    lines = text.splitlines()

    def flush():
        if paragraph:
            out.append("<p>" + inline(" ".join(paragraph)) + "</p>")
            paragraph.clear()

    def close_lists(depth=0):
        while len(lists) > depth:
            out.append(f"</{lists.pop()}>")

    at = 0
    while at < len(lines):
        line = lines[at]
        stripped = line.strip()
        if stripped.startswith("```"):
            flush()
            close_lists()
            code = []
            at += 1
            while at < len(lines) and not lines[at].strip().startswith("```"):
                code.append(lines[at])
                at += 1
            out.append("<pre><code>" + esc("\n".join(code)) + "</code></pre>")
        elif not stripped:
            flush()
            close_lists()
        elif re.match(r"#{1,6} ", stripped):
            flush()
            close_lists()
            level = len(stripped) - len(stripped.lstrip("#"))
            level = min(level + 2, 6)  # below the page's own h1 and h2
            out.append(f"<h{level}>{inline(stripped.lstrip('#').strip())}</h{level}>")
        elif stripped.startswith("|") and at + 1 < len(lines) and \
                re.match(r"^\s*\|?[\s:|-]+\|?\s*$", lines[at + 1]) and "-" in lines[at + 1]:
            flush()
            close_lists()
            rows = []
            while at < len(lines) and lines[at].strip().startswith("|"):
                rows.append([c.strip() for c in lines[at].strip().strip("|").split("|")])
                at += 1
            body = rows[2:]
            out.append("<table><thead><tr>" + "".join(f"<th>{inline(c)}</th>" for c in rows[0])
                       + "</tr></thead><tbody>" + "".join(
                           "<tr>" + "".join(f"<td>{inline(c)}</td>" for c in row) + "</tr>"
                           for row in body) + "</tbody></table>")
            continue
        elif re.match(r"^\s*([-*+]|\d+[.)])\s+", line):
            flush()
            indent = len(line) - len(line.lstrip())
            kind = "ol" if re.match(r"^\s*\d", line) else "ul"
            depth = indent // 2 + 1
            if len(lists) < depth:
                lists.append(kind)
                out.append(f"<{kind}>")
            else:
                close_lists(depth)
            item = re.sub(r"^\s*([-*+]|\d+[.)])\s+", "", line)
            # a list item's continuation lines
            while at + 1 < len(lines) and lines[at + 1].startswith(" ") and lines[at + 1].strip() \
                    and not re.match(r"^\s*([-*+]|\d+[.)])\s+", lines[at + 1]):
                at += 1
                item += " " + lines[at].strip()
            out.append(f"<li>{inline(item)}</li>")
        else:
            if lists:
                close_lists()
            paragraph.append(stripped)
        at += 1
    flush()
    close_lists()
    return "\n".join(out)


# --- the sections -----------------------------------------------------------------------

def record_section(run):
    found = runs.run_records(run)
    if not found:
        return note(f"No run record beside the outputs ({run.dir}/*.run.json): run the "
                    "programs with ARBO_RUN_RECORD set to such a path to have one.")
    parts = []
    for path, record in found:
        rows = []
        for key, value in record.items():
            if isinstance(value, dict):
                value = ", ".join(f"{k}: {v}" for k, v in value.items())
            elif isinstance(value, list):
                value = "; ".join(", ".join(f"{k}: {v}" for k, v in item.items())
                                  if isinstance(item, dict) else str(item) for item in value)
            rows.append((key, value))
        parts.append(f"<h3>{esc(os.path.basename(path))}</h3>"
                     + table(["field", "value"], rows, numeric_from=99, table_id=None)
                     .replace("<table>", '<table class="run-record">', 1))
    return "\n".join(parts)


def map_section(run, scratch):
    """The exporter's maps of the run: its PNGs, or drawn here from its GeoTIFFs."""
    import catalogue
    import maps
    parts = []
    for base in MAP_BASES:
        name = base.format(d=run.disease)
        png = os.path.join(run.gis, name + ".png")
        tif = os.path.join(run.gis, name + ".tif")
        if not os.path.isfile(png) and os.path.isfile(tif):
            quantity, disease = maps.quantity_of(tif)
            classes = os.path.join(run.gis, "cell_classes.tif")
            png = os.path.join(scratch, name + ".png")
            maps.draw(png, tif, classes if os.path.isfile(classes) else None, quantity,
                      dict(species=run.species, area=run.area, disease=disease))
        if os.path.isfile(png):
            record = next(q for q in catalogue.QUANTITIES
                          if os.path.splitext(q["file"].format(d=run.disease))[0] == name)
            parts.append(image(png, record["title"], f"{record['title']} ({name})"))
    if not parts:
        return note(f"No maps: {run.gis} holds none (write them with export_outputs.py "
                    f"--root {run.root} --area {run.area} --species {run.species} "
                    "--formats tif,png).")
    return "\n".join(parts)


def risk_table(run):
    """The run's population at risk by region (at_risk's table), or the reason there is none."""
    import at_risk
    try:
        return at_risk.region_table(run)
    except Refusal as refusal:
        return str(refusal)


def risk_section(found):
    import at_risk
    if isinstance(found, str):
        return note(f"No population at risk by region: {found}")
    header, rows = at_risk.markdown_rows(found)
    return (table(header, rows, table_id="at-risk") + "\n"
            + "\n".join(note(n) for n in at_risk.notes(found)))


def places_section(run, scratch, found):
    """The ten cells with the longest mean season: a table and their monthly R0 curves."""
    season = found.season if not isinstance(found, str) else runs.mean_season(run)
    known = np.where(np.isnan(season), -1.0, season)
    # the longest first; ties by line order (a stable sort of the negated lengths)
    order = [int(k) for k in np.argsort(-known, kind="stable")[:PLACES] if known[k] > 0]
    if not order:
        return note("No cell has an epidemic season: no curves to show.")
    positions = runs.positions_at(run, order)
    r0 = runs.monthly_r0_at(run, order)
    order = [k for k in order if k in positions and k in r0]
    names = None
    if not isinstance(found, str):
        by_number = dict(zip(found.numbers, found.names))
        names = {k: by_number.get(int(found.region_of[k]), "") for k in order}
    rows = []
    for rank, k in enumerate(order, 1):
        lon, lat = positions[k]
        rows.append([rank, names[k] if names else "", f"{lon:.4g}", f"{lat:.4g}",
                     f"{season[k]:.1f}", f"{np.nanmax(r0[k]):.2f}", k + 1])
    header = ["rank", "region", "longitude", "latitude", "mean season (days)",
              "highest monthly R0", "line of the area files"]
    png = os.path.join(scratch, f"places_{run.area}_{run.species}.png")
    draw_curves(png, order, r0, positions, season, names, run)
    return (table(header, rows, numeric_from=2, table_id="places") + "\n"
            + image(png, "monthly R0 of the places with the longest season",
                    "Mean R0 on the first day of each month at these places; the disease "
                    "spreads where R0 > 1 (dashed line)."))


def draw_curves(png, order, r0, positions, season, names, run):
    import_or_exit("matplotlib")
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    figure = Figure(figsize=(9, 4.8), dpi=100, layout="constrained")
    FigureCanvasAgg(figure)
    axis = figure.subplots()
    for rank, k in enumerate(order, 1):
        where = f" ({names[k]})" if names and names[k] else ""
        lon, lat = positions[k]
        axis.plot(range(1, 13), r0[k], marker="o", markersize=3,
                  label=f"{rank}. {lon:.4g}, {lat:.4g}{where}: {season[k]:.1f} d")
    axis.axhline(1, color="black", linestyle="--", linewidth=1)
    axis.set_xticks(range(1, 13), [m[:3] for m in MONTHS])
    axis.set_ylabel("mean R0, first day of the month")
    axis.set_ylim(bottom=0)
    axis.set_title(f"The {len(order)} places with the longest mean season: "
                   f"{SPECIES_NAMES.get(run.species, run.species)}, "
                   f"{DISEASE_NAMES.get(run.disease, run.disease)}")
    axis.legend(fontsize=7, loc="center left", bbox_to_anchor=(1.01, 0.5), frameon=False)
    figure.savefig(png, format="png", facecolor="white")


def comparison_section(run_list, scratch):
    import compare_runs
    out = os.path.join(scratch, "comparison")
    os.makedirs(out)
    with staged_files() as staged:
        products, changes = compare_runs.compare(run_list, out, staged)
        staged.commit()
    parts = ["<ol>" + "".join(f"<li>{esc(label)}</li>" for label in
                              (compare_runs.label(r) + f" ({r.dir})" for r in run_list))
             + "</ol>", note("Differences are of each later run minus the first (B - A); runs "
                             "are compared on one grid only.")]
    for product in products:
        parts.append(image(product.png, product.title.replace("\n", " "),
                           product.title.replace("\n", "; ")))
    for index, (change, why) in enumerate(changes, 2):
        parts.append(f"<h3>Change of the population at risk, run {index} - run 1</h3>")
        if change is None:
            parts.append(note(f"Not available: {why}"))
            continue
        header, rows = change
        shown = [[row[0]] + ["" if v is None else compare_runs.signed(v) if "change" in h
                             else compare_runs.at_risk.grouped(v)
                             for h, v in zip(header[1:], row[1:])] for row in rows]
        parts.append(table(header, shown, table_id=f"at-risk-change-{index}"))
    return "\n".join(parts)


def methods_section(path):
    if not os.path.isfile(path):
        return note(f"The methods text is absent: {path} is not in this copy of the project.")
    with open(path, encoding="utf-8") as source:
        return '<div id="methods-text">' + markdown(source.read()) + "</div>"


def page(run_list, methods, scratch, title):
    first = run_list[0]
    continent = next((r.get("continent") for _, r in runs.run_records(first)
                      if isinstance(r.get("continent"), str)), None)
    what = (f"{SPECIES_NAMES.get(first.species, first.species)}, "
            f"{DISEASE_NAMES.get(first.disease, first.disease)}, area {first.area}"
            + (f", {continent} regression" if continent else ""))
    title = title or (f"Arbovirus risk: {what}" if len(run_list) == 1 else
                      f"Comparison of {len(run_list)} runs: "
                      + "; ".join(f"{r.species} {r.disease}, area {r.area}" for r in run_list))
    sections = [("Run record", "".join(
        (f"<h3>Run {i}: {esc(r.label)}</h3>" if len(run_list) > 1 else "") + record_section(r)
        for i, r in enumerate(run_list, 1)))]
    if len(run_list) > 1:
        sections.append(("Comparison", comparison_section(run_list, scratch)))
    for index, run in enumerate(run_list, 1):
        heading = "" if len(run_list) == 1 else f" (run {index}: {run.label})"
        found = risk_table(run)
        sections.append((f"Maps{heading}", map_section(run, scratch)))
        sections.append((f"Population at risk{heading}", risk_section(found)))
        sections.append((f"The ten places with the longest season{heading}",
                         places_section(run, scratch, found)))
    sections.append(("Methods", methods_section(methods)))
    made = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    body = "\n".join(f'<section id="{re.sub("[^a-z]+", "-", h.lower()).strip("-")}">'
                     f"<h2>{esc(h)}</h2>\n{s}</section>" for h, s in sections)
    return (f'<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
            f"<title>{esc(title)}</title><style>{STYLE}</style></head><body>\n"
            f"<h1>{esc(title)}</h1>\n<p>Made {made} by gis/report.py from "
            f"{', '.join(esc(r.dir) for r in run_list)}.</p>\n{body}\n</body></html>\n")


# --- the PDF ---------------------------------------------------------------------------

def chromium():
    given = os.environ.get("ARBO_CHROMIUM")
    found = given or shutil.which("chromium") or shutil.which("chromium-browser")
    if not found or not os.access(found, os.X_OK):
        raise Refusal(f"no chromium to print the PDF with ({given or 'none on the PATH'}; Debian: "
                      "apt-get install chromium, or set ARBO_CHROMIUM); nothing written (leave "
                      "out --pdf for the page alone)")
    return found


def print_pdf(html_path, pdf_path, staged):
    """Prints the page to a PDF with headless Chromium, into a staged file."""
    target = staged.path_for(pdf_path)
    profile = tempfile.mkdtemp(prefix="arbo-report-chromium.")
    command = [chromium(), *CHROMIUM_FLAGS, f"--user-data-dir={profile}",
               f"--print-to-pdf={target}", "file://" + os.path.abspath(html_path)]
    if os.geteuid() == 0:  # Chromium's sandbox refuses to run as root
        command.insert(1, "--no-sandbox")
    try:
        os.remove(target)  # Chromium writes it anew; an empty file left would look printed
        result = subprocess.run(command, capture_output=True, text=True, timeout=PDF_SECONDS,
                                stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        raise Refusal(f"chromium did not print {pdf_path} within {PDF_SECONDS} s") from None
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    if result.returncode != 0 or not os.path.isfile(target) or os.path.getsize(target) == 0:
        last = (result.stderr.strip().splitlines() or ["no message"])[-1]
        raise Refusal(f"chromium could not print {pdf_path} (status {result.returncode}: "
                      f"{last}); nothing written")


def parse_arguments(argv):
    parser = OneLineParser(
        prog="report.py",
        description="Write one self-contained HTML report of a run (or a comparison of several "
                    "runs on one grid), and its PDF through headless Chromium.")
    parser.add_argument("runs", nargs="+", metavar="RUN", help="runs' outputs, ROOT/exp/SPECIES/AREA "
                        "(with the exporter's gis/ beside them)")
    parser.add_argument("--disease", choices=DISEASES, help="default: the one the runs hold")
    parser.add_argument("--out", help="the HTML page (default RUN/report_DISEASE.html for one run)")
    parser.add_argument("--pdf", nargs="?", const="", metavar="PDF",
                        help="also print a PDF (default path: the page's, .pdf)")
    parser.add_argument("--title", help="the page's title")
    parser.add_argument("--methods", default=METHODS, help="the methods text, Markdown "
                        "(default: the project's docs/model.md)")
    args = parser.parse_args(argv)
    if len(args.runs) > 1 and not args.out:
        raise Refusal("a comparison of several runs needs --out PAGE.html")
    return args


def main(argv=None):
    args = parse_arguments(sys.argv[1:] if argv is None else argv)
    import_or_exit("osgeo")
    from osgeo import gdal
    gdal.UseExceptions()
    gdal.SetCacheMax(16 << 20)  # per process: the comparison writes band by band anyway
    run_list = [runs.Run(path, args.disease) for path in args.runs]
    out = args.out or run_list[0].path("report_{d}.html")
    pdf = None if args.pdf is None else (args.pdf or os.path.splitext(out)[0] + ".pdf")
    scratch = tempfile.mkdtemp(prefix="arbo-report.")
    try:
        with staged_files() as staged:
            text = page(run_list, args.methods, scratch, args.title)
            page_path = staged.path_for(out)
            with open(page_path, "w", encoding="utf-8") as target:
                target.write(text)
            if pdf:
                print_pdf(page_path, pdf, staged)
            staged.commit()
    except OSError as failure:
        raise Refusal(f"cannot write {out}: {failure.strerror or failure}") from None
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(out)
    if pdf:
        print(pdf)


if __name__ == "__main__":
    run_tool(main)
