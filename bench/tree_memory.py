#!/usr/bin/python3
"""Runs a command and writes the peak of its process tree's memory: the sum of the
proportional set sizes (PSS, shared pages split among their sharers) of the command and all
its descendants, sampled every 50 ms. /usr/bin/time gives the largest single process only,
which understates a tool that works in several processes.

usage: bench/tree_memory.py OUT_FILE COMMAND [ARG...]   (OUT_FILE gets the peak in kB)"""

import os
import subprocess
import sys
import time


def children_of():
    """pid -> parent pid of every process."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as stat:
                    parents[int(name)] = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    return parents


def tree(root):
    parents = children_of()
    found, todo = [root], [root]
    while todo:
        pid = todo.pop()
        kids = [child for child, parent in parents.items() if parent == pid]
        found += kids
        todo += kids
    return found


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    out, command = sys.argv[1], sys.argv[2:]
    child = subprocess.Popen(command)
    peak = 0
    while child.poll() is None:
        peak = max(peak, sum(pss_kb(pid) for pid in tree(child.pid)))
        time.sleep(0.05)
    with open(out, "w") as result:
        result.write(f"{peak}\n")
    sys.exit(child.returncode if child.returncode >= 0 else 128 - child.returncode)


main()
