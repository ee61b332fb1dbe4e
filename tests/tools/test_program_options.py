"""The Python copy of the program's option table and text limits
(ruvo2wind.program_options) against the program: the table as the program
prints it (tests/tables/print_option_table), and option values taken or
refused by both alike."""

import os
import subprocess
import unittest

from tool_fixtures import PROGRAM, TempDirCase

from ruvo2wind import program_options

BUILD = os.environ.get("RUVO_BUILD_DIR", "")
TABLE_PRINTER = os.environ.get("RUVO_OPTION_TABLE_BIN") or (
    os.path.join(BUILD, "print_option_table") if BUILD else "")


class OptionTable(unittest.TestCase):
    @unittest.skipUnless(TABLE_PRINTER and os.access(TABLE_PRINTER, os.X_OK),
                         "tests/tables/print_option_table not built")
    def test_the_table_and_limits_are_the_programs(self):
        printed = subprocess.run([TABLE_PRINTER], capture_output=True, text=True, check=True)
        self.assertEqual(program_options.table_text(), printed.stdout)


@unittest.skipUnless(PROGRAM and os.access(PROGRAM, os.X_OK), "the program is not built")
class OptionValues(TempDirCase):
    def test_values_refused_by_the_checks_are_refused_by_the_program(self):
        # (option, value): the program reads the value and then fails on the
        # missing list file, or refuses the value first; the Python checks of a
        # training run's value must say the same.
        cases = [("-wi", "13"), ("-wi", "2.5"), ("-wi", "0"), ("-wi", "1000000"),
                 ("-wi", "1000001"), ("-wi", "True"), ("-wi", "+7"), ("-wi", "2147483648"),
                 ("-h1", " 25 "), ("-m", "0"), ("-mi", "1"), ("-np", "-3"), ("-r", "0"),
                 ("-u", "0.01"), ("-u", "-0.01"), ("-u", "-0.0"), ("-u", ".5"), ("-u", "5d-1"),
                 ("-u", "1.5+3"), ("-u", "1e-400"), ("-u", "1e400"), ("-u", "nan"),
                 ("-u", "inf"), ("-u", "0,01"), ("-u", "0.01;"), ("-p", "0.8 0.9"),
                 ("-a", "0.2"), ("-a", "1e-7"), ("-a", "1e9"), ("-a", "99999999"),
                 ("-gf", "2"), ("-d", "-db"), ("-d", "db")]
        for name, value in cases:
            with self.subTest(option=name, value=value):
                done = subprocess.run([PROGRAM, "-l", self.path("none.in"), name, value],
                                      capture_output=True, text=True, timeout=60)
                program_took = "none.in: cannot open" in done.stderr
                fault = (program_options.value_fault(name, value)
                         or program_options.training_fault(name, value))
                self.assertEqual(fault is None, program_took, f"{fault} / {done.stderr}")


if __name__ == "__main__":
    unittest.main()
