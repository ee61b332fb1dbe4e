"""A stand-in of ruvo2wind.embed for the tests: the same two functions, a
table of four columns per residue computed from the residue and its
neighbours (no model, no torch). The tests' runner (run_predict.py) puts it
in the place of ruvo2wind.embed; with FAKE_EMBED_MISSING set its load fails
the way the real one does without torch."""

import os

from ruvo2wind import io as rio

MODEL = "test/fake-embedder"
TYPE = "fake_emb-000000000000"
COLUMNS = 4
CALLS = os.environ.get("FAKE_EMBED_CALLS")  # a file that gets one line per embed_table call


class Loaded:
    def __init__(self, name):
        self.name = name


def load(model_name, revision=None, threads=None, device="cpu"):
    if os.environ.get("FAKE_EMBED_MISSING"):
        raise rio.ToolError(None, None, "the embedding needs torch and transformers "
                            "(pip install 'ruvo2wind[embed]')")
    return Loaded(TYPE)


def _values(sequence, position):
    here = ord(sequence[position]) - 64
    before = ord(sequence[position - 1]) - 64 if position else 0
    return [f"{((here * (k + 3) + before * (k + 1)) % 17) / 17 - 0.5:.4f}"
            for k in range(COLUMNS)]


def embed_table(chains, output_path, loaded):
    header = "\t".join(["id", "pos", "aa"] + [f"{loaded.name}.{k + 1}" for k in range(COLUMNS)])
    rows = [header]
    for chain_id, sequence in chains:
        for position, letter in enumerate(sequence):
            rows.append("\t".join([chain_id, str(position + 1), letter]
                                  + _values(sequence, position)))
    rio.write_text(output_path, "\n".join(rows) + "\n")
    if CALLS:
        with open(CALLS, "a", encoding="utf-8") as handle:
            handle.write(f"{len(chains)}\n")
