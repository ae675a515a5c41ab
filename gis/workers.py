"""Work of the GIS tools spread over forked child processes: a task is a function of no
arguments, run in a child of its own, a few at a time. Results come back in task order,
and when tasks fail, the exception of the first failed one in that order is raised in the
parent: the one the same work done in one process, task after task, would have raised."""

import gc
import os
import pickle
import select
import signal
import sys

from gis_common import Refusal

# GIS_WORKERS caps the child processes (1: every task in this process, one after another).
WORKERS_VARIABLE = "GIS_WORKERS"


def worker_count(tasks, most=None):
    """Child processes for `tasks` tasks: the cores this process may run on, at most, and
    at most `most` (a bound on the memory of tasks that hold a lot); GIS_WORKERS sets the
    number instead."""
    cores = len(os.sched_getaffinity(0))
    if most is not None:
        cores = min(cores, most)
    configured = os.environ.get(WORKERS_VARIABLE, "")
    if configured.isdigit() and int(configured) > 0:
        cores = int(configured)
    return max(1, min(cores, tasks))


def run_all(tasks, workers=None, order=None, after=None, done=None, memory=None, budget=None):
    """The results of `tasks` in task order. `order` is the order to start them in (e.g.
    the largest first); with one worker every task runs here, in task order. The children
    are forked once for the batch and take task after task: a fork of a large process
    costs milliseconds.

    `after` maps a task's index to the indices of earlier tasks that must have ended before
    it starts (it reads the files they write). `done(index, result)` is called here, in the
    parent, as each result comes (in task order with one worker); what it returns is kept
    as the task's result (None lets a large one go). `memory` maps a task's index to the
    megabytes it holds (tasks not in it hold little): such tasks start while those running
    hold at most `budget` in all, or alone."""
    workers = worker_count(len(tasks)) if workers is None else workers
    after = {index: set(needed) for index, needed in (after or {}).items()}
    if any(k >= index for index, needed in after.items() for k in needed):
        raise ValueError("a task can only wait for tasks before it")
    kept = done or (lambda index, result: result)
    if workers <= 1 or len(tasks) <= 1:
        return [kept(index, task()) for index, task in enumerate(tasks)]
    order = list(range(len(tasks))) if order is None else list(order)
    memory = memory or {}
    ended = set()  # the tasks that gave a result
    arrived = []  # (index, result) not yet handed to `done`
    results = [None] * len(tasks)
    failed = {}
    children = []
    try:
        # the collector of a child would touch, and so copy, every object of the parent
        gc.freeze()
        try:
            for _ in range(min(workers, len(tasks))):
                children.append(start_child(tasks))
        finally:
            gc.unfreeze()
        idle = list(children)
        busy = {}  # result pipe -> (child, task index, bytes read)
        while True:
            first_failure = min(failed) if failed else len(tasks)
            # after a failure only the tasks before it matter: the first failure is wanted
            order = [index for index in order if index < first_failure]
            while order and idle:
                held = sum(memory.get(entry[1], 0) for entry in busy.values())
                index = next((k for k in order if after.get(k, set()) <= ended and (
                    not held or held + memory.get(k, 0) <= budget)), None)
                if index is None:
                    break  # what is left waits for tasks running now
                child = idle.pop()
                order.remove(index)
                try:
                    send_index(child, index)
                except BrokenPipeError:  # killed while idle: the task goes to another
                    order.insert(0, index)
                    children.remove(child)
                    os.waitpid(child["pid"], 0)
                    close_pipes(child)
                    continue
                busy[child["results"]] = [child, index, bytearray()]
            # the results handled once the tasks they let start are running
            for index, value in arrived:
                results[index] = kept(index, value)
            arrived = []
            if not busy:
                if order:
                    raise Refusal("every worker process ended; nothing written")
                break
            ready, _, _ = select.select(list(busy), [], [])
            for pipe in ready:
                entry = busy[pipe]
                block = os.read(pipe, 1 << 20)
                if block:
                    entry[2] += block
                    if not message_complete(entry[2]):
                        continue
                del busy[pipe]
                child, index, data = entry
                kind, value = outcome_of(child, bytes(data[8:]) if block else None)
                if kind == "ok":
                    ended.add(index)
                    arrived.append((index, value))
                else:
                    failed[index] = value
                if block:
                    idle.append(child)
                else:
                    children.remove(child)  # it died: no more tasks for it
                    if not children and order:
                        break
            if not children and order:
                raise Refusal("every worker process ended; nothing written")
        for child in children:
            try:
                send_index(child, -1)
            except BrokenPipeError:  # it was killed while idle: waited for below
                pass
        for child in children:
            os.waitpid(child["pid"], 0)
            close_pipes(child)
        children = []
    except BaseException:
        stop_children(children)
        raise
    if failed:
        raise failed[min(failed)]
    return results


class Batch:
    """Tasks gathered for one run_all, each with the tasks it waits for, the megabytes it
    holds (0: little), its rank in the order they start in (lower first; equal ranks in
    task order) and a function of its result run in the parent as it comes."""

    def __init__(self):
        self.tasks, self.ranks, self.after, self.memory, self.then = [], [], {}, {}, {}

    def add(self, task, after=(), memory=0, rank=0, then=None):
        index = len(self.tasks)
        self.tasks.append(task)
        self.ranks.append(rank)
        if after:
            self.after[index] = list(after)
        if memory:
            self.memory[index] = memory
        if then is not None:
            self.then[index] = then
        return index

    def run(self, most=None, budget=None):
        """The results (those of tasks with a `then`: what it returned) on at most `most`
        children, the tasks of a memory given holding at most `budget` megabytes at once
        (or one alone)."""
        order = sorted(range(len(self.tasks)), key=lambda index: self.ranks[index])
        return run_all(self.tasks, worker_count(len(self.tasks), most), order, self.after,
                       self.result_of, self.memory, budget)

    def result_of(self, index, result):
        then = self.then.get(index)
        return result if then is None else then(result)


def start_child(tasks):
    """Forks a child that runs the tasks whose indices it reads from one pipe, writing each
    outcome, pickled and preceded by its length, into another."""
    commands_read, commands = os.pipe()
    results, results_write = os.pipe()
    pid = os.fork()
    if pid:
        os.close(commands_read)
        os.close(results_write)
        return dict(pid=pid, commands=commands, results=results)
    # the child: the parent alone answers an interrupt (it stops the children)
    status = 0
    try:
        os.close(commands)
        os.close(results)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        signal.signal(signal.SIGHUP, signal.SIG_DFL)
        while True:
            index = int.from_bytes(read_exactly(commands_read, 8), "little", signed=True)
            if index < 0:
                break
            try:
                outcome = ("ok", tasks[index]())
            except BaseException as failure:  # sent to the parent, which decides
                outcome = ("error", failure)
            give_back_memory()
            try:
                data = pickle.dumps(outcome, protocol=pickle.HIGHEST_PROTOCOL)
            except Exception:
                data = pickle.dumps(("error", RuntimeError(describe(outcome[1]))))
            sys.stdout.flush()
            sys.stderr.flush()
            write_all(results_write, len(data).to_bytes(8, "little") + data)
    except BaseException:
        status = 1
    finally:
        os._exit(status)


def give_back_memory():
    """Returns the memory a task freed to the system: a child that drew a map would hold
    its peak for the rest of the batch (glibc keeps freed memory for reuse)."""
    try:
        import ctypes
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):  # not glibc: the memory stays with the child
        pass


def read_exactly(fd, size):
    data = b""
    while len(data) < size:
        block = os.read(fd, size - len(data))
        if not block:
            raise EOFError
        data += block
    return data


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def send_index(child, index):
    write_all(child["commands"], index.to_bytes(8, "little", signed=True))


def message_complete(data):
    return len(data) >= 8 and len(data) >= 8 + int.from_bytes(data[:8], "little")


def close_pipes(child):
    for name in ("commands", "results"):
        try:
            os.close(child[name])
        except OSError:
            pass


def describe(value):
    return f"{type(value).__name__}: {value}"


def outcome_of(child, data):
    """(kind, value) of a task's message, or of a child that died before writing one."""
    if data is not None:
        try:
            kind, value = pickle.loads(data)
            if kind == "error" and not isinstance(value, BaseException):
                value = RuntimeError(describe(value))
            return kind, value
        except Exception:  # an unreadable message
            return "error", RuntimeError("a worker process sent an unreadable result")
    _, status = os.waitpid(child["pid"], 0)
    close_pipes(child)
    if os.WIFSIGNALED(status):
        number = os.WTERMSIG(status)
        cause = " (out of memory?)" if number == signal.SIGKILL else ""
        return "error", Refusal(f"a worker process was killed by signal {number}{cause}; "
                                "nothing written")
    return "error", Refusal(f"a worker process ended with status {os.WEXITSTATUS(status)} "
                            "without a result; nothing written")


def stop_children(children):
    """Ends the children still running (the parent is stopping)."""
    for child in children:
        try:
            os.kill(child["pid"], signal.SIGTERM)
        except ProcessLookupError:
            pass
    for child in children:
        close_pipes(child)
        try:
            os.waitpid(child["pid"], 0)
        except ChildProcessError:
            pass
