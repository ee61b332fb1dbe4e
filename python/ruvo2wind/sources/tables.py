"""Long per-residue tables: id, pos, aa and named numeric columns; TSV or
CSV, gzip allowed; read one id at a time."""

import csv
import re

from ruvo2wind.io import ToolError, shown
from ruvo2wind.sources.common import (
    RESERVED_NAMES, TYPE_NAME, _plain_numbers, count_fault, number_fault, numbered_lines,
    parse_fraction, tab_fields,
)


class TableBlock:
    """The rows of one id in a long table: the line of its first row and, per
    row, the line, the aa letter and the value texts."""

    __slots__ = ("chain_id", "first", "lines", "letters", "rows")

    def __init__(self, chain_id, first):
        self.chain_id, self.first = chain_id, first
        self.lines, self.letters, self.rows = [], [], []


class TableHead:
    """A long table opened and its header read: the value column names and the
    lines after the header, still to be read (the table is read once)."""

    __slots__ = ("path", "names", "delimiter", "lines")

    def __init__(self, path, names, delimiter, lines):
        self.path, self.names, self.delimiter, self.lines = path, names, delimiter, lines


def open_table(path):
    """Open a long table (id, pos, aa, value columns; TSV or CSV, gzip allowed)
    and read its header; the rows are read by read_table."""
    lines = numbered_lines(path, "table")
    _, first = next(lines, (1, ""))
    if not first.strip():
        raise ToolError(path, 1, f"no header (id, pos, aa, value columns)")
    delimiter = "\t" if "\t" in first else ","
    try:
        header = next(csv.reader([first], delimiter=delimiter))
    except csv.Error as err:
        raise ToolError(path, 1, f"{err}") from None
    header = [name.strip() for name in header]
    if header[:3] != ["id", "pos", "aa"] or len(header) < 4:
        raise ToolError(path, 1, f"the header must start with id, pos, aa and name "
                        "at least one value column")
    return TableHead(path, header[3:], delimiter, lines)


def recorded_type(names):
    """The type name a table records in its value columns NAME.1 ... NAME.n
    (NAME a type name, which may hold dots: the index follows the last one),
    or None when the columns are not of that form."""
    name = names[0].rpartition(".")[0]
    if not name or not TYPE_NAME.fullmatch(name) or name in RESERVED_NAMES:
        return None
    if names != [f"{name}.{k}" for k in range(1, len(names) + 1)]:
        return None
    return name


def read_table(head, columns, wanted):
    """Read the rows of an opened long table (open_table) streaming: yield one
    TableBlock per id of wanted, holding the chosen value columns (all when
    columns is None). Every row is checked for its field count; the rows of
    wanted ids for numbers and for positions 1, 2, ... in order. The rows of
    one id must follow each other."""
    try:
        yield from _table_blocks(head, columns, wanted)
    except csv.Error as err:
        raise ToolError(head.path, None, f"{err}") from None


def _table_rows(lines, delimiter):
    """(line number, fields) of the rows after the header."""
    if delimiter == "\t":
        for number, line in lines:
            yield number, tab_fields(line)
        return
    numbers = []

    def texts():
        for number, line in lines:
            numbers.append(number)
            yield line

    for fields in csv.reader(texts(), delimiter=delimiter, strict=True):
        yield numbers[-1], fields
        del numbers[:-1]


def _table_blocks(head, columns, wanted):
    path, lines, delimiter = head.path, head.lines, head.delimiter
    header = ["id", "pos", "aa"] + head.names
    names = header[3:]
    if columns is None:
        take = list(range(3, len(header)))
    else:
        take = []
        for name in columns:
            if name not in names:
                raise ToolError(path, 1, f"no column {shown(name)} (columns: "
                                f"{', '.join(names[:8])}{' ...' if len(names) > 8 else ''})")
            take.append(3 + names.index(name))
    width = len(header)
    seen = set()
    block = None
    all_columns = take == list(range(3, width))
    for number, fields in _table_rows(lines, delimiter):
        if not fields or (len(fields) == 1 and not fields[0].strip()):
            continue
        if len(fields) != width:
            raise ToolError(path, number, count_fault(len(fields), width))
        chain_id = fields[0]
        if block is None or chain_id != block.chain_id:
            if block is not None and block.chain_id in wanted:
                yield block
            if chain_id in seen:
                raise ToolError(path, number, f"id {chain_id}: rows of the id do not "
                                "follow each other (the id appeared before)")
            seen.add(chain_id)
            block = TableBlock(chain_id, number)
        if chain_id not in wanted:
            continue
        position = fields[1].strip()
        expected = len(block.rows) + 1
        if position != str(expected):
            digits = re.fullmatch(r"[0-9]{1,9}", position) is not None
            if digits and int(position) == 0 and expected == 1:
                what = "position 0: residues are numbered from 1 (the first residue is pos 1)"
            elif digits and int(position) < expected:
                what = f"position {position} given twice or out of order"
            elif digits:
                what = f"position {expected} missing (next is {position})"
            else:
                what = f"position {shown(position)} is not a residue number"
            raise ToolError(path, number, f"id {chain_id}: {what}")
        values = fields[3:] if all_columns else [fields[i] for i in take]
        text = " ".join(values)
        if not _plain_numbers(text, values):  # the common form at once, else one by one
            values = [value.strip() for value in values]
            for value in values:
                if parse_fraction(value) is None:
                    raise ToolError(path, number, f"id {chain_id}: {number_fault(value)}")
            text = " ".join(values)
        block.lines.append(number)
        block.letters.append(fields[2].strip())
        block.rows.append(" " + text + "\n")
    if block is None:
        raise ToolError(path, None, f"the table has no rows")
    if block.chain_id in wanted:
        yield block
