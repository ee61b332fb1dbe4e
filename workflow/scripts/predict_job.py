#!/usr/bin/env python3
"""One prediction job of the workflows: the program's records of an id list
with one weights file or an ensemble, through the one job runner.

    predict_job.py --program PROGRAM --ids LIST.prl --records OUT.pred --errors OUT.err
        (--weights RUN.wei | --weights-list LIST --ensemble WEIGHTS ...)
        [--job NAME] [--lock LOCK] [--log LOG] [--record RECORD.tsv] -- PROGRAM-OPTIONS...

The program runs here as `PROGRAM -prl LIST.prl -wf RUN.wei PROGRAM-OPTIONS`
(or `-aw LIST` with --ensemble, whose weights files are written into LIST
first, each name in double quotes); its records go to OUT.pred, which takes
its name only when the program ended with status 0, and its messages to
OUT.err. A refusal ends the job with one line naming the job, the id list
and the weights file, after the program's message; the rows it could not
read (taken as 0) are counted and named at the end. With --lock, the job
holds that lock for its whole life (ruvo2wind.jobs.Job.hold); RECORD.tsv
holds its Slurm id, host, cores, wall seconds and peak memory. The job's
lines go to LOG (appended, each with its time), without --log to standard
error. Inside a Slurm job the job runs as a job step of its own (named by
--job), so that Slurm's SIGTERM reaches it and it cleans up.
"""

import os
import sys

import ruvo2wind.io
from ruvo2wind import jobs

PROG = "predict_job.py"


def main(argv):
    parser = jobs.job_parser(PROG, __doc__.split("\n")[0], lock=False)
    parser.add_argument("--program", required=True)
    parser.add_argument("--ids", required=True, help="the prediction list (-prl)")
    parser.add_argument("--records", required=True)
    parser.add_argument("--errors", required=True)
    parser.add_argument("--weights", help="one weights file (-wf)")
    parser.add_argument("--weights-list", help="the -aw list written from --ensemble")
    parser.add_argument("--ensemble", nargs="+", metavar="WEIGHTS",
                        help="the weights files of the ensemble (-aw)")
    parser.add_argument("--record")
    args, program_options = jobs.parse_job_args(parser, argv)
    if bool(args.weights) == bool(args.weights_list and args.ensemble):
        parser.error("give --weights, or --weights-list and --ensemble")

    jobs.run_as_job_step(sys.argv, args.job or os.path.basename(args.records))
    log = jobs.open_log(args.log)
    with jobs.Job(PROG, args.job or args.records, log=log) as job:
        if args.lock:
            job.hold(args.lock)
        if args.weights:
            weights = ["-wf", args.weights]
        else:
            ruvo2wind.io.write_text(args.weights_list, jobs.weights_list_text(args.ensemble),
                                    prefix=jobs.staging_prefix(args.weights_list))
            weights = ["-aw", args.weights_list]
        job.begin(f"predicting {args.records}")
        problems = jobs.run_program(
            [args.program, "-prl", args.ids, *weights, *program_options],
            jobs.Origin(job.describe(), args.ids, args.weights or args.weights_list),
            records=args.records, errors=args.errors, log=log, job=job)
    if args.record:
        ruvo2wind.io.write_text(args.record, job.record(), prefix=jobs.staging_prefix(args.record))
    if problems:
        job.log(jobs.problems_text(problems))
    return 0


if __name__ == "__main__":
    sys.exit(ruvo2wind.io.run(PROG, main))
