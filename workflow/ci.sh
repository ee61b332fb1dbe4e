#!/usr/bin/env bash
# Continuous-integration check of the workflow: the tiny settings of
# config-ci.yaml through every rule, then the shape of every output.
#
# Environment: RUVO2WIND_BIN     program to use (default: build/ruvo2wind, built
#                                here when missing)
#              RUVO_WORKFLOW_OUT output folder (default: out/workflow-ci)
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
rm -rf "$out"
mkdir -p "$out"
snakemake --snakefile "$root/workflow/Snakefile" --directory "$out" --cores 2 \
  --configfile "$root/workflow/config-ci.yaml" --config program="$bin" out="$out" --quiet

python3 - "$out" <<'PYEOF'
import os
import sys
import xml.etree.ElementTree as ET

out = sys.argv[1]
runs = [f"fold{f}_seed{s}" for f in (1, 2) for s in (1, 2)]
failed = []
checked = [0]


def check(what, ok):
    checked[0] += 1
    print(f"{'ok  ' if ok else 'FAIL'} {what}")
    if not ok:
        failed.append(what)


for run in runs:
    base = os.path.join(out, "runs", run)
    check(f"{run}: weights, filter weights and log written",
          all(os.path.getsize(base + ext) > 0 for ext in (".wei", ".wei.filter", ".wei.fort.15")))
    root = ET.parse(base + ".svg").getroot()
    panels = [g for g in root.iter("{http://www.w3.org/2000/svg}g") if g.get("class") == "panel"]
    check(f"{run}: learning curve with main and filter panels", len(panels) == 2)

rows = [line.split("\t") for line in open(os.path.join(out, "summary.tsv")).read().splitlines()]
check("summary: header, 4 runs x 2 networks, mean and sd per network",
      rows[0][0] == "run" and len(rows) == 1 + 8 + 4
      and [r[0] for r in rows[9:]] == ["mean", "sd", "mean", "sd"])

ids = open(os.path.join(out, "heldout.prl")).read().split()[:3]
residues = sum(len(open(os.path.join(out, "db", i, "aa")).read().splitlines()) for i in ids)
records = open(os.path.join(out, "ensemble", "heldout.pred")).read().splitlines()
check(f"ensemble: one record per residue of the first 3 held-out chains ({residues})",
      len(records) == residues and {r.split(" ", 1)[0] for r in records} == set(ids))
err = open(os.path.join(out, "ensemble", "heldout.err")).read()
check("ensemble: a MAIN: and a Filter: line per weights file",
      err.count("MAIN:") == 4 and err.count("Filter:") == 4)
score = [line.split("\t") for line in open(os.path.join(out, "ensemble", "score.tsv"))
         .read().splitlines()]
check("ensemble score: Q3 and an accuracy per predicted chain",
      score[1][:2] == ["Q", "all"]
      and sorted(r[1] for r in score if r[0] == "Q_chain") == sorted(ids))

print(f"workflow: {checked[0] - len(failed)} passed, {len(failed)} failed")
sys.exit(1 if failed else 0)
PYEOF
