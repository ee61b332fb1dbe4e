#!/usr/bin/env bash
# Continuous-integration run of the workflow: the tiny settings of
# config-ci.yaml through every rule. tests/tools/test_workflow.py runs it and
# checks every output.
#
# Environment: RUVO2WIND_BIN     program to use (default: build/ruvo2wind, built
#                                here when missing)
#              RUVO_WORKFLOW_OUT output folder (default: out/workflow-ci)
#              RUVO_WORKFLOW_SLURM=1  run the jobs through Slurm with the
#                                profile workflow/profiles/slurm
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

if ! command -v snakemake >/dev/null; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "ci.sh: installing snakemake"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq snakemake >/dev/null
  else
    echo "ci.sh: snakemake is not installed (Debian package snakemake)" >&2
    exit 1
  fi
fi

bin=${RUVO2WIND_BIN:-$root/build/ruvo2wind}
if [ ! -x "$bin" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" --target ruvo2wind -j 2 >/dev/null
fi

out=${RUVO_WORKFLOW_OUT:-$root/out/workflow-ci}
where=(--cores 2)
if [ "${RUVO_WORKFLOW_SLURM:-0}" = 1 ]; then
  where=(--profile "$root/workflow/profiles/slurm" --jobs 4)
fi
# The folder is made anew: removed only when an earlier ci.sh made it (its
# mark file), never a folder of someone else's.
if [ -e "$out" ]; then
  if [ -f "$out/.made-by-ci.sh" ]; then
    rm -rf "$out"
  elif [ -n "$(ls -A "$out" 2>/dev/null)" ]; then
    echo "ci.sh: $out exists and was not made by ci.sh: remove it or set RUVO_WORKFLOW_OUT" >&2
    exit 1
  fi
fi
mkdir -p "$out"
touch "$out/.made-by-ci.sh"
snakemake --snakefile "$root/workflow/Snakefile" --directory "$out" "${where[@]}" \
  --configfile "$root/workflow/config-ci.yaml" --config program="$bin" out="$out" --quiet
echo "ci.sh: workflow outputs in $out"
