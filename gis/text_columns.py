"""Reads the one-line-per-cell text files (the programs' outputs, an area's files) in chunks of
lines: numbers by pandas' C parser, checked line by line for the field count, with the line
number of the first fault. Memory is one chunk whatever the file's size."""

import os

import numpy as np

# Bytes of text read at once (GIS_CHUNK_BYTES overrides it, for the tests of chunks): a
# parse of a chunk holds a few times its size, in each of the export's worker processes.
CHUNK_BYTES = int(os.environ.get("GIS_CHUNK_BYTES", 2 << 20))

# Python's float() and pandas' "round_trip" parser are both CPython's correctly rounded
# conversion, so the fast path gives the very doubles of float(token) (a test compares them).
EXACT = "round_trip"
# pandas' "high" parser: the digits (at most 17) gathered into a double as an integer, then
# one multiplication or division by a power of ten from a table of doubles. When a token has
# at most 15 digits and no exponent part, that integer is below 2^53 and the power of ten
# (at most 10^15) is exact too, so the one IEEE operation is correctly rounded: the same
# double as float(token). Blocks of such tokens (the programs' fixed-decimal outputs) take it.
SHORT = "high"
SHORT_FIELD = 15
# For tests of presence only (nan or a number): the last-digit error of the "high" parser on
# longer tokens cannot turn a number into NaN or back.
ROUGH = "high"


class TextFault(Exception):
    """A line that is not what the file should hold: (path, line number, what is wrong)."""

    def __init__(self, path, number, what):
        super().__init__(f"{path} line {number}: {what}")
        self.path, self.number, self.what = path, number, what


def fields_of(line):
    """A line's fields as the programs split them: tabs, a run of tabs counting as one."""
    return [field for field in line.rstrip(b"\r\n").split(b"\t") if field]


def chunks(path, limit=None, start=0, end=None, first=1):
    """(first line number, bytes of whole lines) of a file, at most `limit` lines in all;
    a last line without a line feed is left out (the caller knows it from the file's size).
    `start`, `end` and `first` read one piece of line_ranges: its bytes, whose first line
    is line `first` of the file (`limit` still counts from the file's first line)."""
    number = first
    rest = b""
    with open(path, "rb") as source:
        source.seek(start)
        left = None if end is None else end - start
        while limit is None or number <= limit:
            block = source.read(CHUNK_BYTES if left is None else min(CHUNK_BYTES, left))
            if not block:
                return
            if left is not None:
                left -= len(block)
            block = rest + block
            cut = block.rfind(b"\n") + 1
            rest = block[cut:]
            if cut == 0:
                continue
            block = block[:cut]
            lines = block.count(b"\n")
            if limit is not None and number + lines - 1 > limit:
                keep = limit - number + 1
                at = -1
                for _ in range(keep):
                    at = block.index(b"\n", at + 1)
                block, lines = block[:at + 1], keep
            yield number, block, lines
            number += lines


def line_ranges(path, parts):
    """Byte ranges [start, end) that split a file's complete lines into at most `parts`
    pieces of about equal size, each ending just after a line feed; a last line without a
    line feed is in none (as chunks leaves it out)."""
    size = os.path.getsize(path)
    with open(path, "rb") as source:
        end = last_line_end(source, size)
        cuts = [0]
        for k in range(1, parts):
            cut = next_line_start(source, max(size * k // parts, cuts[-1]), end)
            if cut is None:
                break
            if cut > cuts[-1]:
                cuts.append(cut)
    return [(a, b) for a, b in zip(cuts, cuts[1:] + [end]) if b > a]


def next_line_start(source, at, end):
    """The offset just after the first line feed at or after `at`, if it is before `end`."""
    source.seek(at)
    while at < end:
        block = source.read(min(1 << 16, end - at))
        if not block:
            return None
        found = block.find(b"\n")
        if found >= 0:
            cut = at + found + 1
            return cut if cut < end else None
        at += len(block)
    return None


def last_line_end(source, size):
    """The offset just after the file's last line feed (0 when it has none)."""
    at = size
    while at > 0:
        step = min(1 << 16, at)
        source.seek(at - step)
        found = source.read(step).rfind(b"\n")
        if found >= 0:
            return at - step + found + 1
        at -= step
    return 0


def count_range(path, start, end):
    """Line feeds in bytes [start, end) of a file."""
    lines = 0
    with open(path, "rb") as source:
        source.seek(start)
        left = end - start
        while left > 0:
            block = source.read(min(CHUNK_BYTES, left))
            if not block:
                break
            left -= len(block)
            lines += block.count(b"\n")
    return lines


def clean(block, lines, width):
    """True when every line of the block holds exactly `width` fields split by single tabs:
    then the C parser's columns are the programs' fields. (No carriage return, no two tabs
    or line feeds side by side, none at the start, and `lines * (width - 1)` tabs in all;
    found from the separators' positions, one pass over the bytes.)"""
    raw = np.frombuffer(block, dtype=np.uint8)
    at = np.flatnonzero(raw <= 13)
    kinds = raw[at]
    if (kinds == 13).any():
        return False
    separator = (kinds == 9) | (kinds == 10)
    at, kinds = at[separator], kinds[separator]
    if len(at) and (at[0] == 0 or (np.diff(at) == 1).any()):
        return False
    return int(np.count_nonzero(kinds == 9)) == lines * (width - 1)


def load_parser():
    """Imports pandas here, before a tool forks the children that parse with it: they then
    share its pages instead of each importing it (40 MB a child)."""
    import pandas  # noqa: F401


def parse_block(block, lines, width, precision=EXACT, usecols=None):
    """The block's numbers as a (lines, width or len(usecols)) float64 array, or None when
    the C parser refuses a token (the caller then looks for the line)."""
    import io
    import pandas
    try:
        frame = pandas.read_csv(io.BytesIO(block), sep="\t", header=None, names=range(width),
                                usecols=usecols, dtype=np.float64, engine="c",
                                float_precision=precision, keep_default_na=False,
                                na_values=["nan", "-nan", "NaN", "-NaN"], na_filter=True)
    except (ValueError, TypeError):
        return None
    values = frame.to_numpy(dtype=np.float64)
    return values if values.shape[0] == lines else None


def picked_fields(block, lines, width, columns):
    """Some fields of every line of a clean block (see clean) as a (lines, len(columns))
    float64 array, each value float() of its token: the literal reading, with no parser
    library, for the few short fields of a wide file (its other bytes are only scanned for
    the separators). None when a token is not a number or holds a blank."""
    wanted = sorted(set(columns))
    raw = np.frombuffer(block, dtype=np.uint8)
    # a clean block's separators: lines * width of them, each the end of a field
    ends = np.flatnonzero((raw == 9) | (raw == 10))
    starts = np.concatenate(([0], ends[:-1] + 1)).reshape(lines, width)[:, wanted].ravel()
    ends = ends.reshape(lines, width)[:, wanted].ravel()
    if len(wanted) < width:
        # the bytes of the wanted fields, each with the separator after it, side by side
        sizes = ends + 1 - starts
        at = np.repeat(starts - (np.cumsum(sizes) - sizes), sizes)
        block = raw[at + np.arange(len(at))].tobytes()
    if any(blank in block for blank in (b" ", b"\x0b", b"\x0c")):
        return None  # split() would cut the token or drop it
    tokens = block.split()
    try:
        values = np.fromiter(map(float, tokens), dtype=np.float64, count=len(tokens))
    except ValueError:
        return None
    values = values.reshape(lines, len(wanted))
    return values[:, [wanted.index(c) for c in columns]]


def to_number(token):
    """float() of a field as the programs read it, or None."""
    try:
        return float(token)
    except ValueError:
        return None


def slow_rows(path, first, block, width, exact_width=True, columns=None):
    """The literal reading of a block, line by line; raises TextFault at the first bad line.
    `columns` picks fields (default all `width`); a line needs `width` fields exactly, or at
    least `width` when exact_width is False."""
    picked = list(range(width)) if columns is None else list(columns)
    out = np.empty((block.count(b"\n"), len(picked)))
    for index, line in enumerate(block.split(b"\n")[:-1]):
        fields = fields_of(line)
        number = first + index
        if (exact_width and len(fields) != width) or len(fields) < width:
            raise TextFault(path, number, f"{len(fields)} values where a line holds {width}")
        for place, column in enumerate(picked):
            value = to_number(fields[column])
            if value is None:
                text = fields[column].decode("ascii", "replace")
                raise TextFault(path, number, f"'{text}' is not a number")
            out[index, place] = value
    return out


def short_tokens(block):
    """True when every field of a clean block has at most SHORT_FIELD characters and no
    exponent part: then SHORT parses it exactly."""
    if b"e" in block or b"E" in block:
        return False
    ends = np.flatnonzero(np.frombuffer(block, dtype=np.uint8) <= 10)  # tabs and line feeds
    return ends[0] <= SHORT_FIELD and (len(ends) < 2 or int(np.diff(ends).max()) <= SHORT_FIELD + 1)


def read_block(path, first, block, lines, width, precision=EXACT):
    """Every value of a block of an output file (exactly `width` numbers per line)."""
    if clean(block, lines, width):
        if precision == EXACT and short_tokens(block):
            precision = SHORT
        values = parse_block(block, lines, width, precision)
        if values is not None:
            return values
    return slow_rows(path, first, block, width)


class LineTaker:
    """The lines of files read one after the other, handed out n at a time, as bytes of
    whole lines."""

    def __init__(self, paths):
        self.paths = list(paths)
        self.source = None
        self.buffer = b""
        self.lines = 0  # line feeds in the buffer

    def read(self):
        while True:
            if self.source is None:
                if not self.paths:
                    return b""
                self.source = open(self.paths.pop(0), "rb")
            block = self.source.read(CHUNK_BYTES)
            if block:
                return block
            self.source.close()
            self.source = None

    def take(self, n):
        blocks = [self.buffer]
        while self.lines < n:
            block = self.read()
            if not block:
                break
            blocks.append(block)
            self.lines += block.count(b"\n")
        self.buffer = b"".join(blocks)
        if self.lines == 0:
            return b""
        ends = np.flatnonzero(np.frombuffer(self.buffer, dtype=np.uint8) == 10)
        cut = int(ends[min(n, len(ends)) - 1]) + 1
        taken, self.buffer = self.buffer[:cut], self.buffer[cut:]
        self.lines -= min(n, len(ends))
        return taken

    def close(self):
        if self.source is not None:
            self.source.close()
            self.source = None


def plain_lines(block):
    """True when splitting the block's lines at each tab gives the programs' fields: no run
    of tabs, no tab at a line's start or end, no carriage return, no empty line."""
    return not (any(bad in block for bad in (b"\t\t", b"\n\t", b"\t\n", b"\r", b"\n\n"))
                or block.startswith((b"\t", b"\n")))


def leading_fields(block, fields):
    """Each line of a block of whole lines cut to its first `fields` fields, joined by commas
    and ended by one: the start of a CSV row, a line each (b"lon,lat,\n"). A line of no field
    gives an empty line."""
    if plain_lines(block):
        cut = [b",".join(line.split(b"\t", fields)[:fields]) + b"," for line in block.split(b"\n")]
    else:
        cut = [b",".join(f[:fields]) + b"," if f else b""
               for f in map(fields_of, block.split(b"\n"))]
    cut[-1] = b""  # after the last line feed
    return b"\n".join(cut)


def prefixed_lines(starts, right):
    """Line k of `starts` (as leading_fields makes them) then the fields of line k of `right`
    joined by commas, for every line; None when the blocks' line counts differ."""
    if plain_lines(right):
        values = right.replace(b"\t", b",").split(b"\n")
    else:
        values = [b",".join(fields_of(line)) for line in right.split(b"\n")]
    heads = starts.split(b"\n")
    if len(heads) != len(values):
        return None
    return b"\n".join(map(bytes.__add__, heads, values))


def joined_lines(left, right, fields):
    """Line k of `left` cut to its first `fields` fields, then line k of `right`, joined by
    commas (tabs become commas too); the blocks hold the same number of clean lines (single
    tabs, no carriage returns; `left` has more than `fields` fields a line). None when they
    are not so."""
    if not (plain_lines(left) and plain_lines(right)) or \
            any(line.count(b"\t") < fields for line in left.split(b"\n")[:-1]):
        return None
    return prefixed_lines(leading_fields(left, fields), right)


# The bytes of numbers as the tools and programs write them: digits, sign, point, exponent,
# and the letters of nan and inf. A block of only these has no word that float() reads
# other than by its digits (no NA, no NaN in capitals), so its NaNs are where "nan" stands.
NUMBER_BYTES = np.zeros(256, dtype=bool)
NUMBER_BYTES[list(b"0123456789+-.eEnaif\t\n")] = True
NUMBER_TEXT = bytes(np.flatnonzero(NUMBER_BYTES).astype(np.uint8))


def nan_in_fields(block, lines, width, fields):
    """Per line of a clean block of `width` fields, whether any of `fields` is nan, found in
    the text (no parsing); None when the block is not clean or holds other bytes."""
    if not clean(block, lines, width):
        return None
    if block.translate(None, NUMBER_TEXT):
        return None
    missing = np.zeros(lines, dtype=bool)
    if b"nan" not in block:
        return missing
    raw = np.frombuffer(block, dtype=np.uint8)
    at = np.flatnonzero(raw[:-2] == ord("n"))   # "n" starts "nan" or ends "inf"
    at = at[(raw[at + 1] == ord("a")) & (raw[at + 2] == ord("n"))]
    ends = np.flatnonzero(raw == 10)
    line = np.searchsorted(ends, at)
    if len(fields) < width:
        tabs = np.flatnonzero(raw == 9)
        starts = np.concatenate([[0], ends[:-1] + 1])
        field = np.searchsorted(tabs, at) - np.searchsorted(tabs, starts[line])
        at_wanted = np.isin(field, fields)
        line = line[at_wanted]
    missing[line] = True
    return missing
