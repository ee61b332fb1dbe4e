#!/usr/bin/env python3
"""One training job of the workflows: train in node-local scratch, put the
weights file, its filter companion and the training log in place, remove the
scratch.

    train_job.py --program PROGRAM --weights RUN.wei --lock LOCK --record RECORD.tsv
        [--job NAME] [--log LOG] [--filter] [--scratch DIR]
        (--make-db TOOL --ids IDS [--db-option OPTION ...] | --list LIST [--link PATH ...])
        [--options-file FILE] -- PROGRAM-OPTIONS...

The job first takes the lock LOCK (waiting while another live job of the same
outputs holds it; the log names that job). Its work folder is a new folder
under --scratch (default $TMPDIR, else /tmp). With --make-db, tools/make-db
builds there the database of the ids in IDS from the sources (each
--db-option is one word of make-db's command line: chain table, --scale FILE,
--table NAME=FILE, --inputs ...), with the list file train.in naming the
folder "db" relative to it. With --list, the list file LIST made before (its
path relative to here) is copied into the work folder under the same name,
and each --link PATH (the database folder, say) is linked there under its
own name. The program runs in the work folder as `PROGRAM -l LIST
PROGRAM-OPTIONS WORDS -owf RUN.wei` (WORDS: those of --options-file), through
the one job runner (ruvo2wind.jobs), so the weights file and its log name the
same things on every run and every node. Its messages and the job's go to
LOG (appended: every attempt's lines stay; each job line with its time), or
without --log to this job's standard error; a refusal is followed by one line
naming the job, the id list and the weights file, and the rows it could not
read (taken as 0) are counted and named at the end. The weights file, the
training log and (with --filter) the filter weights take their final names
only when the program ended with status 0; the scratch goes whatever
happens, on SIGTERM too, and scratch left under --scratch by training jobs
killed outright goes when the next one starts there. Inside a Slurm job the
job runs as a job step of its own, named NAME (else by the lock), so that
Slurm's SIGTERM reaches it and it cleans up however Slurm stops it. RECORD.tsv holds the job's Slurm id, host,
cores, wall seconds from the job's start, peak memory, and the seconds of
building the database and of training.
"""

import os
import sys
import time

import ruvo2wind.io
from ruvo2wind import jobs
from ruvo2wind.io import ToolError

PROG = "train_job.py"


def prepare(job, args, scratch, out):
    """The list file in the work folder: built by make-db, or copied (with
    the linked folders); returns (its name, seconds taken)."""
    started = time.monotonic()
    if args.list:
        for path in [args.list] + args.link:
            if os.path.isabs(path) or path.startswith(os.pardir):
                raise ToolError(path, None, "give the path relative to the output folder")
        jobs.put_in_place(args.list, os.path.join(scratch, args.list))
        for path in args.link:
            os.makedirs(os.path.dirname(os.path.join(scratch, path)) or scratch, exist_ok=True)
            os.symlink(os.path.abspath(path), os.path.join(scratch, path))
        return args.list, time.monotonic() - started
    job.begin(f"building the database in {scratch}")
    built = job.run([sys.executable, args.make_db, *args.db_option, "--out", "db", "--datdir",
                     "db", "--ids", os.path.abspath(args.ids), "--list", "train.in"],
                    cwd=scratch, stdout=out, stderr=out)
    if built != 0:
        raise ToolError(None, None, f"building the database failed (make-db status {built})")
    return "train.in", time.monotonic() - started


def train(job, args, out):
    names = [args.weights, args.weights + ".fort.15"] + ([args.weights + ".filter"]
                                                         if args.filter else [])
    jobs.remove_staging(names)
    scratch = job.scratch(args.scratch, "ruvo2wind-train-")
    listing, stage_seconds = prepare(job, args, scratch, out)

    job.begin(f"training {args.weights}")
    os.makedirs(os.path.join(scratch, os.path.dirname(args.weights)), exist_ok=True)
    words = ruvo2wind.io.read_text(args.options_file, "options file").split() \
        if args.options_file else []
    started = time.monotonic()
    problems = jobs.run_program(
        [os.path.abspath(args.program), "-l", listing, *args.program_options, *words,
         "-owf", args.weights],
        jobs.Origin(job.describe(), args.ids or args.list, args.weights), log=out, job=job,
        cwd=scratch)
    train_seconds = time.monotonic() - started
    job.begin("putting the outputs in place")
    # The weights file last: it is what marks the run as done.
    for name in reversed(names):
        jobs.put_in_place(os.path.join(scratch, name), name)
    return stage_seconds, train_seconds, problems


def main(argv):
    parser = jobs.job_parser(PROG, __doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--weights", required=True, help="weights file, relative to here")
    parser.add_argument("--record", required=True)
    parser.add_argument("--filter", action="store_true", help="the run trains the filter (-nf)")
    parser.add_argument("--scratch", default="", help="node-local folder (default: $TMPDIR)")
    parser.add_argument("--make-db", help="build the database with this make-db")
    parser.add_argument("--ids", help="ids of the training list (with --make-db)")
    parser.add_argument("--db-option", action="append", default=[], metavar="WORD")
    parser.add_argument("--list", help="a list file made before, relative to here")
    parser.add_argument("--link", action="append", default=[], metavar="PATH",
                        help="with --list: a folder (or file) the list names, linked")
    parser.add_argument("--options-file", metavar="FILE",
                        help="more program options: the words of FILE")
    args, args.program_options = jobs.parse_job_args(parser, argv)
    if os.path.isabs(args.weights):
        parser.error("--weights: give the name relative to the output folder")
    if bool(args.list) == bool(args.make_db and args.ids):
        parser.error("give --make-db and --ids, or --list")

    jobs.run_as_job_step(sys.argv, args.job or os.path.basename(args.lock).rsplit(".", 1)[0])
    log = jobs.open_log(args.log)
    with jobs.Job(PROG, args.job or args.weights, log=log) as job:
        job.hold(args.lock)
        stage_seconds, train_seconds, problems = train(job, args, log)
        job.begin("removing the scratch")
    ruvo2wind.io.write_text(
        args.record, job.record(stage_seconds=f"{stage_seconds:.3f}",
                                train_seconds=f"{train_seconds:.3f}"), prefix=".job.")
    if problems:
        job.log(jobs.problems_text(problems))
    job.log(f"done; memory {job.memory_text()}")
    return 0


if __name__ == "__main__":
    sys.exit(ruvo2wind.io.run(PROG, main))
