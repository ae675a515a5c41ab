#!/usr/bin/python3
"""The fast paths of the GIS tools' text handling against the literal ones: pandas' parsers
against float() on every kind of token, the numpy CSV join against a line-by-line join, and
arbo-lines against Python's repr.

usage: gis_text_test.py TOOLS_DIR ARBO_LINES"""

import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gis_fixture as fx  # noqa: E402

fx.require("numpy", "pandas")
import numpy as np  # noqa: E402

sys.path.insert(0, os.path.abspath(sys.argv[1]))
import text_columns as tc  # noqa: E402

arbo_lines = sys.argv[2]
checks = fx.Failures()
rng = np.random.default_rng(16)


def bits(value):
    return struct.pack("<d", value) if value == value else b"nan"


def tokens():
    """Tokens as the programs write them and as other tools might."""
    fixed = [f"{v:.{d}f}" for d in (0, 1, 2, 6) for v in
             np.concatenate([rng.random(3000) * 10.0 ** rng.integers(-3, 13, 3000),
                             -rng.random(500) * 100])]
    shortest = [repr(float(v)) for v in rng.random(3000) * 10.0 ** rng.integers(-30, 30, 3000)]
    edge = ["0.00", "18", "-0.5", "nan", "-nan", "1e5", "1.5E-3", "123456789012345",
            "999999999999999", "0.00000000000001", "1234567890123456", "9007199254740993",
            "0.1234567890123456789", "2.2250738585072014e-308", "4.9e-324", "1.7976931348623157e308",
            "inf", "-inf", "-0.0", "365.00", "0.30000000000000004", "1180591620717411303424"]
    return edge + fixed + shortest


def check_parsers():
    every = tokens()
    short = [t for t in every if len(t) <= tc.SHORT_FIELD and "e" not in t.lower()]
    for name, group, width in (("all tokens", every, 1), ("short tokens", short, 1),
                               ("short tokens, 12 a line", short[:len(short) // 12 * 12], 12)):
        lines = ["\t".join(group[k:k + width]) for k in range(0, len(group), width)]
        block = ("\n".join(lines) + "\n").encode()
        got = tc.read_block("table", 1, block, len(lines), width).ravel()
        for token, value in zip(group, got):
            if bits(float(token)) != bits(float(value)):
                checks.check(False, f"{name}: '{token}' read as {value!r}, float() gives {float(token)!r}")
                break
        if name.startswith("short"):
            checks.check(tc.short_tokens(block), f"{name}: the block does not take the fast parser")
    checks.check(not tc.short_tokens(b"1234567890123456\n"), "a 16-digit token takes the fast parser")
    checks.check(not tc.short_tokens(b"1.5e3\t2\n"), "an exponent takes the fast parser")


def check_picked_fields():
    """Fields picked from a clean block against float() of each line's fields: any columns,
    in any order; a token that is not a number, or holds a blank, gives None (the caller then
    reads the block line by line)."""
    every = tokens()
    width = 9
    table = np.array(every[:len(every) // width * width]).reshape(-1, width)
    block = ("\n".join("\t".join(row) for row in table) + "\n").encode()
    for columns in ((8,), (0,), (3, 0, 8), (2, 2), tuple(range(width))):
        got = tc.picked_fields(block, len(table), width, columns)
        literal = np.array([[float(row[c]) for c in columns] for row in table])
        checks.check(got is not None and got.shape == literal.shape and
                     [bits(v) for v in got.ravel()] == [bits(v) for v in literal.ravel()],
                     f"fields {columns}: picked values differ from float()")
    one = ("\n".join(every) + "\n").encode()
    got = tc.picked_fields(one, len(every), 1, (0,))
    checks.check(got is not None and [bits(v) for v in got[:, 0]] ==
                 [bits(float(t)) for t in every], "one field a line: values differ from float()")
    for bad in (b"1\tx\n2\t3\n", b"1\t2 5\n3\t4\n", b"1\t-\n2\t3\n", b"1\t \n2\t4 5\n"):
        checks.check(tc.picked_fields(bad, 2, 2, (1,)) is None, f"{bad!r} was read")
    checks.check(tc.picked_fields(b"1\tx\n2\t3\n", 2, 2, (0,)).tolist() == [[1.0], [2.0]],
                 "a word in a field not picked stopped the others")


def check_nan_text():
    """NaNs found in the text are the fields float() reads as NaN; other words fall back."""
    choices = np.array(["nan", "-nan", "1.5", "inf", "-0.25", "1e-05", "17.123456789012345"])
    table = choices[rng.integers(0, len(choices), (3000, 9))]
    block = ("\n".join("\t".join(row) for row in table) + "\n").encode()
    literal = np.isnan(np.vectorize(float)(table))
    for fields in ((2, 3, 5, 6, 8), tuple(range(9)), (0,)):
        got = tc.nan_in_fields(block, len(table), 9, fields)
        checks.check(got is not None and np.array_equal(got, literal[:, list(fields)].any(axis=1)),
                     f"nan in fields {fields}: found in the text differs from float()")
    checks.check(tc.nan_in_fields(b"NaN\t1\n", 1, 2, (0,)) is None, "NaN in capitals was read as text")
    checks.check(tc.nan_in_fields(b"NA\t1\n", 1, 2, (0,)) is None, "NA was read as text")


def check_join():
    places = [f"{rng.random() * 360 - 180!r}\t{rng.random() * 180 - 90!r}\t1\t2\t3\t4\t5\t6\t{k}"
              for k in range(5000)]
    values = ["\t".join(f"{v:.2f}" for v in rng.random(12)) for _ in range(5000)]
    left = ("\n".join(places) + "\n").encode()
    right = ("\n".join(values) + "\n").encode()
    expected = "".join(",".join(p.split("\t")[:2] + v.split("\t")) + "\n" for p, v in zip(places, values))
    checks.check(tc.joined_lines(left, right, 2) == expected.encode(), "the numpy CSV join differs")
    checks.check(tc.joined_lines(b"1\t2\n", b"3\n", 2) is None, "a line of two fields was joined")
    checks.check(tc.joined_lines(b"1\t\t2\t3\n", b"3\n", 2) is None, "a run of tabs was joined")
    # lines the C parser's split would misread: runs of tabs, a leading tab, a carriage
    # return, lines of one or two fields; rows as the literal join of fields makes them
    pieces = ["1.5", "-2", "nan", "", "\t", "\r", "17"]
    for _ in range(300):
        rows = [(("\t".join(rng.choice(pieces, rng.integers(1, 5)))),
                 "\t".join(rng.choice(pieces, rng.integers(1, 4)))) for _ in range(rng.integers(1, 6))]
        rows = [(p, v) for p, v in rows if tc.fields_of(p.encode()) and tc.fields_of(v.encode())]
        if not rows:
            continue
        left = "".join(p + "\n" for p, _ in rows).encode()
        right = "".join(v + "\n" for _, v in rows).encode()
        literal = b"".join(b",".join(tc.fields_of(p.encode())[:2] + tc.fields_of(v.encode())) + b"\n"
                           for p, v in rows)
        got = tc.prefixed_lines(tc.leading_fields(left, 2), right)
        checks.check(got == literal, f"CSV rows of {left!r} and {right!r}: {got!r}, not {literal!r}")
    checks.check(tc.prefixed_lines(b"1,2,\n", b"3\n4\n") is None, "rows of unequal line counts were joined")


def check_pieces():
    """A file cut into pieces by line_ranges, each read by chunks from its first line number,
    gives every complete line once with the number chunks gives it: whatever the piece count,
    with a last line cut or not, with lines longer than a piece."""
    lengths = [1, 2, 30, 1, 200000, 5, 0, 70, 3]
    lines = [b"%d\t" % k + b"7" * n for k, n in enumerate(lengths * 5)]
    with tempfile.TemporaryDirectory() as work:
        for tail in (b"", b"cut", b"\n"):
            path = os.path.join(work, "lines.txt")
            with open(path, "wb") as out:
                out.write(b"".join(line + b"\n" for line in lines) + tail)
            whole = list(tc.chunks(path))
            expected = b"".join(block for _, block, _ in whole)
            texts = expected.split(b"\n")
            for parts in (1, 2, 3, 7, 45, 200):
                ranges = tc.line_ranges(path, parts)
                counts = [tc.count_range(path, a, b) for a, b in ranges]
                got, number = [], 1
                for (a, b), count in zip(ranges, counts):
                    for first, block, n in tc.chunks(path, start=a, end=b, first=number):
                        checks.check(texts[first - 1] == block.split(b"\n")[0],
                                     f"{parts} pieces: line {first} misnumbered")
                        got.append(block)
                    number += count
                checks.check(b"".join(got) == expected and len(ranges) <= parts,
                             f"{parts} pieces, tail {tail!r}: the pieces do not give the file's lines")
        with open(path, "wb") as out:
            out.write(b"no line feed at all")
        checks.check(tc.line_ranges(path, 4) == [], "a file of no complete line has a piece")


def check_arbo_lines():
    if not os.access(arbo_lines, os.X_OK):
        print(f"SKIP arbo-lines: {arbo_lines} is not built")
        return
    values = np.concatenate([rng.random(60000) * 10.0 ** rng.integers(-30, 30, 60000),
                             rng.standard_normal(30000),
                             rng.random(30000).astype(np.float32).astype(np.float64) * 1000,
                             np.round(rng.random(30000) * 1000, 2),
                             [0.0, -0.0, np.nan, np.inf, -np.inf, 1e16, 1e15, 9999999999999998.0,
                              1e-4, 1e-5, 0.0001234, 123456789012345678.0, 5e-324,
                              1.7976931348623157e308, 0.1, 100.0, -2.5, 12.123000144958496]])
    values = values[:len(values) // 3 * 3]
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "lines.txt")
        result = subprocess.run([arbo_lines, "3", out], input=values.tobytes(), capture_output=True)
        checks.check(result.returncode == 0, f"arbo-lines: status {result.returncode} {result.stderr!r}")
        got = open(out).read().split("\n")[:-1]
        expected = ["\t".join(map(repr, row)) for row in values.reshape(-1, 3).tolist()]
        wrong = [(g, e) for g, e in zip(got, expected) if g != e]
        checks.check(len(got) == len(expected) and not wrong, f"arbo-lines differs from repr: {wrong[:3]}")
        cut = subprocess.run([arbo_lines, "3", out], input=values[:4].tobytes(), capture_output=True)
        checks.check(cut.returncode == 1 and cut.stderr.count(b"\n") == 1,
                     f"arbo-lines on input ending inside a line: {cut.returncode} {cut.stderr!r}")


check_parsers()
check_nan_text()
check_picked_fields()
check_join()
check_pieces()
check_arbo_lines()
checks.finish()
