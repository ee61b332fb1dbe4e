"""Sequence profiles: psiblast -out_ascii_pssm files (the type pssm) and
HH-suite profile HMMs (hhmake, hhblits -ohhm; the type hhm)."""

import math
import re

from ruvo2wind.io import ToolError, shown
from ruvo2wind.sources.common import AMINO_ACIDS, read_lines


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
                raise ToolError(path, number, f"{shown(value)} is not an integer")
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
        raise ToolError(path, number, f"{shown(text)} is neither an integer nor *")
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
                    raise ToolError(path, index + 1, f"{shown(text)} is not an integer")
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
