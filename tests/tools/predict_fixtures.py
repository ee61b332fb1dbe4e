"""Small networks for the tests of ruvo2wind-predict, trained by the real
program on a few chains of examples/ in a second or two, packed the way the
shipped networks are (network.json, gzip weights, digests), and a stand-in of
the embedding tool (fake_embed) whose tables a network can be trained on."""

import gzip
import hashlib
import json
import os
import subprocess

from tool_fixtures import EXAMPLES, PROGRAM, run_tool

import fake_embed
from ruvo2wind import sources

TRAIN = 12  # chains of examples/train.ids the networks are trained on


def train_ids():
    with open(os.path.join(EXAMPLES, "train.ids"), encoding="utf-8") as handle:
        return handle.read().split()[:TRAIN]


def _sha256(path):
    with open(path, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest()


def pack(weights, folder, description):
    """network.json and the gzip weights (and filter) of a trained network."""
    os.makedirs(folder, exist_ok=True)
    digests = {}
    names = ["network.wei"] + (["network.wei.filter"] if description["filter"] else [])
    for name, source in zip(names, [weights, weights + ".filter"]):
        digests[name] = _sha256(source)
        with open(source, "rb") as raw, gzip.open(os.path.join(folder, name + ".gz"), "wb") as z:
            z.write(raw.read())
    description = dict(description, weights="network.wei.gz", sha256=digests)
    with open(os.path.join(folder, "network.json"), "w", encoding="utf-8") as handle:
        json.dump(description, handle, indent=1)
    return folder


def train(work, name, inputs, outputs, mode, filter_, tables=()):
    """Train a tiny network on the training chains; return its weights file."""
    chains = os.path.join(EXAMPLES, "chains.tsv")
    options = [chains, "--out", "db", "--ids", ",".join(train_ids()), "--list", f"{name}.in",
               "--inputs", *inputs, "--outputs", *outputs]
    for table in tables:
        options += ["--table", table]
    made = run_tool("make-db", *options, cwd=work)
    if made.returncode != 0:
        raise RuntimeError(made.stderr)
    command = [PROGRAM, "-l", f"{name}.in", "-po", str(mode), "-r", "3", "-m", "2", "-wi", "5",
               "-h1", "4", "-h2", "4", "-hf", "3", "-owf", f"{name}.wei"]
    trained = subprocess.run(command + (["-nf"] if filter_ else []), cwd=work,
                             capture_output=True, text=True, timeout=300)
    if trained.returncode != 0:
        raise RuntimeError(trained.stderr)
    return os.path.join(work, f"{name}.wei")


def make_networks(work):
    """{name: folder} of the test networks: ss-seq (aa phys -> ss, with a filter),
    rsa-seq (aa phys -> rsa, regression) and ss-fake (aa and the stand-in's
    embedding -> ss)."""
    os.makedirs(work, exist_ok=True)
    folders = {}
    weights = train(work, "ss-seq", ["aa", "phys"], ["ss"], 2, True)
    folders["ss-seq"] = pack(weights, os.path.join(work, "models", "ss-seq"), {
        "name": "ss-seq", "task": "ss", "mode": 2, "filter": True, "classes": "H E C",
        "inputs": ["aa", "phys"], "outputs": ["ss"], "embedding": None, "calibration": None})
    weights = train(work, "rsa-seq", ["aa", "phys"], ["rsa"], 0, False)
    folders["rsa-seq"] = pack(weights, os.path.join(work, "models", "rsa-seq"), {
        "name": "rsa-seq", "task": "rsa", "mode": 0, "filter": False,
        "inputs": ["aa", "phys"], "outputs": ["rsa"], "embedding": None, "calibration": None})
    # The stand-in's table of the training chains, for make-db --table.
    wanted = set(train_ids())
    chains = [(chain_id, row.sequence) for chain_id, (row, _) in
              sources.read_chain_table(os.path.join(EXAMPLES, "chains.tsv")).items()
              if chain_id in wanted]
    table = os.path.join(work, "fake.tsv")
    fake_embed.embed_table(chains, table, fake_embed.load(fake_embed.MODEL))
    weights = train(work, "ss-fake", ["aa", fake_embed.TYPE], ["ss"], 2, False,
                    [f"{fake_embed.TYPE}={table}"])
    folders["ss-fake"] = pack(weights, os.path.join(work, "models", "ss-fake"), {
        "name": "ss-fake", "task": "ss", "mode": 2, "filter": False, "classes": "H E C",
        "inputs": ["aa", fake_embed.TYPE], "outputs": ["ss"],
        "embedding": {"model": fake_embed.MODEL, "revision": "0" * 40, "type": fake_embed.TYPE},
        "calibration": None})
    return folders
