"""The manual-page generator (ruvo2wind.manpage): text that roff would read as
its own (a backslash, a leading dot or quote, minus signs, characters outside
ASCII) comes back as written; defaults are filled in as --help fills them; a
tool's parser is taken without running the tool."""

import argparse
import shutil
import signal
import subprocess
import sys
import unittest

import tool_fixtures  # noqa: F401  (puts the package on the path)
from ruvo2wind import io as rio
from ruvo2wind import manpage


def shown(page):
    """The page as groff renders it as plain UTF-8 text (blanks collapsed), and its warnings."""
    done = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", "-ww"], input=page,
                          capture_output=True, text=True, timeout=60)
    return " ".join(done.stdout.split()), done.stderr


@unittest.skipUnless(shutil.which("groff"), "no groff")
class Escaping(unittest.TestCase):
    CASES = [
        ("a backslash", r"a path C:\new\table"),
        ("a leading dot", ".hidden files are skipped"),
        ("a leading quote", "'quoted' first word"),
        ("minus signs and options", "-po 2 records; --mode 1 for -po 1"),
        ("characters outside ASCII", "Å² of each residue … ≥ 0"),
        ("a per cent sign, as argparse takes it", "95 %% intervals"),
        ("font escapes as text", r"\fB not bold \fR"),
    ]

    def test_help_texts_come_back_as_written(self):
        for name, text in self.CASES:
            with self.subTest(name):
                parser = rio.Parser(prog="tool", description="A tool.")
                parser.add_argument("--value", help=text)
                page, warnings = shown(manpage.render(parser, "ruvo2wind-tool", "9.9"))
                self.assertEqual(warnings, "")
                self.assertIn(text.replace("%%", "%"), page)

    def test_defaults_and_value_names_as_help_gives_them(self):
        parser = rio.Parser(prog="tool", description="First sentence. Second one.")
        parser.add_argument("records", nargs="+", help="record files")
        parser.add_argument("-o", "--out", metavar="DIR", default="db",
                            help="folder (default: %(default)s)")
        parser.add_argument("--flag", action="store_true", help="a switch")
        page, _ = shown(manpage.render(parser, "ruvo2wind-tool", "9.9"))
        for expected in ("NAME ruvo2wind-tool - First sentence SYNOPSIS",
                         "ruvo2wind-tool [-h] [-o DIR] [--flag] records [records ...]",
                         "folder (default: db)", "records record files", "--flag a switch",
                         "DESCRIPTION First sentence. Second one."):
            self.assertIn(expected, page)
        self.assertRegex(page, r"-o( DIR)?, --out DIR folder")


class TakingTheParser(unittest.TestCase):
    def test_the_parser_of_a_tool_without_running_it(self):
        parser = manpage.tool_parser("ruvo2wind.score:main")
        self.assertEqual(parser.prog, "score")
        self.assertIn("--calibration", parser._option_string_actions)
        # Nothing of the tool's run stays: argparse parses again, the signals are as they were.
        self.assertEqual(signal.getsignal(signal.SIGINT), signal.default_int_handler)
        self.assertEqual(rio.Parser(prog="x").parse_args([]), argparse.Namespace())

    def test_bad_entry_points_are_one_line(self):
        cases = [("no such module", "ruvo2wind.absent:main", "entry point ruvo2wind.absent:main"),
                 ("no such function", "ruvo2wind.score:absent", "has no attribute 'absent'"),
                 ("a function that parses nothing", "builtins:len",
                  "returned without parsing its arguments")]
        for name, entry, expected in cases:
            with self.subTest(name):
                with self.assertRaises(rio.ToolError) as raised:
                    manpage.tool_parser(entry)
                self.assertIn(expected, str(raised.exception))


if __name__ == "__main__":
    unittest.main()
