#!/usr/bin/python3
"""report.py's pages in a real headless Chromium, and its PDF read back with poppler:
  page        one run: loads without a console error, every image decoded, the run record,
              the population-at-risk table (a row per region and the whole area), the ten
              places, the methods text rendered from Markdown; then without docs/model.md
  comparison  two runs: the difference maps and the change at risk in the page
  pdf         the PDF through Chromium's print: pages, and the tables' words in its text;
              a Chromium that cannot print refuses in one line and writes nothing

usage: report_browser_test.py TOOLS_DIR CASE [KEEP_DIR]   (KEEP_DIR keeps the PDF's pages as PNG)"""

import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gis_fixture as fx  # noqa: E402

fx.require("osgeo", "numpy", "matplotlib", "PIL")

import report_fixture as rf  # noqa: E402

tools, case = os.path.abspath(sys.argv[1]), sys.argv[2]
keep = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
checks = fx.Failures()
CHROMIUM, DRIVER = fx.CHROMIUM, fx.CHROMEDRIVER
NAMES = {0: "Ruritania", 1: "Syldavia", 2: "Borduria"}
METHODS = """# The model

Text with `code`, **bold** and *italic* words.

## Equations

- first item
- second item
  continued

| symbol | meaning |
|---|---|
| `R0` | basic reproduction number |

```
R0 = a * b
```
"""


def skip(reasons):
    if reasons:
        print("SKIP: " + "; ".join(reasons) + " (bash scripts/install-deps.sh --tests installs them)")
        sys.exit(fx.SKIP)


def skip_without_browser():
    reasons = [f"{path} is missing (Debian: {package})" for path, package in
               ((CHROMIUM, "chromium"), (DRIVER, "chromium-driver")) if not os.access(path, os.X_OK)]
    try:
        import selenium  # noqa: F401
    except ImportError:
        reasons.append(f"{sys.executable} lacks selenium (Debian: python3-selenium)")
    skip(reasons)


def make_run(work, area, shift, seed):
    people = rf.write_area(work, area)
    days = rf.seasons(shift, seed)
    exp = rf.write_outputs(work, "albopictus", area, days)
    regions = [k % 3 if k % 11 else None for k in range(rf.ROWS * rf.COLUMNS)]
    folder = os.path.join(work, "input_files", area)
    with open(os.path.join(folder, f"regions_{area}.txt"), "w") as out:
        out.write("".join(f"{'' if r is None else r}\n" for r in regions))
    with open(os.path.join(folder, f"regions_{area}_names.tsv"), "w") as out:
        out.write("".join(f"{n}\t{name}\n" for n, name in NAMES.items()))
    rf.write_region_totals(os.path.join(exp, "brinmoor_deng_regions.txt"), regions, people, days)
    with open(os.path.join(exp, "brinmoor_deng_europe.run.json"), "w") as out:
        json.dump(dict(program="brinmoor", species="albopictus", disease="deng",
                       continent="europe", area=area, iterations=rf.ITERATIONS,
                       gsl_rng_seed=0, cells=dict(suitable=77, with_season=70), status=0,
                       seconds=1.25), out)
    status, _, err = fx.tool(tools, "export_outputs.py", "--root", work, "--area", area,
                             "--species", "albopictus", "--formats", "tif,png")
    checks.check(status == 0, f"export of {area}: {err!r}")
    return exp


def report(*args, env=None):
    command = ["/usr/bin/python3", os.path.join(tools, "report.py")] + [str(a) for a in args]
    return fx.run(command, env=env)


def start_browser():
    return fx.start_chromium("--window-size=1200,900")


def wait_for(driver, script, what, seconds=60):
    return fx.page_holds(driver, script, seconds) or checks.check(False, f"timed out waiting for {what}")


def load(driver, page):
    """Opens the page; returns (images, broken images, console errors)."""
    driver.get("file://" + page)
    wait_for(driver, "return document.readyState === 'complete' && Array.from("
                     "document.images).every(i => i.complete)", "the page and its images")
    images = driver.execute_script("return document.images.length")
    broken = driver.execute_script("return Array.from(document.images).filter("
                                   "i => !(i.naturalWidth > 0 && i.src.startsWith('data:image/png'))"
                                   ").map(i => i.alt)")
    errors = [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
    return images, broken, errors


def rows_of(driver, table_id):
    return driver.execute_script(
        "var t = document.getElementById(arguments[0]); if (!t) return null;"
        "return Array.from(t.tBodies[0].rows).map(r => Array.from(r.cells).map(c => c.textContent));",
        table_id)


def page_case(work):
    exp = make_run(work, "alps", 0, 1)
    methods = os.path.join(work, "model.md")
    with open(methods, "w") as out:
        out.write(METHODS)
    status, printed, err = report(exp, "--methods", methods)
    page = os.path.join(exp, "report_deng.html")
    if not checks.check(status == 0 and printed.strip() == page,
                        f"report.py: status {status}, {printed!r}, {err!r}"):
        return
    skip_without_browser()
    driver = start_browser()
    try:
        images, broken, errors = load(driver, page)
        # six maps of the exporter and the places' curves
        checks.check(images == 7 and not broken, f"{images} images, broken: {broken}")
        checks.check(not errors, f"console errors: {errors}")
        risk = rows_of(driver, "at-risk")
        checks.check(risk is not None and sorted(r[0] for r in risk) ==
                     sorted(list(NAMES.values()) + ["whole area"]),
                     f"at-risk rows {risk and [r[0] for r in risk]}")
        checks.check(risk is not None and all("(" in r[3] and "–" in r[3] for r in risk),
                     f"at-risk rows without intervals: {risk}")
        places = rows_of(driver, "places")
        checks.check(places is not None and len(places) == 10
                     and [float(r[4]) for r in places] == sorted((float(r[4]) for r in places),
                                                                 reverse=True),
                     f"places: {places}")
        record = driver.execute_script("return document.querySelector('table.run-record') ? "
                                       "document.querySelector('table.run-record').textContent : ''")
        checks.check("gsl_rng_seed" in record and "suitable: 77" in record,
                     f"run record: {record[:200]!r}")
        rendered = driver.execute_script(
            "var m = document.getElementById('methods-text'); if (!m) return null;"
            "return [m.querySelectorAll('h3,h4').length, m.querySelectorAll('li').length,"
            " m.querySelectorAll('table').length, m.querySelectorAll('pre').length,"
            " m.querySelectorAll('code').length, m.querySelectorAll('strong').length,"
            " m.querySelectorAll('em').length, m.querySelector('li:last-child').textContent]")
        checks.check(rendered == [2, 2, 1, 1, 3, 1, 1, "second item continued"],
                     f"methods text rendered as {rendered}")
    finally:
        driver.quit()
    status, _, err = report(exp, "--methods", os.path.join(work, "absent.md"), "--out",
                            os.path.join(work, "plain.html"))
    text = open(os.path.join(work, "plain.html")).read() if status == 0 else ""
    checks.check(status == 0 and "The methods text is absent" in text,
                 f"without the methods file: status {status}, {err!r}")


def comparison_case(work):
    a = make_run(work, "alps", 0, 1)
    b = make_run(work, "warm", 25, 2)
    page = os.path.join(work, "comparison.html")
    status, _, err = report(a, b, "--out", page)
    if not checks.check(status == 0, f"report.py A B: status {status}, {err!r}"):
        return
    status, _, err = report(a, b)
    checks.check(status == 1 and "--out" in err and len(err.splitlines()) == 1,
                 f"two runs without --out: {status}, {err!r}")
    skip_without_browser()
    driver = start_browser()
    try:
        images, broken, errors = load(driver, page)
        alts = driver.execute_script("return Array.from(document.images).map(i => i.alt)")
        # three differences, then each run's six maps and curves
        differences = [alt for alt in alts if alt.startswith("Change of the")]
        checks.check(len(differences) == 3 and images == 3 + 2 * 7 and not broken,
                     f"{images} images ({differences}), broken {broken}")
        checks.check(not errors, f"console errors: {errors}")
        change = rows_of(driver, "at-risk-change-2")
        checks.check(change is not None and len(change) == len(NAMES) + 1,
                     f"change of the population at risk: {change}")
    finally:
        driver.quit()


def pdf_case(work):
    missing = [tool for tool in ("pdfinfo", "pdftotext", "pdftoppm") if not shutil.which(tool)]
    skip([f"{', '.join(missing)} missing (Debian: poppler-utils)"] if missing else [])
    skip([] if os.access(CHROMIUM, os.X_OK) else [f"{CHROMIUM} is missing (Debian: chromium)"])
    exp = make_run(work, "alps", 0, 1)
    status, printed, err = report(exp, "--pdf")
    pdf = os.path.join(exp, "report_deng.pdf")
    if not checks.check(status == 0 and printed.split() == [pdf[:-4] + ".html", pdf],
                        f"report.py --pdf: status {status}, {printed!r}, {err!r}"):
        return
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
    pages = int(next(line.split()[-1] for line in info.splitlines() if line.startswith("Pages:")))
    checks.check(pages >= 4, f"the PDF has {pages} pages")
    text = subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True, text=True).stdout
    for words in ["Run record", "Population at risk", "whole area", "The ten places",
                  "Methods", "gsl_rng_seed"] + list(NAMES.values()):
        checks.check(words in text, f"the PDF's text lacks {words!r}")
    if keep:
        os.makedirs(keep, exist_ok=True)
        subprocess.run(["pdftoppm", "-r", "50", "-png", pdf, os.path.join(keep, "report_page")],
                       check=False)
    # a browser that cannot print: one line, and neither the page nor the PDF replaced
    before = open(pdf, "rb").read()
    env = dict(os.environ, ARBO_CHROMIUM="/bin/false")
    status, printed, err = report(exp, "--pdf", "--title", "Unprinted 7f3e", env=env)
    checks.check(status == 1 and err.startswith("error: ") and len(err.splitlines()) == 1
                 and printed == "", f"a chromium that fails: status {status}, {err!r}")
    checks.check(open(pdf, "rb").read() == before and "Unprinted 7f3e" not in
                 open(pdf[:-4] + ".html").read(), "a failed print replaced the page or the PDF")


fx.run_case({"page": page_case, "comparison": comparison_case, "pdf": pdf_case}, case, checks)
