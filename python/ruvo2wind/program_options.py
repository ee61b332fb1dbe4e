"""The program's option table and text limits, for the tools and the
workflows: which options the program takes, what kind of value each takes,
the bounds a training run puts on them, and how long names may be. The
program's own table (src/run/options.cpp) is the original; the tools' test
test_program_options.py checks that this copy says the same.

    OPTIONS           {name: Option}, in the order of the help screen
    TEXT_CAPACITY     characters of a name, directory, id or option record
    TYPE_CAPACITY     characters of a type name and of the database directory
                      in a list file's first record
    MAX_TYPES         input types, and output types, of a list file
    value_fault(name, value)     why the program refuses this option value
    training_fault(name, value)  why a training run refuses it
"""

import dataclasses
import math
import re

TEXT_CAPACITY = 3600
TYPE_CAPACITY = 120
MAX_TYPES = 100
MAX_NETWORK_SIZE = 1000000  # the largest window or hidden layer


@dataclasses.dataclass(frozen=True)
class Option:
    name: str  # the switch, matched exactly
    kind: str  # text, integer, real, flag (no value) or help
    least: int = None  # smallest value a training run takes (None: no bound)
    most: int = None  # largest value taken (None: no bound)
    held_by_weights_file: bool = False  # must survive the weights file's F14.5 field (-a)
    what: str = ""  # what it sets, for messages

    @property
    def takes_value(self):
        return self.kind in ("text", "integer", "real")


def _size(name, what):
    return Option(name, "integer", 1, MAX_NETWORK_SIZE, what=what)


OPTIONS = {o.name: o for o in (
    Option("-l", "text", what="database list file"),
    Option("-d", "text", what="database directory"),
    Option("-wf", "text", what="weights file to read"),
    Option("-owf", "text", what="weights file to write"),
    Option("-pr1", "text", what="id to predict"),
    Option("-prl", "text", what="list of ids to predict"),
    Option("-m", "integer", 1, what="number of epochs"),
    Option("-np", "integer", what="ids of the list to use"),
    Option("-r", "integer", what="seed"),
    Option("-cv", "integer", what="test fold"),
    Option("-f", "real", what="fraction of the test fold"),
    _size("-wi", "input window"),
    _size("-wo", "output window"),
    _size("-h1", "hidden layer 1"),
    _size("-h2", "hidden layer 2"),
    Option("-mi", "integer", 1, what="early-stopping limit"),
    Option("-a", "real", held_by_weights_file=True, what="activation parameter"),
    Option("-u", "real", what="learning rate"),
    Option("-p", "real", what="momentum"),
    _size("-hf", "filter hidden layers"),
    Option("-nf", "flag", what="filter network"),
    Option("-gf", "real", what="guiding factor"),
    Option("-ng", "flag", what="no distance guiding"),
    Option("-gi", "integer", what="global inputs"),
    Option("-go", "integer", what="global outputs"),
    Option("-po", "integer", what="output mode"),
    Option("-df", "flag", what="degeneracy files"),
    Option("-sv", "flag", what="server partition"),
    Option("-aw", "text", what="list of weights files to average"),
    Option("-dw", "flag", what="networks sized per weights file"),
    Option("-gm", "integer", what="normalisation of global inputs"),
    Option("-h", "help", what="help screen"),
)}

_INTEGER = re.compile(r"[+-]?[0-9]+")
# Decimal and exponent forms; the exponent letter E or D, or a bare sign.
_REAL = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[EeDd][+-]?[0-9]+|[+-][0-9]+)?")
_SPECIAL = re.compile(r"[+-]?(?:nan|inf|infinity)", re.IGNORECASE)


def table_text():
    """The table and limits in the lines of tests/tables/print_option_table."""
    def bound(value):
        return "-" if value is None else str(value)

    lines = [f"option {o.name} {o.kind} {bound(o.least)} {bound(o.most)} "
             f"{int(o.held_by_weights_file)}" for o in OPTIONS.values()]
    lines += [f"limit text_capacity {TEXT_CAPACITY}", f"limit type_capacity {TYPE_CAPACITY}",
              f"limit max_types {MAX_TYPES}"]
    return "\n".join(lines) + "\n"


def number(option, value):
    """The number of an integer or real option's value, as the program reads
    it, or None where the program refuses it."""
    item = value.strip(" \t")
    if option.kind == "integer":
        if not _INTEGER.fullmatch(item) or not -2**31 <= int(item) < 2**31:
            return None
        return int(item)
    if _SPECIAL.fullmatch(item) or not _REAL.fullmatch(item):
        return None
    # Python's spelling: exponent letter e, and an e before a bare sign.
    text = re.sub(r"(?<=[0-9.])([+-][0-9]+)$", r"e\1", item.replace("D", "e").replace("d", "e"))
    result = float(text)
    return result if math.isfinite(result) else None


def value_fault(name, value):
    """Why the program refuses `value` as the value of option `name` (its
    next argument), or None. A value starting with "-" is examined again as
    an option and ends the run: the program takes no negative numbers."""
    option = OPTIONS[name]
    if not option.takes_value:
        return None
    if value.startswith("-"):
        return (f"{name} {value}: a value starting with '-' is read as an option "
                "(the program takes no negative numbers)")
    if option.kind == "text":
        if len(value.rstrip(" ")) > TEXT_CAPACITY:
            return f"{name}: a name keeps at most {TEXT_CAPACITY} characters"
        return None
    if number(option, value) is None:
        expected = "an integer" if option.kind == "integer" else "a finite real number"
        return f"{name} {value}: expected {expected}"
    return None


def training_fault(name, value):
    """Why a training run refuses the (readable) value of option `name`, or None."""
    option = OPTIONS[name]
    if option.kind not in ("integer", "real"):
        return None
    read = number(option, value)
    if option.least is not None and read < option.least:
        return f"{name} {value}: the {option.what} is at least {option.least}"
    if option.most is not None and read > option.most:
        return f"{name} {value}: the {option.what} is at most {option.most}"
    if option.held_by_weights_file:
        held = f"{read:14.5f}"
        if len(held) > 14 or (float(held) == 0.0 and read != 0.0):
            return (f"{name} {value}: the weights file holds the {option.what} in 14 columns "
                    "with 5 decimals")
    return None
