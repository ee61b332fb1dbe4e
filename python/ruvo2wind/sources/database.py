"""A database with its prediction list: the ids of the list and the residues
of each id's type files (the chain lengths record files are checked against)."""

import os

from ruvo2wind.io import ToolError
from ruvo2wind.sources.common import check_id, numbered_lines, where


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


def database_lengths(folder, list_path, first=0):
    """{id: residues} of the ids of a prediction list (its first `first`; 0:
    all) in a database folder: the records of each id's type files (every
    type of an id has one per residue; the smallest file is counted)."""
    lengths = {}
    ids = read_id_list(list_path)
    for chain_id in ids[:first] if first else ids:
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
