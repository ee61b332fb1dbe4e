#!/usr/bin/env python3
"""One prediction job: a group of shards, one after the other, each predicted
by workflow/predict/predict_shard.py (database in node-local scratch,
ensemble prediction, records, converted formats).

    shard_job.py --part PART --lock LOCK [--log LOG] [--scratch DIR] [--formats]
        SHARD.tsv ... -- PREDICT-SHARD-OPTIONS...
    shard_job.py --part PART --lock LOCK [--log LOG] --network NAME|DIR ...
        --program PROGRAM --networks-folder DIR --first N [--threads N] [--device D]
        SHARD.tsv ...

The job first takes the lock LOCK (waiting while another live job of the
same part holds it; the log names that job). It then writes into a hidden
staging folder beside PART: per shard records/<shard>.pred, timing/<shard>.tsv,
logs/<shard>.err and, with --formats, converted/<shard>/; and job.tsv, the
job's own record (Slurm id, host, cores, wall seconds from the job's start,
peak memory, shards). The staging folder takes the name PART only when every
shard is done; a failed or stopped job (SIGTERM included) removes it.
PREDICT-SHARD-OPTIONS are passed to every predict_shard.py call (program,
weights list, mode, scale, tables, scratch, ...).

With --network (shipped networks or folders holding a network.json), the
shards are predicted the way ruvo2wind-predict predicts its own, by
ruvo2wind.predict.predict_shard in this process, the embedding models loaded
once for the job (with --threads threads on --device): the weights are
unpacked into --networks-folder (shared by the jobs, checked against their
digests), and each shard gets its work folder shards/<shard>/ in the part
(its chain table, and per network its records and the program's messages).
--first is the number of the part's first chain in the input, for the
messages.
"""

import argparse
import os
import shutil
import sys
import tempfile

import jobs
import ruvo2wind.io
from ruvo2wind import predict as networks_predict

HERE = os.path.dirname(os.path.realpath(__file__))

PREDICT_SHARD = os.path.join(HERE, os.pardir, "predict", "predict_shard.py")


def predict(job, args, staging, out):
    scratch = job.scratch(args.scratch, "ruvo2wind-part-")
    for number, shard in enumerate(args.shards, start=1):
        name = os.path.basename(shard).rsplit(".", 1)[0]
        files = {folder: os.path.join(staging, folder) for folder in
                 ("records", "timing", "logs", "converted")}
        for folder in files.values():
            os.makedirs(folder, exist_ok=True)
        command = [sys.executable, PREDICT_SHARD, "--shard", shard,
                   "--records", os.path.join(files["records"], name + ".pred"),
                   "--timing", os.path.join(files["timing"], name + ".tsv"),
                   "--errors", os.path.join(files["logs"], name + ".err"),
                   *args.predict_options, f"--scratch={scratch}"]
        if args.formats:
            command += ["--formats", os.path.join(files["converted"], name)]
        job.begin(f"shard {name} ({number} of {len(args.shards)})")
        status = job.run(command, stdout=out, stderr=out)
        if status != 0:
            raise jobs.JobError(f"predict_shard.py ended with status {status} on {shard}")


def predict_networks(job, args, staging, out):
    """The shards predicted with the networks (see the module text)."""
    try:
        networks = networks_predict.read_networks(args.network)
        for network in networks:
            networks_predict.unpack(network, args.networks_folder)
    except ruvo2wind.io.ToolError as err:
        raise jobs.JobError(f"the networks: {err}") from None
    embedders = networks_predict.Embedders(args.threads, args.device)
    first = args.first
    for number, table in enumerate(args.shards, start=1):
        name = os.path.basename(table).rsplit(".", 1)[0]
        job.begin(f"shard {name} ({number} of {len(args.shards)})")
        try:
            shard = networks_predict.shard_of_table(table, os.path.join(staging, "shards", name),
                                                    first)
            networks_predict.predict_shard(shard, networks, args.program, embedders)
        except ruvo2wind.io.ToolError as err:
            raise jobs.JobError(str(err)) from None
        for network in networks:
            count = networks_predict.reading_problems(
                networks_predict.errors_path(shard.folder, network))
            if count:
                job.log(f"{name} ({network.name}): the program could not read {count} rows "
                        "and took 0 for their values")
        first += shard.chains


def positive(text):
    if not text.isascii() or not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"'{text}' is not a positive whole number")
    return int(text)


def main(argv):
    parser = argparse.ArgumentParser(prog="shard_job.py", description=__doc__.split("\n")[0])
    parser.add_argument("--part", required=True, help="the folder of this group's outputs")
    parser.add_argument("--lock", required=True)
    parser.add_argument("--log", default="", help="the job's log, appended (default: stderr)")
    parser.add_argument("--scratch", default="",
                        help="node-local folder of the shards' scratch (default: $TMPDIR)")
    parser.add_argument("--formats", action="store_true", help="convert each shard's records")
    parser.add_argument("--network", action="append", metavar="NAME|DIR",
                        help="predict with these networks (repeatable) instead of "
                        "PREDICT-SHARD-OPTIONS")
    parser.add_argument("--program", help="the program (with --network)")
    parser.add_argument("--networks-folder", metavar="DIR",
                        help="the networks' unpacked weights (with --network)")
    parser.add_argument("--first", type=positive, default=1,
                        help="number of the part's first chain in the input")
    parser.add_argument("--threads", type=positive, help="threads of the embedding models")
    parser.add_argument("--device", default="cpu", help="device of the embedding models")
    parser.add_argument("shards", nargs="+", metavar="SHARD.tsv")
    # The words after "--" are passed on as they are.
    cut = argv.index("--") if "--" in argv else len(argv)
    args = parser.parse_args(argv[1:cut])
    args.predict_options = argv[cut + 1:]
    if args.network and not (args.program and args.networks_folder):
        parser.error("--network: give --program and --networks-folder too")

    parent = os.path.dirname(os.path.abspath(args.part))
    jobs.run_as_job_step(argv, os.path.basename(args.lock).rsplit(".", 1)[0])
    log = jobs.open_log(args.log)
    try:
        with jobs.Job("shard_job.py", log=log) as job:
            try:
                job.hold(args.lock)
                jobs.remove_staging([os.path.abspath(args.part)])
                os.makedirs(parent, exist_ok=True)
                staging = tempfile.mkdtemp(dir=parent, prefix="." + os.path.basename(args.part)
                                           + ".")
                job.cleanups.append(lambda: shutil.rmtree(staging, ignore_errors=True))
                (predict_networks if args.network else predict)(job, args, staging, log)
            except jobs.JobError as err:
                job.log(f"{err} (while {job.step}; memory {job.memory_text()})")
                if log is not sys.stderr:
                    print(f"shard_job.py: {err}: see {args.log}", file=sys.stderr)
                return 1
            job.begin("putting the outputs in place")
            with open(os.path.join(staging, "job.tsv"), "w", encoding="utf-8") as handle:
                handle.write(job.record(shards=len(args.shards)))
            os.chmod(staging, ruvo2wind.io.folder_mode())
            if os.path.isdir(args.part):
                shutil.rmtree(args.part)
            os.replace(staging, args.part)
            job.log(f"done; memory {job.memory_text()}")
    except jobs.Stopped as stop:
        return 128 + stop.signum
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
