#!/usr/bin/env bash
# Calibrated probabilities for the example network, after examples/run.sh:
# train the same network without one protein-level test fold of the 640
# training chains (-cv i -f 0.2: 128 chains each; folds 1 and 2 of the 5 by
# default), predict each fold's test chains with the network that did not train
# on them (256 chains, about 48,000 residues: plenty for one parameter, at the
# cost of two training runs), pool those records, fit the calibration of the
# example network on them (ss.wei.calibration), and score, convert and draw the
# 160 held-out chains with it. The held-out chains take no part in the fit.
#
# Usage: examples/calibrate.sh [--fit-only] [FOLD...]   (test folds to use, 1..5; default 1 2)
#   --fit-only  stop after the fit (examples/run.sh calls it so, with fold 1, and
#               scores, converts and draws the held-out chains itself)
#
# Environment: RUVO2WIND_BIN  program to use (default: build/ruvo2wind)
#              RUVO_WORK      work folder of examples/run.sh (default: examples/work)
# Files already made are kept: an interrupted run remakes only what is missing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
work=${RUVO_WORK:-$here/work}
bin=${RUVO2WIND_BIN:-$root/build/ruvo2wind}
folds=5
fit_only=0
used=()
for arg in "$@"; do
  case $arg in
    --fit-only) fit_only=1 ;;
    *) used+=("$arg") ;;
  esac
done
[ ${#used[@]} -gt 0 ] || used=(1 2)

# The example's settings, with test folds in place of the server partition.
fold_options=(-po 2 -nf -r 7 -wi 13 -h1 25 -h2 15 -u 0.01 -p 0.8 -m 200 -mi 20 -f 0.2)

[ -x "$bin" ] || { echo "calibrate.sh: no program at $bin" >&2; exit 1; }
for needed in train.in heldout.pred ss.wei; do
  [ -e "$work/$needed" ] || { echo "calibrate.sh: $work/$needed missing: run examples/run.sh first" >&2; exit 1; }
done
cd "$work"
mkdir -p calibration

# Ids of the training list in list order (records 4...); test fold i holds
# ids 128 (i - 1) + 1 .. 128 i of them.
tail -n +4 train.in >calibration/train.ids
ids=$(wc -l <calibration/train.ids)
size=$(((ids + folds / 2) / folds))
pooled=()
for fold in "${used[@]}"; do
  case $fold in [1-5]) ;; *) echo "calibrate.sh: test fold '$fold' is not one of 1..$folds" >&2; exit 2 ;; esac
  name=calibration/fold$fold
  if [ ! -s "$name.pred" ]; then
    echo "== fold $fold: training without its $size test chains"
    rm -f "$name.wei" "$name.wei.filter" "$name.wei.fort.15"
    "$bin" -l train.in "${fold_options[@]}" -cv "$fold" -owf "$name.wei" >/dev/null
    sed -n "$((size * (fold - 1) + 1)),$((size * fold))p" calibration/train.ids >"$name.ids"
    "$root/tools/make-db" "$here/chains.tsv" --scale "$here/phys_scale.tsv" \
      --table "profile=$here/profiles.tsv.gz" --out db --ids "$name.ids" --prl "$name.prl" >/dev/null
    "$bin" -prl "$name.prl" -wf "$name.wei" -nf -po 2 >"$name.pred.part" 2>"$name.err"
    mv "$name.pred.part" "$name.pred"
  fi
  pooled+=("$name.pred")
done

echo "== fitting the calibration of ss.wei on the ${#pooled[@]} test folds"
"$root/tools/calibrate" "${pooled[@]}" --weights ss.wei
"$root/tools/score" --resamples 0 "${pooled[@]}" --calibration ss.wei.calibration \
  -o calibration/folds-scores.txt
[ "$fit_only" = 0 ] || exit 0

echo "== the held-out chains, raw and calibrated"
"$root/tools/score" heldout.pred --calibration ss.wei.calibration -o heldout-calibrated-scores.txt
sed -n '1,12p' heldout-calibrated-scores.txt | sed 's/^./   &/'
"$root/tools/convert" heldout.pred --calibration ss.wei.calibration -o formats-calibrated >/dev/null
"$root/tools/draw" heldout.pred --calibration ss.wei.calibration -o pictures-calibrated \
  --report report-calibrated.html --curve learning-curve.svg \
  --scores heldout-calibrated-scores.txt >/dev/null
cat <<EOF
== outputs
   calibration               $work/ss.wei.calibration
   test-fold records         $work/calibration/fold*.pred (scores: calibration/folds-scores.txt)
   held-out scores           $work/heldout-calibrated-scores.txt
   formats                   $work/formats-calibrated/
   pictures and report       $work/pictures-calibrated/ (reliability.svg: before and after),
                             $work/report-calibrated.html
EOF
