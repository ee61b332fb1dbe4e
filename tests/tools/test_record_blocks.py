"""The record reader reads plain files a block and a chain at a time: on
every file, valid or not, it must give exactly what reading the records one
line at a time gives, the same chains and values or the same error at the
same line, whatever the block size."""

import gzip
import os
import unittest
from unittest import mock

from tool_fixtures import DATA, TempDirCase

from ruvo2wind import io, records  # noqa: E402  (found through tool_fixtures)
from ruvo2wind.io import ToolError  # noqa: E402


def line_at_a_time(self, size=None):
    """Input.blocks as one line a block, never plain: the reader's per-record path."""
    for number, text in self:
        yield number, [text], False


def outcome(paths, mode, averaged=False, **checks):
    """(outputs per residue, every chain with its residues) of the records, or the error."""
    try:
        with records.open_predictions(paths, mode, averaged, **checks) as stream:
            return stream.columns, [(c.id, c.path, list(c.residues)) for c in stream]
    except ToolError as err:
        return str(err)


def edited(lines, edit):
    """The lines of a fixture with one edit: (line index, new text or None to remove,
    or a list of lines to put in its place)."""
    out = list(lines)
    for index, text in reversed(edit):
        out[index:index + 1] = [] if text is None else text if isinstance(text, list) else [text]
    return out


def fixture(name):
    with open(os.path.join(DATA, name), encoding="ascii") as file:
        return file.read().splitlines()


MODE2 = fixture("mode2.pred")  # 3ce8_A (lines 1-48) and 5f5s_B (lines 49-101)
AVERAGED = fixture("mode0-aw.pred")  # the same chains, -po 0 -aw


def field(line, start, width, text):
    """line with columns start .. start + width - 1 (1-based) replaced by text, right-aligned."""
    return line[:start - 1] + f"{text:>{width}}" + line[start - 1 + width:]


def reals(line, first, text):
    """line with its real fields from the first-th on (1-based, -po 2) replaced by text."""
    start = 36 + 12 * (first - 1)
    return line[:start] + text + line[start + len(text):]


# (name, fixture lines, edit, mode, -aw, checks, line end, last line ended, gzip)
CASES = [
    ("as written", MODE2, [], 2, False, {}, "\n", True, False),
    ("no line end after the last record", MODE2, [], 2, False, {}, "\n", False, False),
    ("CR LF line ends", MODE2, [], 2, False, {}, "\r\n", True, False),
    ("gzip", MODE2, [], 2, False, {}, "\n", True, True),
    ("a blank and a blank-only line inside a chain", MODE2, [(10, [MODE2[10], "", "   "])]),
    ("a first label left-aligned", MODE2, [(4, MODE2[4][:7] + "5      " + MODE2[4][14:])]),
    ("a second label that is not ASCII", MODE2, [(3, field(MODE2[3], 16, 10, "é"))]),
    ("a second label with an information separator", MODE2,
     [(3, field(MODE2[3], 16, 10, "\x1cY"))]),
    ("reals whose sum is beyond range", MODE2, [(3, reals(MODE2[3], 1, " 0.1797E+309" * 6))]),
    ("a real in exponent form", MODE2, [(3, reals(MODE2[3], 2, " 0.1234E-01 "))]),
    ("a real with an underscore", MODE2, [(3, reals(MODE2[3], 2, "  0.12_34   "))]),
    ("residues missing", MODE2, [(k, None) for k in range(52, 60)]),
    ("a pair swapped", MODE2, [(1, MODE2[2]), (2, MODE2[1])]),
    ("a record repeated", MODE2, [(9, [MODE2[9], MODE2[9]])]),
    ("a record of another chain inside one", MODE2, [(20, MODE2[48])]),
    ("a chain again after another", MODE2, [(100, [MODE2[100]] + MODE2[:3])], 2, False,
     {"numbered": False}),
    ("numbering from 1 again, any labels", MODE2, [(100, [MODE2[100]] + MODE2[48:50])], 2,
     False, {"numbered": False}),
    ("labels of another numbering", MODE2,
     [(k, field(MODE2[k], 8, 7, f"{k + 1}A")) for k in range(48)], 2, False,
     {"numbered": False}),
    ("a true class out of range", MODE2, [(7, field(MODE2[7], 27, 5, "4"))]),
    ("a predicted class of 0", MODE2, [(60, field(MODE2[60], 32, 5, "0"))]),
    ("a class that is not a number", MODE2, [(7, field(MODE2[7], 27, 5, "x"))]),
    ("a value that is not a number", MODE2, [(7, reals(MODE2[7], 1, "     nan    "))]),
    ("a value beyond range", MODE2, [(70, reals(MODE2[70], 3, " 0.1000E+310"))]),
    ("a field that is not a real", MODE2, [(7, reals(MODE2[7], 1, "   0.1 0.2  "))]),
    ("a record cut short", MODE2, [(30, MODE2[30][:50])]),
    ("a record of one more output", MODE2, [(30, MODE2[30] + "  0.5000    ")]),
    ("a record of one more output pair", MODE2, [(30, MODE2[30] + "  0.5000    " * 2)]),
    ("a control character in an id", MODE2, [(k, "3ce8\tA" + MODE2[k][6:]) for k in range(48)]),
    ("an id that begins with a blank", MODE2, [(5, " " + MODE2[5][1:])]),
    ("-po 2 records read as -po 1", MODE2, [], 1),
    ("-po 2 -aw", fixture("mode2-aw.pred"), [], 2),
    ("-po 1", fixture("mode1.pred"), [], 1),
    ("-po 0", fixture("mode0.pred"), [], 0),
    ("-po 0 of one output", fixture("rsa-mode0.pred"), [], 0),
    ("-po 0 -aw", AVERAGED, [], 0, True),
    ("-po 0 -aw, a negative deviation", AVERAGED, [(5, AVERAGED[5][:-12] + " -0.2500    ")], 0,
     True),
    ("lengths that hold", MODE2, [], 2, False, {"lengths": {"3ce8_A": 48, "5f5s_B": 53}}),
    ("a chain longer than its length", MODE2, [], 2, False,
     {"lengths": {"3ce8_A": 40, "5f5s_B": 53}}),
    ("a chain shorter than its length", MODE2, [], 2, False,
     {"lengths": {"3ce8_A": 48, "5f5s_B": 60}}),
    ("an id without a length", MODE2, [], 2, False, {"lengths": {"3ce8_A": 48}}),
]
DEFAULTS = (2, False, {}, "\n", True, False)  # mode, -aw, checks, line end, ended, gzip


class BlocksReadAsLines(TempDirCase):
    def test_every_file_reads_as_one_line_at_a_time_reads_it(self):
        for name, lines, edit, *given in CASES:
            mode, averaged, checks, end, ended, compressed = tuple(given) + DEFAULTS[len(given):]
            data = (end.join(edited(lines, edit)) + (end if ended else "")).encode("utf-8")
            path = self.path("records.pred")
            with open(path, "wb") as out:
                out.write(gzip.compress(data) if compressed else data)
            if "lengths" in checks:
                checks = dict(checks, lengths=records.Lengths(checks["lengths"], "lengths.fa"))
            with mock.patch.object(io.Input, "blocks", line_at_a_time):
                want = outcome([path], mode, averaged, **checks)
            for size in (None, 1, 700, 5000):  # the default; a line; inside and across chains
                with self.subTest(name, block=size), mock.patch.object(io, "BLOCK_BYTES",
                                                                       size or io.BLOCK_BYTES):
                    self.assertEqual(outcome([path], mode, averaged, **checks), want)

    def test_the_runs_of_plain_records_are_taken_whole(self):
        # the comparison above would hold trivially if every run were declined
        taken = []
        original = records._run_values

        def counted(*args):
            values = original(*args)
            taken.append(values is not None)
            return values

        with mock.patch.object(records, "_run_values", counted):
            found = outcome([os.path.join(DATA, "mode2.pred")], 2)
        self.assertEqual([len(chain[2]) for chain in found[1]], [48, 53])
        self.assertEqual(taken, [True, True])

    def test_two_files_and_an_id_in_both(self):
        first, second = self.path("a.pred"), self.path("b.pred")
        with open(first, "w", encoding="ascii") as out:
            out.write("\n".join(MODE2[:48]) + "\n")
        with open(second, "w", encoding="ascii") as out:
            out.write("\n".join(MODE2[48:] + MODE2[:2]) + "\n")
        for paths in ([first, second], [first, first]):
            with mock.patch.object(io.Input, "blocks", line_at_a_time):
                want = outcome(paths, 2)
            with self.subTest(paths=paths):
                self.assertIsInstance(want, str)
                self.assertEqual(outcome(paths, 2), want)


if __name__ == "__main__":
    unittest.main()
