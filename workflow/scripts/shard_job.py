#!/usr/bin/env python3
"""One prediction job: a group of shards, one after the other, each predicted
by workflow/predict/predict_shard.py (database in node-local scratch,
ensemble prediction, records, converted formats).

    shard_job.py --part PART --lock LOCK [--formats] SHARD.tsv ...
        -- PREDICT-SHARD-OPTIONS...

The job first takes the lock LOCK (waiting while another live job of the
same part holds it; the log names that job). It then writes into a hidden
staging folder beside PART: per shard records/<shard>.pred, timing/<shard>.tsv,
logs/<shard>.err and, with --formats, converted/<shard>/; and job.tsv, the
job's own record (Slurm id, host, cores, wall seconds from the job's start,
peak memory, shards). The staging folder takes the name PART only when every
shard is done; a failed or stopped job (SIGTERM included) removes it.
PREDICT-SHARD-OPTIONS are passed to every predict_shard.py call (program,
weights list, mode, scale, tables, scratch, ...).
"""

import argparse
import os
import shutil
import sys
import tempfile

import jobs
import ruvo2wind.io

HERE = os.path.dirname(os.path.realpath(__file__))

PREDICT_SHARD = os.path.join(HERE, os.pardir, "predict", "predict_shard.py")


def predict(job, args, staging):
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
                   *args.predict_options]
        if args.formats:
            command += ["--formats", os.path.join(files["converted"], name)]
        job.begin(f"shard {name} ({number} of {len(args.shards)})")
        status = job.run(command, stdout=sys.stdout, stderr=sys.stderr)
        if status != 0:
            raise jobs.JobError(f"predict_shard.py ended with status {status} on {shard}")


def main(argv):
    parser = argparse.ArgumentParser(prog="shard_job.py", description=__doc__.split("\n")[0])
    parser.add_argument("--part", required=True, help="the folder of this group's outputs")
    parser.add_argument("--lock", required=True)
    parser.add_argument("--formats", action="store_true", help="convert each shard's records")
    parser.add_argument("shards", nargs="+", metavar="SHARD.tsv")
    # The words after "--" are passed on as they are.
    cut = argv.index("--") if "--" in argv else len(argv)
    args = parser.parse_args(argv[1:cut])
    args.predict_options = argv[cut + 1:]

    parent = os.path.dirname(os.path.abspath(args.part))
    try:
        with jobs.Job("shard_job.py", log=sys.stderr) as job:
            try:
                job.hold(args.lock)
                os.makedirs(parent, exist_ok=True)
                staging = tempfile.mkdtemp(dir=parent, prefix="." + os.path.basename(args.part)
                                           + ".")
                job.cleanups.append(lambda: shutil.rmtree(staging, ignore_errors=True))
                predict(job, args, staging)
            except jobs.JobError as err:
                job.log(f"{err} (while {job.step}; memory {job.memory_text()})")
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
