"""mkdssp 4.x output, classic format or mmCIF (_dssp_struct_summary): the
types ss, rsa and ss8."""

import re

from ruvo2wind.io import ToolError, shown
from ruvo2wind.sources.common import (
    MAX_ASA, MAX_ASA_OTHER, SS3_OF_DSSP, SS8_CLASSES, SS_CLASSES, THREE_LETTER, parse_fraction,
    read_lines,
)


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
            raise ToolError(path, number, f"{shown(letter)} is not a residue letter")
        acc = line[34:38].strip()
        if not re.fullmatch(r"[0-9]+", acc):
            raise ToolError(path, number, f"accessibility {shown(acc)} is not a number")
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
        raise ToolError(path, number, f"accessibility {shown(acc)} is not a number")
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
