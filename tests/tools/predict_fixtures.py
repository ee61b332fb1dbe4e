"""Small networks for the tests of ruvo2wind-predict, trained by the real
program on a few chains of examples/ in a second or two, packed the way the
shipped networks are (network.json, gzip weights, digests), and a stand-in of
the embedding tool (fake_embed) whose tables a network can be trained on."""

import gzip
import hashlib
import inspect
import json
import os
import shutil
import subprocess

from tool_fixtures import EXAMPLES, PROGRAM, run_tool

import fake_embed
from ruvo2wind import convert, sources

TRAIN = 12  # chains of examples/train.ids the networks are trained on
HAS_REGRESSION = "--regression" in inspect.getsource(convert)  # convert's rsa column
CALIBRATE = 40  # chains of examples/chains.tsv (not trained on) the calibration is fitted on


def train_ids():
    with open(os.path.join(EXAMPLES, "train.ids"), encoding="utf-8") as handle:
        return handle.read().split()[:TRAIN]


def chains_of_examples(count):
    """[(id, sequence)] of the first chains of examples/chains.tsv."""
    rows = sources.read_chain_table(os.path.join(EXAMPLES, "chains.tsv"))
    return [(chain_id, row.sequence) for chain_id, (row, _) in list(rows.items())[:count]]


def fasta(chains):
    return "".join(f">{chain_id} a protein\n{sequence}\n" for chain_id, sequence in chains)


def tree(folder, ignored=(".work",)):
    """{relative path: bytes} of every file under folder but those named in ignored
    (ruvo2wind-predict's work folder)."""
    found = {}
    for root, folders, names in os.walk(folder):
        folders[:] = [f for f in folders if f not in ignored]
        for name in names:
            if name in ignored:
                continue
            path = os.path.join(root, name)
            with open(path, "rb") as handle:
                found[os.path.relpath(path, folder)] = handle.read()
    return found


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


def calibrate(work, weights):
    """A calibration (one temperature) of an ss network, fitted on its records
    of chains it was not trained on."""
    chains = os.path.join(EXAMPLES, "chains.tsv")
    ids = [i for i in sources.read_chain_table(chains) if i not in set(train_ids())][:CALIBRATE]
    made = run_tool("make-db", chains, "--out", "cal-db", "--ids", ",".join(ids), "--prl",
                    "cal.prl", "--inputs", "aa", "phys", "--outputs", "ss", cwd=work)
    if made.returncode != 0:
        raise RuntimeError(made.stderr)
    predicted = subprocess.run([PROGRAM, "-prl", "cal.prl", "-d", "cal-db", "-wf", weights, "-nf",
                                "-po", "2"], cwd=work, capture_output=True, text=True,
                               timeout=300)
    if predicted.returncode != 0:
        raise RuntimeError(predicted.stderr)
    with open(os.path.join(work, "cal.pred"), "w", encoding="utf-8") as handle:
        handle.write(predicted.stdout)
    fitted = run_tool("calibrate", "cal.pred", "--method", "temperature", "-o", "cal.calibration",
                      cwd=work)
    if fitted.returncode != 0:
        raise RuntimeError(fitted.stderr)
    return os.path.join(work, "cal.calibration")


def make_networks(work):
    """{name: folder} of the test networks: ss-seq (aa phys -> ss, with a filter),
    ss-cal (ss-seq with a calibration), rsa-seq (aa phys -> rsa, regression)
    and ss-fake (aa and the stand-in's embedding -> ss)."""
    os.makedirs(work, exist_ok=True)
    folders = {}
    weights = train(work, "ss-seq", ["aa", "phys"], ["ss"], 2, True)
    description = {
        "name": "ss-seq", "task": "ss", "mode": 2, "filter": True, "classes": "H E C",
        "inputs": ["aa", "phys"], "outputs": ["ss"], "embedding": None, "calibration": None}
    folders["ss-seq"] = pack(weights, os.path.join(work, "models", "ss-seq"), description)
    folders["ss-cal"] = pack(weights, os.path.join(work, "models", "ss-cal"), dict(
        description, name="ss-cal", calibration="network.calibration"))
    shutil.copyfile(calibrate(work, weights),
                    os.path.join(folders["ss-cal"], "network.calibration"))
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
