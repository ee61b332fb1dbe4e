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
shard is done; a failed or stopped job (SIGTERM included) removes it, and one
killed outright leaves it for the next job of the part to remove. The job's
lines and the shards' messages go to LOG (appended, each job line with its
time), without --log to standard error. --scratch is the folder of the job's
scratch (default $TMPDIR), under which every shard builds its database;
inside a Slurm job the job runs as a job step of its own (predict_<part>), so
that Slurm's SIGTERM reaches it.
PREDICT-SHARD-OPTIONS are passed to every predict_shard.py call (program,
weights list, mode, scale, tables, ...).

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

import os
import shutil
import sys

import ruvo2wind.io
from ruvo2wind import jobs
from ruvo2wind import predict as networks_predict
from ruvo2wind.io import ToolError

PROG = "shard_job.py"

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
                   "--job", job.describe(), *args.predict_options, f"--scratch={scratch}"]
        if args.formats:
            command += ["--formats", os.path.join(files["converted"], name)]
        job.begin(f"shard {name} ({number} of {len(args.shards)})")
        status = job.run(command, stdout=out, stderr=out)
        if status != 0:
            raise ToolError(shard, None, f"predict_shard.py ended with status {status}")


def predict_networks(job, args, staging, out):
    """The shards predicted with the networks (see the module text)."""
    try:
        networks = networks_predict.read_networks(args.network)
        for network in networks:
            networks_predict.unpack(network, args.networks_folder)
    except ToolError as err:
        raise ToolError(None, None, f"the networks: {err}") from None
    embedders = networks_predict.Embedders(args.threads, args.device)
    first = args.first
    for number, table in enumerate(args.shards, start=1):
        name = os.path.basename(table).rsplit(".", 1)[0]
        job.begin(f"shard {name} ({number} of {len(args.shards)})")
        shard = networks_predict.shard_of_table(table, os.path.join(staging, "shards", name),
                                                first)
        networks_predict.predict_shard(shard, networks, args.program, embedders,
                                       job.describe(), job)
        first += shard.chains
    problems = networks_predict.shard_problems(
        [os.path.join(staging, "shards", os.path.basename(t).rsplit(".", 1)[0])
         for t in args.shards], networks)
    if problems:
        job.log(jobs.problems_text(problems))


def main(argv):
    parser = jobs.job_parser(PROG, __doc__.split("\n")[0])
    parser.add_argument("--part", required=True, help="the folder of this group's outputs")
    parser.add_argument("--scratch", default="",
                        help="node-local folder of the shards' scratch (default: $TMPDIR)")
    parser.add_argument("--formats", action="store_true", help="convert each shard's records")
    parser.add_argument("--network", action="append", metavar="NAME|DIR",
                        help="predict with these networks (repeatable) instead of "
                        "PREDICT-SHARD-OPTIONS")
    parser.add_argument("--program", help="the program (with --network)")
    parser.add_argument("--networks-folder", metavar="DIR",
                        help="the networks' unpacked weights (with --network)")
    parser.add_argument("--first", type=ruvo2wind.io.positive_option, default=1,
                        help="number of the part's first chain in the input")
    parser.add_argument("--threads", type=ruvo2wind.io.positive_option,
                        help="threads of the embedding models")
    parser.add_argument("--device", default="cpu", help="device of the embedding models")
    parser.add_argument("shards", nargs="+", metavar="SHARD.tsv")
    args, args.predict_options = jobs.parse_job_args(parser, argv)
    if args.network and not (args.program and args.networks_folder):
        parser.error("--network: give --program and --networks-folder too")

    name = args.job or f"predict_{os.path.basename(args.part)}"
    jobs.run_as_job_step(sys.argv, name)
    log = jobs.open_log(args.log)
    with jobs.Job(PROG, name, log=log) as job:
        job.hold(args.lock)
        jobs.remove_staging([os.path.abspath(args.part)])
        # The part's files are written into a hidden folder beside it that
        # takes its name when every shard is done.
        with ruvo2wind.io.staging_folder(args.part, prefix="." + os.path.basename(args.part)
                                         + ".") as staging:
            (predict_networks if args.network else predict)(job, args, staging, log)
            job.begin("putting the outputs in place")
            ruvo2wind.io.write_text(os.path.join(staging, "job.tsv"),
                                    job.record(shards=len(args.shards)), prefix=".job.")
            if os.path.isdir(args.part):
                shutil.rmtree(args.part)
            os.replace(staging, args.part)
        job.log(f"done; memory {job.memory_text()}")
    return 0


if __name__ == "__main__":
    sys.exit(ruvo2wind.io.run(PROG, main))
