"""How the GIS tools write the files a user keeps: each staged under a temporary name
beside its target and put in place whole by a rename once everything is written, so that
a failure leaves none of them behind; and the lock rule the programs follow."""

import contextlib
import errno
import fcntl
import os
import tempfile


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


def replace_file(temporary, final):
    """Puts a fully written temporary file (beside `final`) in the place of `final`: the
    mode a new file gets (0666 less the umask), its data on disk, then one rename, so that
    `final` is the old file or the new one, whole."""
    os.chmod(temporary, 0o666 & ~current_umask())
    fd = os.open(temporary, os.O_RDONLY | os.O_CLOEXEC)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
    os.replace(temporary, final)


class StagedFiles:
    """Files written under temporary names beside their targets and renamed all at the
    end (commit), or all removed (discard); scratch files are removed either way."""

    def __init__(self):
        self.staged = []  # (temporary path, final path)
        self.scratch = []  # temporary paths removed at the end, whatever happens

    def path_for(self, final):
        handle, temporary = tempfile.mkstemp(
            dir=os.path.dirname(final) or ".", prefix="." + os.path.basename(final) + ".",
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
        self.remove_scratch()
        for temporary, final in self.staged:
            replace_file(temporary, final)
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
