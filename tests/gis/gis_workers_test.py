#!/usr/bin/python3
"""The GIS tools' worker processes against doing the tasks in one process: results in task
order, the first failure in task order, a child killed, a large result, an interrupt; tasks
that wait for the files of others, results handled as they come, a memory budget.

usage: gis_workers_test.py TOOLS_DIR"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from functools import partial

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gis_fixture as fx  # noqa: E402

sys.path.insert(0, os.path.abspath(sys.argv[1]))
import workers  # noqa: E402
from gis_common import Refusal  # noqa: E402

checks = fx.Failures()


def value(k, pause=0.0):
    time.sleep(pause)
    return (k, "x" * (k % 7))


def fail(text, pause=0.0):
    time.sleep(pause)
    raise Refusal(text)


def killed():
    os.kill(os.getpid(), signal.SIGKILL)


def outcome(tasks, count, order=None):
    try:
        return ("ok", workers.run_all(tasks, workers=count, order=order))
    except Refusal as refusal:
        return ("refused", str(refusal))


def check_order():
    tasks = [lambda k=k: value(k, 0.002 * (k % 5)) for k in range(40)]
    literal = [task() for task in tasks]
    for count in (1, 2, 7, 64):
        got = outcome(tasks, count, order=list(reversed(range(40))))
        checks.check(got == ("ok", literal), f"{count} workers: results {got!r:.200}")


def check_first_failure():
    # the failure of task 1 comes last in time, that of task 4 at once: task 1's is wanted
    tasks = [lambda: value(0), lambda: fail("task 1", 0.4), lambda: value(2),
             lambda: value(3, 0.2), lambda: fail("task 4"), lambda: fail("task 5")]
    for count in (1, 3, 6):
        got = outcome(tasks, count, order=[4, 5, 3, 2, 1, 0])
        checks.check(got == ("refused", "task 1"), f"{count} workers, two failures: {got}")
    tasks = [lambda: value(0), killed, lambda: value(2, 0.1)]
    got = outcome(tasks, 3)
    checks.check(got[0] == "refused" and "killed by signal 9" in got[1], f"a child killed: {got}")
    for count in (1, 2):
        got = outcome([lambda: value(0), lambda: fail("after", 0.2), killed], count)
        checks.check(got == ("refused", "after"), f"{count} workers, a failure then a kill: {got}")


def check_large_result():
    big = [lambda k=k: bytes([k]) * (30 << 20) for k in range(3)]
    got = workers.run_all(big, workers=3)
    checks.check([len(g) for g in got] == [30 << 20] * 3 and [g[-1] for g in got] == [0, 1, 2],
                 "30 MB results came back cut or mixed")


def check_interrupt():
    """An interrupt ends the parent and every child at once."""
    script = (f"import sys, time; sys.path.insert(0, {os.path.abspath(sys.argv[1])!r}); import workers\n"
              "try:\n"
              "    workers.run_all([lambda: time.sleep(60)] * 4, workers=4)\n"
              "except KeyboardInterrupt:\n"
              "    sys.exit(130)\n")
    child = subprocess.Popen(["/usr/bin/python3", "-c", script], stderr=subprocess.PIPE, text=True)
    time.sleep(1.0)
    children = subprocess.run(["pgrep", "-P", str(child.pid)], capture_output=True, text=True).stdout.split()
    child.send_signal(signal.SIGINT)
    try:
        _, err = child.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        child.kill()
        checks.check(False, "an interrupted run_all did not end within 10 s")
        return
    left = [pid for pid in children if os.path.exists(f"/proc/{pid}")]
    checks.check(child.returncode == 130 and err == "", f"interrupt: status {child.returncode}, {err!r}")
    checks.check(len(children) == 4 and not left, f"interrupt: children {children}, left running {left}")


def appended(path, text, pause=0.0):
    """Appends to a file and returns all it holds: what ran before, in the order it ran."""
    time.sleep(pause)
    with open(path, "a") as out:
        out.write(text)
    with open(path) as source:
        return source.read()


def held(folder, name, pause):
    """Marks itself running in a folder while it runs; returns the marks it saw."""
    mark = os.path.join(folder, name)
    open(mark, "w").close()
    time.sleep(pause)
    seen = sorted(os.listdir(folder))
    os.remove(mark)
    return seen


def check_batches(work):
    """A task that waits for others sees what they wrote, whatever the workers and the
    order they start in; `then` sees every result once, in the parent; tasks of a memory
    run within the budget; a failed task's followers do not run."""
    for count in (1, 2, 7):
        path = os.path.join(work, f"chain{count}")
        batch = workers.Batch()
        # a slow first task, its follower ranked first, and two independent ones
        first = batch.add(partial(appended, path, "a", 0.3))
        second = batch.add(partial(appended, path, "b"), after=[first], rank=-1)
        batch.add(partial(appended, path, "c"), after=[first, second], rank=-2)
        seen = []
        batch.add(partial(value, 5), then=lambda result: seen.append(result) or "kept")
        got = batch.run(count)
        checks.check(got[1].endswith("ab") and got[2].endswith("abc") and got[3] == "kept"
                     and seen == [(5, "xxxxx")], f"{count} workers: {got}, then saw {seen}")
    folder = os.path.join(work, "running")
    os.makedirs(folder)
    batch = workers.Batch()
    for k in range(6):
        batch.add(partial(held, folder, f"heavy{k}", 0.2), memory=400)
    for k in range(4):
        batch.add(partial(held, folder, f"light{k}", 0.2))
    got = batch.run(8, 900)
    most = max(sum(name.startswith("heavy") for name in seen) for seen in got)
    checks.check(most == 2, f"a budget of two heavy tasks: at most {most} ran at once")
    batch = workers.Batch()
    batch.add(partial(held, folder, "alone", 0.0), memory=2000)
    checks.check(batch.run(2, 900) == [["alone"]], "a task above the budget did not run alone")
    for count in (1, 3):
        path = os.path.join(work, f"failed{count}")
        batch = workers.Batch()
        first = batch.add(partial(fail, "first", 0.1))
        batch.add(partial(appended, path, "x"), after=[first], rank=-1)
        batch.add(partial(value, 2))
        try:
            got = ("ok", batch.run(count))
        except Refusal as refusal:
            got = ("refused", str(refusal))
        checks.check(got == ("refused", "first") and not os.path.exists(path),
                     f"{count} workers, a failed task's follower: {got}, ran "
                     f"{os.path.exists(path)}")
    try:
        workers.run_all([partial(value, 1), partial(value, 2)], 2, after={0: [1]})
        checks.check(False, "a task waiting for a later one was taken")
    except ValueError:
        pass


check_order()
check_first_failure()
check_large_result()
check_interrupt()
scratch = tempfile.mkdtemp(prefix="gis_workers_test.")
try:
    check_batches(scratch)
finally:
    shutil.rmtree(scratch, ignore_errors=True)
checks.finish()
