"""The physico-chemical scale table and this project's chain table (id,
sequence, ss3, rsa; tab-separated, fields in double quotes read without them)."""

import re

from ruvo2wind.io import ToolError, shown
from ruvo2wind.sources.common import (
    AA_COLUMNS, AMINO_ACIDS, SS_CLASSES, check_id, count_fault, is_number, number_fault,
    numbered_lines, parse_fraction, tab_fields, where,
)


def read_scale(path):
    """The scaled physico-chemical values per amino acid, as the texts to write.

    Lines starting with # are comments; the first other line is the header,
    whose columns named scaled_* are taken in order."""
    header = None
    scale = {}
    for number, line in numbered_lines(path, "scale table"):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if header is None:
            header = fields
            if not header or header[0] != "aa":
                raise ToolError(path, number, f"header must start with the column aa")
            columns = [i for i, name in enumerate(header) if name.startswith("scaled_")]
            if not columns:
                raise ToolError(path, number, f"header has no scaled_* column")
            continue
        if len(fields) != len(header):
            raise ToolError(path, number, f"{len(fields)} fields, the header has {len(header)}")
        letter = fields[0]
        if letter not in AA_COLUMNS:
            raise ToolError(path, number, f"unknown amino acid {shown(letter)}")
        if letter in scale:
            raise ToolError(path, number, f"amino acid {shown(letter)} given twice")
        values = [fields[i].strip() for i in columns]
        for value in values:
            if parse_fraction(value) is None:
                raise ToolError(path, number, number_fault(value))
        scale[letter] = values
    if header is None:
        raise ToolError(path, None, f"the scale table is empty")
    missing = [letter for letter in AMINO_ACIDS if letter not in scale]
    if missing:
        raise ToolError(path, None, f"no row for amino acid(s) {''.join(missing)}")
    if "X" not in scale:
        scale["X"] = ["0"] * len(columns)
    return scale


CHAIN_TABLE_COLUMNS = ["id", "sequence", "ss3", "rsa"]
TARGET_COLUMNS = ["ss3", "rsa"]
SEQUENCE_LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"  # of a chain table; beyond the 20: other
_CHAIN_LETTERS = frozenset(SEQUENCE_LETTERS)
_SS_LETTERS = frozenset(SS_CLASSES)
_RSA_VALUE = r"(?:0(?:\.[0-9]*)?|\.[0-9]+|1(?:\.0*)?)"  # a plain decimal in 0..1
_RSA_FIELD = re.compile(f"{_RSA_VALUE}(?:,{_RSA_VALUE})*")


PLACEHOLDER_STATE, PLACEHOLDER_RSA = "C", "0"  # the targets of a chain of unknown structure


def placeholder_targets(sequence):
    """(ss3, rsa texts) of a chain of unknown structure in a prediction set:
    coil and 0 at every residue. The program reads the target files in every
    prediction run; the target columns of such records carry no information
    (score refuses targets that are the same at every residue)."""
    return PLACEHOLDER_STATE * len(sequence), [PLACEHOLDER_RSA] * len(sequence)


class ChainRow:
    """One chain of the chain table: its sequence, ss3 letters and rsa texts
    (both None in a table without targets). The rsa texts are kept as the one
    comma-separated field and split when asked for: a table of millions of
    residues is held in a few bytes per residue."""

    __slots__ = ("sequence", "ss3", "_rsa")

    def __init__(self, sequence, ss3, rsa):
        self.sequence, self.ss3 = sequence, ss3
        self._rsa = rsa if rsa is None or isinstance(rsa, str) else ",".join(rsa)

    @property
    def rsa(self):
        """The rsa value texts, one per residue (None without targets)."""
        if self._rsa is None:
            return None
        return self._rsa.split(",") if self._rsa else []


def check_chain_row(path, number, row, targets=True):
    """Check one chain of the table; return (id, ChainRow)."""
    chain_id = row["id"]
    check_id(chain_id, where(path, number))
    sequence = row["sequence"]
    place = where(path, number, chain_id)
    if not sequence:
        raise ToolError(None, None, f"{place}: empty sequence")
    if not _CHAIN_LETTERS.issuperset(sequence):
        position, letter = next((i, c) for i, c in enumerate(sequence, 1)
                                if c not in _CHAIN_LETTERS)
        raise ToolError(None, None, f"{place}: unknown amino acid {shown(letter)} at residue {position} "
                        "(known: the upper-case letters A-Z)")
    if not targets:
        return chain_id, ChainRow(sequence, None, None)
    ss3, field = row["ss3"], row["rsa"]
    values = field.count(",") + 1 if field else 0
    if len(ss3) != len(sequence) or values != len(sequence):
        raise ToolError(None, None, f"{place}: unequal lengths: sequence {len(sequence)}, "
                        f"ss3 {len(ss3)}, rsa {values} values")
    if not _SS_LETTERS.issuperset(ss3):
        position, letter = next((i, c) for i, c in enumerate(ss3, 1) if c not in _SS_LETTERS)
        raise ToolError(None, None, f"{place}: unknown ss3 state {shown(letter)} at residue {position} "
                        f"(known: {SS_CLASSES})")
    if not _RSA_FIELD.fullmatch(field):  # the common form at once, else one by one
        rsa = [text.strip() for text in field.split(",")]
        for position, text in enumerate(rsa, start=1):
            if not is_number(text) or not 0.0 <= float(text) <= 1.0:
                raise ToolError(None, None, f"{place}: rsa value {shown(text)} at residue "
                                f"{position} is not a number in 0..1")
        field = ",".join(rsa)
    return chain_id, ChainRow(sequence, ss3, field)


def chain_rows(path, lines, targets=True):
    """(id, ChainRow, line) of every chain of a chain table, checked, in table
    order, from its numbered lines. With targets False the columns ss3 and rsa
    may be left out (their ChainRow fields are then None)."""
    lines = iter(lines)
    number, first = next(lines, (1, ""))
    header = tab_fields(first)
    needed = CHAIN_TABLE_COLUMNS if targets else CHAIN_TABLE_COLUMNS[:2]
    missing = [name for name in needed if name not in header]
    if missing:
        hint = "" if targets else "; a FASTA file starts with '>'"
        raise ToolError(path, number, f"the header lacks the column(s) "
                        f"{', '.join(missing)} (a chain table names {', '.join(needed)}{hint})")
    with_targets = all(name in header for name in TARGET_COLUMNS)
    seen = {}
    for number, line in lines:
        if not line.strip():
            continue
        fields = tab_fields(line)
        if len(fields) != len(header):
            first = fields[header.index("id")] if len(fields) > header.index("id") else None
            raise ToolError(path, number, f"id {first}: {count_fault(len(fields), len(header))}")
        chain_id, chain = check_chain_row(path, number, dict(zip(header, fields)), with_targets)
        if chain_id in seen:
            raise ToolError(path, number, f"id {chain_id}: given twice in the table "
                            f"(first on line {seen[chain_id]})")
        seen[chain_id] = number
        yield chain_id, chain, number
    if not seen:
        raise ToolError(path, None, f"the chain table has no chains")


def read_chain_table(path, targets=True):
    """Every chain of the table, checked, in table order, as {id: (ChainRow, line)};
    with targets False the columns ss3 and rsa may be left out (see chain_rows)."""
    lines = numbered_lines(path, "chain table")
    return {chain_id: (chain, number)
            for chain_id, chain, number in chain_rows(path, lines, targets)}
