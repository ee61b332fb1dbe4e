"""What every reader of the sources shares: the alphabets and type names, the
id and number checks, the numbered lines of an input, the messages."""

import math
import os
import re

from ruvo2wind.io import ID_LIMIT, ToolError, check_input_file, open_input, shown
from ruvo2wind.program_options import TYPE_CAPACITY


AMINO_ACIDS = "ACDEFGHIKLMNPQRSTVWY"  # column order of aa, pssm, hhm and profiles
AA_COLUMNS = AMINO_ACIDS + "X"  # aa: the 20 amino acids, then "other"
SS_CLASSES = "HEC"  # ss: helix, strand, coil
SS8_CLASSES = "HGIEBTSC"  # ss8: the DSSP states, C for all else (blank, P)
SS3_OF_DSSP = {"H": "H", "G": "H", "I": "H", "E": "E", "B": "E"}  # all else: coil
TYPE_NAME = re.compile(rf"[A-Za-z0-9_][A-Za-z0-9_.+-]{{0,{TYPE_CAPACITY - 1}}}")
RESERVED_NAMES = {"ruvo.gin", "ruvo.gut", "ruvo.dgn"}
_NOT_NUMBER_CHARACTERS = str.maketrans("", "", "0123456789.+-eE ")
NUMBER = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")

# Maximum accessible surface area per residue type in square angstroms: the
# theoretical values of Tien et al. 2013 (PLoS ONE 8:e80635). A residue of
# another type is divided by the largest of them.
MAX_ASA = {"A": 129.0, "R": 274.0, "N": 195.0, "D": 193.0, "C": 167.0, "Q": 225.0,
           "E": 223.0, "G": 104.0, "H": 224.0, "I": 197.0, "L": 201.0, "K": 236.0,
           "M": 224.0, "F": 240.0, "P": 159.0, "S": 155.0, "T": 172.0, "W": 285.0,
           "Y": 263.0, "V": 174.0}
MAX_ASA_OTHER = max(MAX_ASA.values())

THREE_LETTER = {"ALA": "A", "ARG": "R", "ASN": "N", "ASP": "D", "CYS": "C", "GLN": "Q",
                "GLU": "E", "GLY": "G", "HIS": "H", "ILE": "I", "LEU": "L", "LYS": "K",
                "MET": "M", "PHE": "F", "PRO": "P", "SER": "S", "THR": "T", "TRP": "W",
                "TYR": "Y", "VAL": "V"}


def where(path, line, chain_id=None):
    """Prefix of a message naming a place in an input file."""
    text = f"{path}, line {line}"
    if chain_id:
        text += f": id {chain_id}"
    return text


def is_number(text):
    """True for a plain decimal number (the form the program reads)."""
    return NUMBER.fullmatch(text) is not None


def _plain_numbers(text, values):
    """True when values (joined by blanks as text) are all finite decimal
    numbers; a quick test for whole rows, False on any doubt."""
    if text.translate(_NOT_NUMBER_CHARACTERS):
        return False
    try:
        return math.isfinite(sum(map(float, values)))
    except ValueError:
        return False


def parse_fraction(text):
    """A finite real number, or None when the text is not one."""
    if not is_number(text.strip()):
        return None
    value = float(text)
    return value if math.isfinite(value) else None


def tab_fields(line):
    """The fields of a tab-separated line. A field wrapped in double quotes
    (R's write.table, a spreadsheet's export) is read without them."""
    fields = line.split("\t")
    if '"' in line:
        fields = [field[1:-1].replace('""', '"')
                  if len(field) >= 2 and field[0] == '"' == field[-1] else field
                  for field in fields]
    return fields


def count_fault(got, header):
    """The words for a row of got fields under a header of header fields."""
    hint = ""
    if got == header + 1:
        hint = " (row names before the fields? R's write.table writes them unless " \
               "row.names = FALSE)"
    return f"{got} fields, the header has {header}{hint}"


def number_fault(text):
    """Why text is not a value a type file can carry: "<text> is not a
    number", or, for a number no double holds, that it is out of range."""
    if is_number(text.strip()):
        return f"{shown(text)} is out of range (beyond the largest double, about 1.8E+308)"
    return f"{shown(text)} is not a number"


def unsafe_character(chain_id):
    """The first blank or control character of an id (NUL, tab, DEL, ...), or
    None: make-db refuses an id holding one, and so do the record readers."""
    return next((c for c in chain_id if c.isspace() or ord(c) < 32 or ord(c) == 127), None)


def check_id(chain_id, place):
    """Refuse an id that cannot be one directory name inside the database."""
    problem = None
    if not chain_id:
        problem = "is empty"
    elif "/" in chain_id:
        problem = "holds a slash"
    elif chain_id in (".", ".."):
        problem = "is . or .."
    elif chain_id[0] in ".-#":
        problem = f"starts with '{chain_id[0]}'"
    elif unsafe_character(chain_id) is not None:
        problem = "holds a blank or a control character"
    elif len(chain_id) > ID_LIMIT:
        problem = f"has {len(chain_id)} characters, more than {ID_LIMIT}"
    if problem:
        raise ToolError(None, None, f"{place}: id {shown(chain_id)} {problem}; an id names a directory, "
                        "so it must be one safe path component")


def check_type_name(name, place):
    """Refuse a type name the list file or an id directory cannot carry."""
    if not TYPE_NAME.fullmatch(name) or name in RESERVED_NAMES:
        raise ToolError(None, None, f"{place}: type name {shown(name)} must be 1-{TYPE_CAPACITY} "
                        "letters, digits "
                        "and _ . + - (not starting with . + or -) and not a ruvo.* file name")


def same_residue(expected, got):
    """A residue letter of a source agrees with the id's sequence: the same
    letter, or X for a letter outside the 20 amino acids."""
    return got == expected or (got == "X" and expected not in AMINO_ACIDS)


class Sequence:
    """The residues of one id and where they were read."""

    __slots__ = ("letters", "place")

    def __init__(self, letters, place):
        self.letters = letters
        self.place = place


def compare_sequence(sequence, chain_id, letters, path, lines):
    """Check the residues a source read (letters, with the line of each) against
    the id's sequence; a difference names both files."""
    expected = sequence.letters
    for index, letter in enumerate(letters):
        if index >= len(expected):
            raise ToolError(path, lines[index], f"id {chain_id}: {len(letters)} residues, but the "
                            f"sequence of the id ({sequence.place}) has {len(expected)}")
        if not same_residue(expected[index], letter):
            raise ToolError(path, lines[index], f"id {chain_id}: residue {index + 1} is "
                            f"{shown(letter)}, but the sequence of the id ({sequence.place}) has "
                            f"'{expected[index]}' there")
    if len(letters) != len(expected):
        last = lines[-1] if lines else 1
        raise ToolError(path, last, f"id {chain_id}: {len(letters)} residues, but the sequence of "
                        f"the id ({sequence.place}) has {len(expected)}")


def check_readable(path, what):
    """Refuse, without reading it, an input that is missing, a folder or a
    device other than a pipe (a pipe or <(...) is read once)."""
    check_input_file(path, what)


def numbered_lines(path, what):
    """(line number, line without its end) of a text input, read once as a
    stream (see ruvo2wind.io.open_input)."""
    with open_input(path, what) as source:
        yield from source


def read_lines(path, what):
    """The lines of a text input (see numbered_lines) as a list."""
    return [line for _, line in numbered_lines(path, what)]


def file_id(path):
    """The id a file in a folder source stands for: its name without a .gz
    ending and without its last extension."""
    name = os.path.basename(path)
    if name.endswith(".gz"):
        name = name[:-3]
    return os.path.splitext(name)[0]
