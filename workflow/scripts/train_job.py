#!/usr/bin/env python3
"""One training job: build the training database in node-local scratch from
the compact sources, train there, put the weights file, its filter companion
and the training log in place, remove the scratch.

    train_job.py --program PROGRAM --make-db TOOL --ids IDS --weights RUN.wei
        --lock LOCK --record RECORD.tsv [--log LOG] [--filter] [--scratch DIR]
        [--db-option OPTION ...] -- PROGRAM-OPTIONS...

The job first takes the lock LOCK (waiting while another live job of the same
outputs holds it; the log names that job). tools/make-db builds the database
of the ids in IDS from the sources (each --db-option is one word of make-db's
command line: chain table, --scale FILE, --table NAME=FILE, --inputs ...) in
a new folder under --scratch (default $TMPDIR, else /tmp), with the list file
train.in naming the folder "db" relative to it. The program runs in that
folder as `PROGRAM -l train.in PROGRAM-OPTIONS -owf RUN.wei`, so the weights
file and its log name the same things on every run and every node. Its
messages and the job's go to LOG (appended, each job line with its time), or
without --log to this job's standard output and error. Inside a Slurm job the
job runs as a job step of its own, named by the lock (train_<run>), so that
Slurm's SIGTERM reaches it. The weights file, the
training log and (with --filter) the filter weights take their final names
only when the program has written all of them; the scratch goes whatever
happens, on SIGTERM too, and scratch left under --scratch by training jobs
killed outright goes when the next one starts there. RECORD.tsv holds the job's Slurm id, host, cores,
wall seconds from the job's start, peak memory, and the seconds of building
the database and of training.
"""

import argparse
import os
import sys
import time

import jobs
import ruvo2wind.records


def train(job, args, out):
    names = [args.weights, args.weights + ".fort.15"] + ([args.weights + ".filter"]
                                                         if args.filter else [])
    jobs.remove_staging(names)
    scratch = job.scratch(args.scratch, "ruvo2wind-train-")
    job.begin(f"building the database in {scratch}")
    started = time.monotonic()
    built = job.run([sys.executable, args.make_db, *args.db_option, "--out", "db", "--datdir",
                     "db", "--ids", os.path.abspath(args.ids), "--list", "train.in"],
                    cwd=scratch, stdout=out, stderr=out)
    if built != 0:
        raise jobs.JobError(f"building the database failed (make-db status {built})")
    stage_seconds = time.monotonic() - started

    job.begin(f"training {args.weights}")
    os.makedirs(os.path.join(scratch, os.path.dirname(args.weights)), exist_ok=True)
    started = time.monotonic()
    status = job.run([os.path.abspath(args.program), "-l", "train.in", *args.program_options,
                      "-owf", args.weights], cwd=scratch, stdout=out, stderr=out)
    train_seconds = time.monotonic() - started
    if status != 0:
        # A refusal of the program's own ends with status 1, its message above.
        raise jobs.JobError(f"the program ended with status {status}: see its messages above")
    missing = [name for name in names if not os.path.isfile(os.path.join(scratch, name))]
    if missing:
        # Status 0 with an output missing: --filter given without -nf, say.
        raise jobs.JobError(f"the program wrote no {missing[0]}: see its messages above")
    job.begin("putting the outputs in place")
    # The weights file last: it is what marks the run as done.
    for name in reversed(names):
        jobs.put_in_place(os.path.join(scratch, name), name)
    return stage_seconds, train_seconds


def main(argv):
    parser = argparse.ArgumentParser(prog="train_job.py", description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--make-db", required=True)
    parser.add_argument("--ids", required=True, help="ids of the training list")
    parser.add_argument("--weights", required=True, help="weights file, relative to here")
    parser.add_argument("--lock", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--log", default="", help="the job's log, appended (default: stderr)")
    parser.add_argument("--filter", action="store_true", help="the run trains the filter (-nf)")
    parser.add_argument("--scratch", default="", help="node-local folder (default: $TMPDIR)")
    parser.add_argument("--db-option", action="append", default=[], metavar="WORD")
    # The words after "--" are passed on as they are.
    cut = argv.index("--") if "--" in argv else len(argv)
    args = parser.parse_args(argv[1:cut])
    args.program_options = argv[cut + 1:]
    if os.path.isabs(args.weights):
        parser.error("--weights: give the name relative to the output folder")

    jobs.run_as_job_step(argv, os.path.basename(args.lock).rsplit(".", 1)[0])
    log = jobs.open_log(args.log)
    try:
        with jobs.Job("train_job.py", log=log) as job:
            try:
                job.hold(args.lock)
                stage_seconds, train_seconds = train(job, args, log)
            except jobs.JobError as err:
                job.log(f"{err} (while {job.step}; memory {job.memory_text()})")
                if log is not sys.stderr:
                    print(f"train_job.py: {err}: see {args.log}", file=sys.stderr)
                return 1
            job.begin("removing the scratch")
    except jobs.Stopped as stop:
        return 128 + stop.signum
    ruvo2wind.records.write_text(
        args.record, job.record(stage_seconds=f"{stage_seconds:.3f}",
                                train_seconds=f"{train_seconds:.3f}"), prefix=".job.")
    job.log(f"done; memory {job.memory_text()}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
