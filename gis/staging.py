"""How the GIS tools write the files a user keeps: each staged under a temporary name
beside its target and put in place whole by a rename once everything is written, with the
termination signals held while the renames run, so that a failure leaves none of them
behind; staged names that tell a later run whose they were; and the lock rule the
programs follow."""

import contextlib
import errno
import fcntl
import os
import re
import shutil
import signal
import socket
import tempfile
import time


def lock_file(fd, shared=False):
    """Takes a lock on an open file without waiting: "held", "busy" (another process holds
    it) or "unsupported". Some network and user-space file systems have no locks: the
    tools run without one there, as the programs do. Any other failure is an OSError."""
    try:
        fcntl.flock(fd, (fcntl.LOCK_SH if shared else fcntl.LOCK_EX) | fcntl.LOCK_NB)
    except BlockingIOError:
        return "busy"
    except OSError as failure:
        if failure.errno in (errno.ENOLCK, errno.EOPNOTSUPP):
            return "unsupported"
        raise
    return "held"


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def settle_file(temporary):
    """A fully written temporary file made ready to replace its target: the mode a new file
    gets (0666 less the umask) and its data on disk."""
    os.chmod(temporary, 0o666 & ~current_umask())
    fd = os.open(temporary, os.O_RDONLY | os.O_CLOEXEC)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


# The signals that end a tool (run_tool's and Python's SIGINT): held while a commit renames,
# delivered when it is done.
HELD_SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)


@contextlib.contextmanager
def signals_held():
    """Holds the termination signals for a `with` block: one that comes meanwhile waits and
    ends the tool just after the block, never between two renames of one commit. Held by
    the interpreter's handlers, not the signal mask: the mask is per thread, and GDAL's or
    numpy's threads would take the signal for the process."""
    came = []
    previous = {number: signal.signal(number, lambda number, _frame: came.append(number))
                for number in HELD_SIGNALS}
    try:
        yield
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)
        if came:
            handler = previous[came[0]]
            if callable(handler):
                handler(came[0], None)
            elif handler == signal.SIG_DFL:
                os.kill(os.getpid(), came[0])


# Tests stop a tool at a named instant to send it a signal there: GIS_TEST_PAUSE=NAME:FLAG
# makes the tool create the file FLAG at the instant NAME and wait until the test removes it.
# Unset (as for every user), nothing happens. The instants: "staged" (every file written,
# none renamed), "commit" (signals held, the first rename done, or for a directory the
# swap not yet done), "aside" (a directory swapped by two renames: the old one renamed
# aside, the new one not yet in).
PAUSE_VARIABLE = "GIS_TEST_PAUSE"


def pause_point(name):
    point, _, flag = os.environ.get(PAUSE_VARIABLE, "").partition(":")
    if point != name or not flag:
        return
    with open(flag, "w"):
        pass
    while os.path.exists(flag):
        time.sleep(0.01)


# --- staged names ---------------------------------------------------------------------------
# A staged file or directory is named ".<target name>.staged.<host>.<pid>.<random>", so that
# the next run of any of the tools in that directory finds the ones of a process that no
# longer runs (killed by SIGKILL, or its machine rebooted) and removes them. The host keeps
# a run on one machine from removing what a live run on another writes into a shared
# directory.

def host_name():
    return re.sub(r"[^A-Za-z0-9-]", "-", socket.gethostname().split(".")[0]) or "host"


def staged_prefix(final):
    return f".{os.path.basename(final)}.staged.{host_name()}.{os.getpid()}."


def stale_owner(name):
    """The pid of the dead process of this host that staged `name`, or None (not a staged
    name, another host's, or its process still alive)."""
    found = re.match(r"\..+\.staged\.([A-Za-z0-9-]+)\.([0-9]+)\.", name)
    if not found or found.group(1) != host_name():
        return None
    pid = int(found.group(2))
    if pid == os.getpid():
        return None
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return pid
    except OSError:  # alive, another user's
        return None
    return None


def remove_stale(directory):
    """Removes what dead runs of the tools left staged in `directory`."""
    try:
        names = os.listdir(directory or ".")
    except OSError:
        return
    for name in names:
        if stale_owner(name) is None:
            continue
        path = os.path.join(directory, name)
        try:
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        except FileNotFoundError:  # another run removed it first
            pass


def recover_directory(final):
    """Puts back the directory a dead run had moved aside in the middle of a swap by two
    renames (replace_directory), when `final` is missing."""
    parent = os.path.dirname(os.path.abspath(final))
    if os.path.lexists(final) or not os.path.isdir(parent):
        return
    for name in sorted(os.listdir(parent)):
        if name.startswith(f".{os.path.basename(final)}.staged.") and name.endswith(".old") \
                and stale_owner(name) is not None:
            os.rename(os.path.join(parent, name), final)
            return


def staged_directory(final):
    """A new empty directory beside `final`, to be filled and then swapped in for it by
    replace_directory; what dead runs left staged there is removed first."""
    parent = os.path.dirname(os.path.abspath(final))
    os.makedirs(parent, exist_ok=True)
    recover_directory(final)
    remove_stale(parent)
    return tempfile.mkdtemp(dir=parent, prefix=staged_prefix(final))


def replace_directory(staging, final):
    """Puts a staged directory in the place of `final`, signals held, so that `final` is
    always there, old or new: the two are swapped by one atomic exchange (renameat2) where
    the file system has it, and the old one, now at `staging`, is removed. Elsewhere the old
    one is renamed aside, the new one in, and the old removed; a run killed between the two
    renames leaves the old one aside, which the next run puts back (recover_directory)."""
    with signals_held():
        pause_point("commit")
        if not os.path.lexists(final):
            os.rename(staging, final)
        elif not exchanged(staging, final):
            aside = staging + ".old"
            os.rename(final, aside)
            pause_point("aside")
            os.rename(staging, final)
            os.rename(aside, staging)
    shutil.rmtree(staging, ignore_errors=True)


# GIS_TEST_NO_EXCHANGE set makes exchanged() fail as on a file system without the
# exchange, for the tests of the two renames; unset for every user.
NO_EXCHANGE_VARIABLE = "GIS_TEST_NO_EXCHANGE"


def exchanged(first, second):
    """Swaps two paths by Linux's renameat2(RENAME_EXCHANGE); False where the C library or
    the file system lacks it."""
    import ctypes
    if os.environ.get(NO_EXCHANGE_VARIABLE):
        return False
    libc = ctypes.CDLL(None, use_errno=True)
    call = getattr(libc, "renameat2", None)
    if call is None:
        return False
    call.argtypes = (ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint)
    at_cwd, exchange = -100, 2  # AT_FDCWD, RENAME_EXCHANGE
    if call(at_cwd, os.fsencode(first), at_cwd, os.fsencode(second), exchange) == 0:
        return True
    number = ctypes.get_errno()
    if number in (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP):
        return False
    raise OSError(number, os.strerror(number), second)


class StagedFiles:
    """Files written under temporary names beside their targets and renamed all at the
    end (commit), or all removed (discard); scratch files are removed either way."""

    def __init__(self):
        self.staged = []  # (temporary path, final path)
        self.scratch = []  # temporary paths removed at the end, whatever happens
        self.cleaned = set()  # directories whose stale staged files are removed

    def path_for(self, final):
        directory = os.path.dirname(final) or "."
        if directory not in self.cleaned:
            remove_stale(directory)
            self.cleaned.add(directory)
        handle, temporary = tempfile.mkstemp(dir=directory, prefix=staged_prefix(final),
                                             suffix=os.path.splitext(final)[1])
        os.close(handle)
        self.staged.append((temporary, final))
        return temporary

    def scratch_path(self, final):
        """A temporary file beside `final` that is removed however the tool ends."""
        path = self.path_for(final)
        self.scratch.append(path)
        return path

    def commit(self):
        """Renames every staged file to its target: all of them, a signal held until the
        last is in place: each target is then the old file or the new one, whole, and
        the targets are all old or all new."""
        pause_point("staged")
        self.remove_scratch()
        for temporary, _ in self.staged:
            settle_file(temporary)
        with signals_held():
            for index, (temporary, final) in enumerate(self.staged):
                os.replace(temporary, final)
                if index == 0:
                    pause_point("commit")
        self.staged = []

    def discard(self):
        self.remove_scratch()
        for temporary, _ in self.staged:
            if os.path.exists(temporary):
                os.remove(temporary)
        self.staged = []

    def remove_scratch(self):
        for temporary in self.scratch:
            if os.path.exists(temporary):
                os.remove(temporary)
        scratch = set(self.scratch)
        self.staged = [(t, f) for t, f in self.staged if t not in scratch]
        self.scratch = []


@contextlib.contextmanager
def staged_files(made_dirs=()):
    """StagedFiles for a `with` block that commits them: however the block ends early, the
    staged files are removed, and then the directories in `made_dirs` (made for them, the
    innermost last) that are left empty."""
    staged = StagedFiles()
    try:
        yield staged
    except BaseException:
        staged.discard()
        for directory in reversed(list(made_dirs)):
            if os.path.isdir(directory) and not os.listdir(directory):
                os.rmdir(directory)
        raise
