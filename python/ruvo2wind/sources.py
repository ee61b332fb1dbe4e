"""Readers of the files a database is made from, for tools/make-db.

Each reader checks its file whole and raises ToolError (ruvo2wind.io)
with a message that names the file, the line and what was wrong. Every input
is opened with ruvo2wind.io.open_input and read once. The readers give per-residue
value texts, each a blank-led row tail ending in a line end (" 0 1 0\\n"),
which the writer puts behind the residue labels of the type files.

Sources:
  chain table   this project's tab-separated table (id, sequence, ss3, rsa)
  FASTA         sequences; the id is the header's first word (the accession
                of a UniProt header sp|P12345|NAME)
  DSSP          mkdssp 4.x output, classic format or mmCIF (_dssp_struct_summary)
  PSSM          psiblast -out_ascii_pssm
  HHM           HH-suite profile HMMs (hhmake, hhblits -ohhm)
  long tables   id, pos, aa and named numeric columns; TSV or CSV, gzip allowed
"""

import csv
import itertools
import math
import os
import re

from ruvo2wind.io import ID_LIMIT, ToolError, check_input_file, open_input

AMINO_ACIDS = "ACDEFGHIKLMNPQRSTVWY"  # column order of aa, pssm, hhm and profiles
AA_COLUMNS = AMINO_ACIDS + "X"  # aa: the 20 amino acids, then "other"
SS_CLASSES = "HEC"  # ss: helix, strand, coil
SS8_CLASSES = "HGIEBTSC"  # ss8: the DSSP states, C for all else (blank, P)
SS3_OF_DSSP = {"H": "H", "G": "H", "I": "H", "E": "E", "B": "E"}  # all else: coil
TYPE_NAME = re.compile(r"[A-Za-z0-9_][A-Za-z0-9_.+-]{0,119}")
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
        shown = chain_id if len(chain_id) <= 60 else chain_id[:57] + "..."
        raise ToolError(None, None, f"{place}: id '{shown}' {problem}; an id names a directory, "
                        "so it must be one safe path component")


def check_type_name(name, place):
    """Refuse a type name the list file or an id directory cannot carry."""
    if not TYPE_NAME.fullmatch(name) or name in RESERVED_NAMES:
        raise ToolError(None, None, f"{place}: type name '{name}' must be 1-120 letters, digits "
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
                            f"'{letter}', but the sequence of the id ({sequence.place}) has "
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


# --- scale table and chain table ------------------------------------------------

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
            raise ToolError(path, number, f"unknown amino acid '{letter}'")
        if letter in scale:
            raise ToolError(path, number, f"amino acid '{letter}' given twice")
        values = [fields[i].strip() for i in columns]
        for value in values:
            if parse_fraction(value) is None:
                raise ToolError(path, number, f"'{value}' is not a number")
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
    (both None in a table without targets)."""

    __slots__ = ("sequence", "ss3", "rsa")

    def __init__(self, sequence, ss3, rsa):
        self.sequence, self.ss3, self.rsa = sequence, ss3, rsa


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
        raise ToolError(None, None, f"{place}: unknown amino acid '{letter}' at residue {position} "
                        "(known: the upper-case letters A-Z)")
    if not targets:
        return chain_id, ChainRow(sequence, None, None)
    ss3 = row["ss3"]
    rsa = row["rsa"].split(",") if row["rsa"] else []
    if len(ss3) != len(sequence) or len(rsa) != len(sequence):
        raise ToolError(None, None, f"{place}: unequal lengths: sequence {len(sequence)}, "
                        f"ss3 {len(ss3)}, rsa {len(rsa)} values")
    if not _SS_LETTERS.issuperset(ss3):
        position, letter = next((i, c) for i, c in enumerate(ss3, 1) if c not in _SS_LETTERS)
        raise ToolError(None, None, f"{place}: unknown ss3 state '{letter}' at residue {position} "
                        f"(known: {SS_CLASSES})")
    if not _RSA_FIELD.fullmatch(row["rsa"]):  # the common form at once, else one by one
        rsa = [text.strip() for text in rsa]
        for position, text in enumerate(rsa, start=1):
            if not is_number(text) or not 0.0 <= float(text) <= 1.0:
                raise ToolError(None, None, f"{place}: rsa value '{text}' at residue {position} "
                                "is not a number in 0..1")
    return chain_id, ChainRow(sequence, ss3, rsa)


def chain_rows(path, lines, targets=True):
    """(id, ChainRow, line) of every chain of a chain table, checked, in table
    order, from its numbered lines. With targets False the columns ss3 and rsa
    may be left out (their ChainRow fields are then None)."""
    lines = iter(lines)
    number, first = next(lines, (1, ""))
    header = first.split("\t")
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
        fields = line.split("\t")
        if len(fields) != len(header):
            first = fields[header.index("id")] if len(fields) > header.index("id") else None
            raise ToolError(path, number, f"id {first}: {len(fields)} fields, "
                            f"the header has {len(header)}")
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


# --- FASTA -------------------------------------------------------------------------

FASTA_ID_RULE = ("the id of a FASTA record is the first word of its header, or the accession "
                 "of a UniProt header (>sp|P12345|NAME_HUMAN ... gives P12345)")
_UNIPROT_HEADER = re.compile(r"(?:sp|tr)\|([^|\s]*)\|")


def fasta_id(path, number, header):
    """The id of a FASTA header line (with its '>'): its first word, or for a
    UniProt header (sp|ACCESSION|NAME or tr|ACCESSION|NAME) the accession.
    An id that is not one safe folder name is refused."""
    words = header[1:].split()
    if not words:
        raise ToolError(path, number, f"header without an id; {FASTA_ID_RULE}")
    uniprot = _UNIPROT_HEADER.match(words[0])
    chain_id = uniprot.group(1) if uniprot else words[0]
    try:
        check_id(chain_id, where(path, number))
    except ToolError as err:
        raise ToolError(None, None, f"{err}; {FASTA_ID_RULE}") from None
    return chain_id


def fasta_records(path, lines):
    """(id, letters, header line) of every record of a FASTA file, from its
    numbered lines.

    The id is the header's first word, or the accession of a UniProt header
    (fasta_id). Lines may be wrapped and in lower case; a final * ends a
    record. Letters are upper-cased; anything other than a letter is refused."""
    seen = {}
    chain_id, parts, start, ended = None, [], 0, False

    def record():
        letters = "".join(parts).upper()
        if not letters:
            raise ToolError(path, start, f"id {chain_id}: record without residues")
        seen[chain_id] = start
        return chain_id, letters, start

    for number, line in lines:
        line = line.strip()
        if line.startswith(">"):
            if chain_id is not None:
                yield record()
            chain_id, parts, start, ended = fasta_id(path, number, line), [], number, False
            if chain_id in seen:
                raise ToolError(path, number, f"id {chain_id}: given twice "
                                f"(first on line {seen[chain_id]}); {FASTA_ID_RULE}")
            continue
        if not line or line.startswith(";"):
            continue
        if chain_id is None:
            raise ToolError(path, number, f"sequence before the first > header")
        if ended:
            raise ToolError(path, number, f"id {chain_id}: residues after the final *")
        if line.endswith("*"):
            line, ended = line[:-1].rstrip(), True
        if not line.isalpha() or not line.isascii():
            bad = next(c for c in line if not (c.isascii() and c.isalpha()))
            raise ToolError(path, number, f"id {chain_id}: '{bad}' is not an amino-acid "
                            "letter")
        parts.append(line)
    if chain_id is None:
        raise ToolError(path, None, f"no FASTA record (no line starting with >)")
    yield record()


def read_fasta(path):
    """Every record of a FASTA file as {id: (letters, header line)}."""
    lines = numbered_lines(path, "FASTA file")
    return {chain_id: (letters, number)
            for chain_id, letters, number in fasta_records(path, lines)}


def fasta_lengths(path):
    """{id: residues} of a FASTA file (read as make-db reads it)."""
    return {chain_id: len(letters) for chain_id, (letters, _) in read_fasta(path).items()}


# --- a database with its prediction list -------------------------------------------

PER_ID_FILES = ("ruvo.gin", "ruvo.gut", "ruvo.dgn")  # per-id files of the program, not types


def read_id_list(path):
    """The ids of a prediction list (make-db --prl, the program's -prl): one
    per record, blank records skipped; an id twice or one make-db would
    refuse raises ToolError naming the line."""
    ids, seen = [], {}
    for number, line in numbered_lines(path, "prediction list"):
        chain_id = line.strip()
        if not chain_id:
            continue
        check_id(chain_id, where(path, number))
        if chain_id in seen:
            raise ToolError(path, number, f"id {chain_id} listed twice (first on line "
                            f"{seen[chain_id]})")
        seen[chain_id] = number
        ids.append(chain_id)
    if not ids:
        raise ToolError(path, None, "no ids (an empty prediction list)")
    return ids


def type_file_records(path):
    """The records (non-blank lines) of a type file."""
    try:
        with open(path, "rb") as handle:
            return sum(1 for line in handle if not line.isspace())
    except OSError as err:
        raise ToolError(path, None, f"cannot read the type file: {err.strerror}") from None


def database_lengths(folder, list_path):
    """{id: residues} of the ids of a prediction list in a database folder:
    the records of each id's type files (every type of an id has one per
    residue; the smallest file is counted)."""
    lengths = {}
    for chain_id in read_id_list(list_path):
        where_id = os.path.join(folder, chain_id)
        try:
            names = [n for n in os.listdir(where_id) if not n.startswith(".")
                     and n not in PER_ID_FILES and os.path.isfile(os.path.join(where_id, n))]
        except OSError as err:
            raise ToolError(where_id, None, f"id {chain_id} of {list_path}: cannot read its "
                            f"folder of the database: {err.strerror}") from None
        if not names:
            raise ToolError(where_id, None, f"id {chain_id} of {list_path}: no type file")
        smallest = min(names, key=lambda n: (os.path.getsize(os.path.join(where_id, n)), n))
        lengths[chain_id] = type_file_records(os.path.join(where_id, smallest))
    return lengths


def chains_of(path, lines, what):
    """(id, ChainRow, line) of the chains of a chain table or a FASTA file
    (first character '>'), from its numbered lines; FASTA records and tables
    without ss3 and rsa have no targets (None)."""
    lines = iter(lines)
    first = next(lines, None)
    if first is None:
        raise ToolError(path, None, f"the {what} is empty")
    lines = itertools.chain([first], lines)
    if first[1].startswith(">"):
        return ((chain_id, ChainRow(letters, None, None), number)
                for chain_id, letters, number in fasta_records(path, lines))
    return chain_rows(path, lines, targets=False)


# --- DSSP ----------------------------------------------------------------------------

class DsspChain:
    """The residues of one chain of a DSSP file: letters, 8-state letters
    (C for blank), accessibilities in square angstroms and the line of each;
    its name (in mmCIF the label_asym_id) and, where mmCIF gives another,
    its author chain name."""

    __slots__ = ("letters", "states", "acc", "lines", "name", "author")

    def __init__(self, name):
        self.letters, self.states, self.acc, self.lines = [], [], [], []
        self.name, self.author = name, None


def read_dssp(path, chain=None):
    """The residues of one chain of an mkdssp file (classic or mmCIF): the
    chain named, or the file's only chain. In mmCIF a chain is named by its
    label_asym_id, or by its author chain name where that names one chain
    only; "label:B" and "author:B" choose one of the two kinds of name."""
    lines = read_lines(path, "DSSP file")
    first = next((line for line in lines if line.strip()), "")
    if first.startswith("===="):
        chains = _dssp_classic(path, lines)
    elif first.startswith("data_") or first.startswith("#"):
        chains = _dssp_mmcif(path, lines)
    else:
        raise ToolError(path, 1, f"neither a classic DSSP file (==== header) "
                        "nor mmCIF (data_)")
    if not chains:
        raise ToolError(path, None, f"no residues")

    def named(entry):
        return entry.name + (f" (author {entry.author})" if entry.author else "")

    if chain is None:
        if len(chains) > 1:
            raise ToolError(path, None, f"{len(chains)} chains "
                            f"({', '.join(map(named, chains.values()))}); "
                            "choose one with --dssp-chain")
        return next(iter(chains.values()))
    kind, colon, name = chain.partition(":")
    if not colon or kind not in ("label", "author"):
        kind, name = None, chain
    by_label = [chains[name]] if name in chains and kind != "author" else []
    by_author = [entry for entry in chains.values()
                 if entry.author == name and kind != "label"]
    if kind is None and by_label and by_author:
        raise ToolError(path, None, f"chain {name} is both the label_asym_id of "
                        f"{named(by_label[0])} "
                        f"and the author name of {named(by_author[0])}; give --dssp-chain "
                        f"label:{name} or author:{name}")
    found = by_label or by_author
    if len(found) != 1:
        what = "no chain" if not found else "more than one chain with the author name"
        raise ToolError(path, None, f"{what} {name} (chains: "
                        f"{', '.join(map(named, chains.values()))})")
    return found[0]


def _dssp_letter(letter):
    """One-letter code of a DSSP residue: lower case marks a bridged cysteine."""
    return "C" if letter.islower() else letter


def _dssp_classic(path, lines):
    header = next((i for i, line in enumerate(lines) if line.startswith("  #  RESIDUE")), None)
    if header is None:
        raise ToolError(path, None, f"no residue section (the line '  #  RESIDUE AA STRUCTURE')")
    authchain = lines[header].find("AUTHCHAIN")
    total_line = next((i for i in range(header) if "TOTAL NUMBER OF RESIDUES" in lines[i]), None)
    if total_line is None or not re.fullmatch(r"[0-9]{1,9}", lines[total_line].split()[0]):
        raise ToolError(path, None, f"no header line 'TOTAL NUMBER OF RESIDUES' (mkdssp writes it "
                        "before the residue rows)")
    total = int(lines[total_line].split()[0])
    chains = {}
    for index in range(header + 1, len(lines)):
        line, number = lines[index], index + 1
        if not line.strip():
            continue
        if len(line) < 38:
            raise ToolError(path, number, f"residue row cut short "
                            f"({len(line)} characters)")
        letter = line[13]
        if letter == "!" or letter == "*":  # chain break
            continue
        name = line[11]
        if authchain >= 0 and len(line) > authchain and line[authchain:].split():
            name = line[authchain:].split()[0]
        if not letter.isalpha():
            raise ToolError(path, number, f"'{letter}' is not a residue letter")
        acc = line[34:38].strip()
        if not re.fullmatch(r"[0-9]+", acc):
            raise ToolError(path, number, f"accessibility '{acc}' is not a number")
        state = line[16]
        entry = chains.setdefault(name, DsspChain(name))
        entry.letters.append(_dssp_letter(letter))
        entry.states.append(state if state in SS8_CLASSES else "C")
        entry.acc.append(float(acc))
        entry.lines.append(number)
    _check_total(path, chains, total, f"the header (line {total_line + 1}) gives")
    return chains


def _check_total(path, chains, total, given):
    """Refuse a DSSP file with other than the number of residue rows its
    header gives: one cut short would read as shorter chains."""
    rows = sum(len(entry.letters) for entry in chains.values())
    if rows != total:
        last = max((entry.lines[-1] for entry in chains.values() if entry.lines), default=1)
        raise ToolError(path, last, f"{rows} residue rows, but {given} {total} "
                        "residues: the file is cut short or was changed")


def _cif_tokens(lines, start):
    """(token, line number) pairs of an mmCIF file from line index start on;
    quoted strings and ;-text fields are one token each."""
    index = start
    while index < len(lines):
        line, number = lines[index], index + 1
        if line.startswith(";"):
            text = [line[1:]]
            index += 1
            while index < len(lines) and not lines[index].startswith(";"):
                text.append(lines[index])
                index += 1
            yield "\n".join(text), number
            index += 1
            continue
        position = 0
        while position < len(line):
            c = line[position]
            if c.isspace():
                position += 1
            elif c == "#" and (position == 0 or line[position - 1].isspace()):
                break
            elif c in "'\"":
                end = position + 1
                while end < len(line) and not (line[end] == c and
                                               (end + 1 == len(line) or line[end + 1].isspace())):
                    end += 1
                yield line[position + 1:end], number
                position = end + 1
            else:
                end = position
                while end < len(line) and not line[end].isspace():
                    end += 1
                yield line[position:end], number
                position = end
        index += 1


def _cif_loop(path, lines, category, needed):
    """The values of a loop_ of an mmCIF category: {item: column} of the items
    named and an iterator of (row, line) of its rows; None when the file has
    no such loop."""
    start = next((i for i, line in enumerate(lines) if line.startswith(category + ".")), None)
    if start is None:
        return None
    if start == 0 or lines[start - 1].strip() != "loop_":
        raise ToolError(path, start + 1, f"{category} is not a loop_")
    tokens = _cif_tokens(lines, start)
    names = []
    token, number = next(tokens)
    while token is not None and token.startswith(category + "."):
        names.append(token[len(category) + 1:])
        token, number = next(tokens, (None, number))
    if "accessibility" not in names and "accesssibility" in names:
        names[names.index("accesssibility")] = "accessibility"  # the spelling of mkdssp 4.2
    missing = [name for name in needed if name not in names]
    if missing:
        raise ToolError(path, None, f"{category} lacks {', '.join(missing)}")

    def rows(token, number):
        row, row_line = [], number
        while token is not None and not token.startswith("_") and token != "loop_" \
                and not token.startswith("data_"):
            if not row:
                row_line = number
            row.append(token)
            if len(row) == len(names):
                yield row, row_line
                row = []
            token, number = next(tokens, (None, number))
        if row:
            raise ToolError(path, row_line, f"{category} row with {len(row)} "
                            f"values, the loop has {len(names)} (file cut short?)")

    return {name: names.index(name) for name in needed}, rows(token, number)


def _dssp_mmcif(path, lines):
    needed = ["label_comp_id", "label_asym_id", "secondary_structure", "accessibility"]
    loop = _cif_loop(path, lines, "_dssp_struct_summary", needed)
    if loop is None:
        raise ToolError(path, None, f"no _dssp_struct_summary loop (mkdssp writes it with "
                        "--output-format mmcif --write-experimental)")
    columns, rows = loop
    chains = {}
    for row, number in rows:
        _mmcif_residue(path, number, row, columns, chains)
    total = next(((i, line.split()) for i, line in enumerate(lines)
                  if line.startswith("_dssp_statistics.nr_of_residues")), None)
    if total is None or len(total[1]) != 2 or not re.fullmatch(r"[0-9]{1,9}", total[1][1]):
        raise ToolError(path, None, f"no _dssp_statistics.nr_of_residues (mkdssp writes it before "
                        "the residues; the file is cut short?)")
    _check_total(path, chains, int(total[1][1]),
                 f"_dssp_statistics.nr_of_residues (line {total[0] + 1}) gives")
    # The author chain names of the label_asym_ids, from the polymer residues.
    scheme = _cif_loop(path, lines, "_pdbx_poly_seq_scheme", ["asym_id", "pdb_strand_id"])
    if scheme is not None:
        columns, rows = scheme
        for row, _ in rows:
            label, author = row[columns["asym_id"]], row[columns["pdb_strand_id"]]
            entry = chains.get(label)
            if entry is not None and author not in (label, ".", "?"):
                entry.author = author
    return chains


def _mmcif_residue(path, number, row, columns, chains):
    compound = row[columns["label_comp_id"]]
    state = row[columns["secondary_structure"]]
    acc = row[columns["accessibility"]]
    if acc in (".", "?"):
        raise ToolError(path, number, f"no accessibility for residue {compound}")
    if parse_fraction(acc) is None:
        raise ToolError(path, number, f"accessibility '{acc}' is not a number")
    label = row[columns["label_asym_id"]]
    entry = chains.get(label)
    if entry is None:
        entry = chains[label] = DsspChain(label)
    entry.letters.append(THREE_LETTER.get(compound.upper(), "X"))
    entry.states.append(state if state in SS8_CLASSES else "C")
    entry.acc.append(float(acc))
    entry.lines.append(number)


_SS_ROW = {state: " " + " ".join("1" if c == SS3_OF_DSSP.get(state, "C") else "0"
                                 for c in SS_CLASSES) + "\n" for state in SS8_CLASSES}
_SS8_ROW = {state: " " + " ".join("1" if c == state else "0" for c in SS8_CLASSES) + "\n"
            for state in SS8_CLASSES}


def dssp_values(dssp, sequence):
    """The ss, ss8 and rsa value rows of a checked DSSP chain."""
    ss = [_SS_ROW[state] for state in dssp.states]
    ss8 = [_SS8_ROW[state] for state in dssp.states]
    rsa = []
    for letter, acc in zip(sequence, dssp.acc):
        value = min(1.0, acc / MAX_ASA.get(letter, MAX_ASA_OTHER))
        rsa.append(f" {value:.3f}\n")
    return ss, ss8, rsa


# --- PSSM and HHM ---------------------------------------------------------------------

_SIGMOID = {}
_INTEGER = re.compile(r"-?[0-9]{1,9}")  # a PSSM score or percentage
_HHM_INTEGER = re.compile(r"[0-9]{1,9}")  # an HHM value (-1000 log2 p, or a diversity)


def _sigmoid_text(score):
    text = _SIGMOID.get(score)
    if text is None:
        # e^-s overflows for s below about -709: such a score is 0 to every digit written.
        text = _SIGMOID[score] = f"{1.0 / (1.0 + math.exp(min(-int(score), 700))):.5f}"
    return text


def read_pssm(path, percent=False):
    """(letters, lines, value rows) of a psiblast -out_ascii_pssm file: per
    residue the 20 log-odds scores s as 1/(1+e^-s), or with percent the 20
    weighted observed percentages / 100, in the order ACDEFGHIKLMNPQRSTVWY."""
    lines = read_lines(path, "PSSM file")
    header = None
    for index, line in enumerate(lines):
        words = line.split()
        if len(words) == 40 and all(len(w) == 1 and w.isalpha() for w in words):
            header = index
            break
    if header is None:
        raise ToolError(path, None, f"no PSSM header (a line of 2 x 20 amino-acid letters)")
    order = lines[header].split()[:20]
    if sorted(order) != sorted(AMINO_ACIDS) or lines[header].split()[20:] != order:
        raise ToolError(path, header + 1, f"the header does not name the 20 amino "
                        "acids twice")
    take = [order.index(letter) for letter in AMINO_ACIDS]
    letters, numbers, rows = [], [], []
    index = header + 1
    while index < len(lines) and lines[index].strip():
        words = lines[index].split()
        number = index + 1
        if len(words) != 44:
            raise ToolError(path, number, f"{len(words)} fields, a PSSM row has 44 "
                            "(position, residue, 20 scores, 20 percentages, 2 weights)")
        if words[0] != str(len(letters) + 1):
            raise ToolError(path, number, f"position {words[0]}, expected "
                            f"{len(letters) + 1}")
        values = words[2:22] if not percent else words[22:42]
        for value in values:
            if not _INTEGER.fullmatch(value):
                raise ToolError(path, number, f"'{value}' is not an integer")
        if percent:
            row = [f"{int(values[i]) / 100:.2f}" for i in take]
        else:
            row = [_sigmoid_text(values[i]) for i in take]
        letters.append(words[1])
        numbers.append(number)
        rows.append(" " + " ".join(row) + "\n")
        index += 1
    if not rows:
        raise ToolError(path, header + 2, f"no residue rows after the header")
    if index >= len(lines) or not any("Lambda" in line for line in lines[index:]):
        raise ToolError(path, index, f"the file ends before the closing "
                        "Lambda section (cut short?)")
    return letters, numbers, rows


def _hhm_probability(text, path, number):
    if text == "*":
        return "0"
    if not _HHM_INTEGER.fullmatch(text):
        raise ToolError(path, number, f"'{text}' is neither an integer nor *")
    return f"{2.0 ** (-int(text) / 1000.0):.5f}"


def read_hhm(path, transitions=False):
    """(letters, lines, value rows) of an HH-suite .hhm file: per match state
    the 20 emission probabilities 2^(-v/1000) (* as 0), in the order
    ACDEFGHIKLMNPQRSTVWY, and with transitions the 7 transition probabilities
    and the 3 diversities Neff, Neff_I, Neff_D (v/1000)."""
    lines = read_lines(path, "HHM file")
    header = next((i for i, line in enumerate(lines) if line.startswith("HMM ")), None)
    if header is None:
        raise ToolError(path, None, f"no HMM section (a line starting with 'HMM ')")
    order = lines[header].split()[1:]
    if sorted(order) != sorted(AMINO_ACIDS):
        raise ToolError(path, header + 1, f"the HMM line does not name the 20 "
                        "amino acids")
    take = [order.index(letter) for letter in AMINO_ACIDS]
    index = header + 3  # the transition names and the start state's transitions
    letters, numbers, rows = [], [], []
    ended = False
    while index < len(lines):
        line, number = lines[index], index + 1
        if line.startswith("//"):
            ended = True
            break
        if not line.strip():
            index += 1
            continue
        words = line.split()
        if len(words) != 23:
            raise ToolError(path, number, f"{len(words)} fields, a match state row "
                            "has 23 (residue, state, 20 emissions, state)")
        if words[1] != str(len(letters) + 1):
            raise ToolError(path, number, f"state {words[1]}, expected "
                            f"{len(letters) + 1}")
        row = [_hhm_probability(words[2 + i], path, number) for i in take]
        index += 1
        if index >= len(lines):
            break
        moves = lines[index].split()
        if len(moves) != 10:
            raise ToolError(path, index + 1, f"{len(moves)} fields, a transition row "
                            "has 10")
        if transitions:
            row += [_hhm_probability(text, path, index + 1) for text in moves[:7]]
            for text in moves[7:]:
                if not _HHM_INTEGER.fullmatch(text):
                    raise ToolError(path, index + 1, f"'{text}' is not an integer")
                row.append(f"{int(text) / 1000.0:.3f}")
        letters.append(words[0])
        numbers.append(number)
        rows.append(" " + " ".join(row) + "\n")
        index += 1
    if not ended:
        raise ToolError(path, len(lines), f"the file ends before // (cut short?)")
    if not rows:
        raise ToolError(path, header + 1, f"no match states")
    return letters, numbers, rows


# --- long per-residue tables ------------------------------------------------------------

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
            yield number, line.split("\t")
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
                raise ToolError(path, 1, f"no column '{name}' (columns: "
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
            raise ToolError(path, number, f"{len(fields)} fields, the header has "
                            f"{width}")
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
            if digits and int(position) < expected:
                what = f"position {position} given twice or out of order"
            elif digits:
                what = f"position {expected} missing (next is {position})"
            else:
                what = f"position '{position}' is not a residue number"
            raise ToolError(path, number, f"id {chain_id}: {what}")
        values = fields[3:] if all_columns else [fields[i] for i in take]
        text = " ".join(values)
        if not _plain_numbers(text, values):  # the common form at once, else one by one
            values = [value.strip() for value in values]
            for value in values:
                if parse_fraction(value) is None:
                    raise ToolError(path, number, f"id {chain_id}: '{value}' is not a "
                                    "number")
            text = " ".join(values)
        block.lines.append(number)
        block.letters.append(fields[2].strip())
        block.rows.append(" " + text + "\n")
    if block is None:
        raise ToolError(path, None, f"the table has no rows")
    if block.chain_id in wanted:
        yield block
