"""The shared code's layers hold, and docs/layout.md says what the tree holds.

common/ is four layers, text, model, run and range in that order: a file of a
layer includes only its own layer's files and the layers' before it (every
include names its layer as "common/<layer>/..."), and each layer's library links
only the libraries of the layer just before it. docs/layout.md names every file
of a layer in that layer's entry, and every folder of the repository.

    layers_test.py SOURCE_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

LAYERS = ["text", "model", "run", "range"]
LIBRARIES = {layer: "arbo_" + layer for layer in LAYERS}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
LAYERED = re.compile(r"^common/(%s)/[^/]+$" % "|".join(LAYERS))
SOURCE = (".h", ".cpp")


def include_faults(root):
    """One line per include that goes up the layers, sideways out of them, or to no file."""
    faults = []
    for rank, layer in enumerate(LAYERS):
        folder = os.path.join(root, "common", layer)
        for name in sorted(os.listdir(folder)):
            if not name.endswith(SOURCE):
                continue
            text = open(os.path.join(folder, name), encoding="utf-8").read()
            for target in INCLUDE.findall(text):
                where = f"common/{layer}/{name} includes {target}"
                match = LAYERED.match(target)
                if not match:
                    faults.append(f"{where}: not a file of a layer (common/<layer>/...)")
                elif LAYERS.index(match.group(1)) > rank:
                    faults.append(f"{where}: {match.group(1)} comes after {layer}")
                elif not os.path.isfile(os.path.join(root, target)):
                    faults.append(f"{where}: no such file")
    return faults


def link_faults(root):
    """One line per layer library that links another layer than the one just before it."""
    text = open(os.path.join(root, "common", "CMakeLists.txt"), encoding="utf-8").read()
    faults = []
    for rank, layer in enumerate(LAYERS):
        links = re.findall(r"target_link_libraries\(\s*%s\s+([^)]*)\)" % LIBRARIES[layer], text)
        named = {word for words in links for word in words.split() if word.startswith("arbo_")}
        wanted = {LIBRARIES[LAYERS[rank - 1]]} if rank > 0 else set()
        if named != wanted:
            faults.append(f"{LIBRARIES[layer]} links {sorted(named)}, not {sorted(wanted)}")
        sources = set(re.findall(r"\b%s/(\w+)\.cpp" % layer, text))
        present = {name[:-4] for name in os.listdir(os.path.join(root, "common", layer))
                   if name.endswith(".cpp")}
        if sources != present:
            faults.append(f"{LIBRARIES[layer]} builds {sorted(sources)}, common/{layer}/ holds "
                          f"{sorted(present)}")
    return faults


def layout_faults(root):
    """One line per file of a layer its entry in docs/layout.md leaves out, and per folder
    of the repository the document does not name."""
    text = open(os.path.join(root, "docs", "layout.md"), encoding="utf-8").read()
    entries = {}
    for entry in re.split(r"\n(?=\s*- )", text):
        match = re.match(r"\s*- `(\w+)/`", entry)
        if match:
            entries[match.group(1)] = entry
    faults = []
    for layer in LAYERS:
        entry = entries.get(layer)
        if entry is None:
            faults.append(f"docs/layout.md has no entry for common/{layer}/")
            continue
        for name in sorted(os.listdir(os.path.join(root, "common", layer))):
            # a module by its stem (`paths`), a header alone also by its name (`lanes.h`)
            if f"`{os.path.splitext(name)[0]}`" not in entry and f"`{name}`" not in entry:
                faults.append(f"docs/layout.md: the entry of {layer}/ does not name {name}")
    # the folders git tracks (none outside a checkout: a source archive is checked by its layers)
    try:
        tracked = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True).stdout
    except OSError:
        tracked = ""
    folders = {path.split("/")[0] for path in tracked.split() if "/" in path}
    for folder in sorted(folders):
        if f"`{folder}/`" not in text:
            faults.append(f"docs/layout.md does not name the folder {folder}/")
    return faults


def planted_faults_are_found(root):
    """The include check on a copy of common/ with one include going up the layers and one
    around them: both found, and nothing else."""
    with tempfile.TemporaryDirectory(prefix="layers_test.") as work:
        shutil.copytree(os.path.join(root, "common"), os.path.join(work, "common"))
        planted = os.path.join(work, "common", "text", "paths.h")
        with open(planted, "a", encoding="utf-8") as out:
            out.write('\n#include "common/run/run_settings.h"\n#include "../model/r0.h"\n')
        found = include_faults(work)
    wanted = ["common/text/paths.h includes common/run/run_settings.h: run comes after text",
              "common/text/paths.h includes ../model/r0.h: not a file of a layer (common/<layer>/...)"]
    return [] if found == wanted else [f"planted faults: found {found}"]


def main():
    root = os.path.abspath(sys.argv[1])
    faults = (planted_faults_are_found(root) + include_faults(root) + link_faults(root)
              + layout_faults(root))
    for fault in faults:
        print("FAIL:", fault)
    if faults:
        sys.exit(1)
    print("all checks passed")


main()
