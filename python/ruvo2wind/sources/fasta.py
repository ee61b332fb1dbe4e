"""FASTA sequences: the id is the header's first word, or the accession of a
UniProt header (sp|P12345|NAME); and chains_of, the chains of a chain table
or a FASTA file, whichever the file is."""

import itertools
import re

from ruvo2wind.io import ToolError, shown
from ruvo2wind.sources.common import check_id, numbered_lines, where
from ruvo2wind.sources.chain_table import ChainRow, chain_rows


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
            raise ToolError(path, number, f"id {chain_id}: {shown(bad)} is not an amino-acid "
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
