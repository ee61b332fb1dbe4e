#!/usr/bin/env bash
# Main job on the example data: build the program if needed, make the database
# of the 800 example chains with their sequence profiles, train a three-state
# secondary-structure network with the filter network on the 640 training
# chains, predict the 160 held-out chains, print their three-state accuracy
# beside that of a short single-sequence run on the same chains, and draw the
# learning curve. The scores, formats and pictures of the held-out chains show
# calibrated probabilities: the calibration is fitted (examples/calibrate.sh
# --fit-only 1) on the records of test fold 1 of the training chains, predicted
# by the same network trained without them (one training run more); the
# held-out chains take no part in it.
#
# Usage: examples/run.sh [--no-single] [--raw]
#   --no-single  skip the single-sequence comparison run
#   --raw        skip the calibration: raw probabilities in the scores, formats
#                and pictures
#
# Environment: RUVO2WIND_BIN  program to use, absolute, relative to the folder run.sh
#                             is started in, or a command on the PATH (default:
#                             build/ruvo2wind, built here with cmake when it is
#                             missing or out of date)
#              RUVO_WORK      work folder (default: examples/work)
set -euo pipefail

single=1
raw=0
for arg in "$@"; do
  case $arg in
    --no-single) single=0 ;;
    --raw) raw=1 ;;
    *) echo "run.sh: unknown option '$arg' (known: --no-single, --raw)" >&2; exit 2 ;;
  esac
done

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
work=${RUVO_WORK:-$here/work}

# Training settings, chosen on folds of the 640 training chains alone (see
# examples/README.md): input window 13, hidden layers 25 and 15 (filter 11),
# learning rate 0.01, momentum 0.8, at most 200 epochs, early stopping after 20
# epochs without improvement, fixed seed; probability scoring and the filter.
# The server partition (-sv) trains on 95 % of the training chains' residues
# and stops early on the other 5 %: the held-out chains are never seen. The
# single-sequence comparison trains the same network on aa and phys alone.
seed=7
train_options=(-po 2 -nf -sv -r "$seed" -wi 13 -h1 25 -h2 15 -u 0.01 -p 0.8 -m 200 -mi 20)

if [ -n "${RUVO2WIND_BIN:-}" ]; then
  bin=$RUVO2WIND_BIN
  # The script changes folder below: a relative path is taken from where it
  # was started, a bare name from the PATH.
  case $bin in
    /*) ;;
    */*) bin=$PWD/$bin ;;
    *) if [ -e "$bin" ]; then bin=$PWD/$bin; else bin=$(command -v "$bin" || echo "$bin"); fi ;;
  esac
else
  bin=$root/build/ruvo2wind
  if [ ! -f "$root/build/CMakeCache.txt" ]; then
    echo "== configuring the build in $root/build"
    cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  echo "== building ruvo2wind"
  cmake --build "$root/build" --target ruvo2wind -j 2 >/dev/null
fi
[ -x "$bin" ] || { echo "run.sh: no program at $bin" >&2; exit 1; }

mkdir -p "$work"
cd "$work"

echo "== database: $work/db"
make_db=$root/tools/make-db
sources=("$here/chains.tsv" --scale "$here/phys_scale.tsv" --table "profile=$here/profiles.tsv.gz")
"$make_db" "${sources[@]}" --inputs aa phys profile --outputs ss --out db --datdir db \
  --ids "$here/train.ids" --list train.in
"$make_db" "${sources[@]}" --out db --ids "$here/heldout.ids" --prl heldout.prl
if [ "$single" = 1 ]; then
  # The same chains and database, listed with the single-sequence inputs only
  # (record 2 of a list file names the input types). A make-db call would
  # rebuild the ids without their profiles.
  sed '2s/.*/aa phys/' train.in >train-single.in
fi

# train NAME LIST OPTIONS...: one training run writing NAME.wei, NAME.wei.filter
# and the log NAME.wei.fort.15. The log must be new: the previous run's files
# are cleared first.
train() {
  local name=$1 list=$2
  shift 2
  rm -f "$name.wei" "$name.wei.filter" "$name.wei.fort.15"
  local start=$SECONDS
  "$bin" -l "$list" "$@" -owf "$name.wei"
  echo "   done in $((SECONDS - start)) s"
  grep -E '^ *(MAIN|Filter): +[0-9]' "$name.wei.fort.15" | sed 's/^/   /'
}

echo "== training with profiles (seed $seed): ${train_options[*]}"
train ss train.in "${train_options[@]}"
if [ "$single" = 1 ]; then
  echo "== training on single sequences, same settings"
  train single train-single.in "${train_options[@]}"
fi

# predict NAME OPTIONS...: a prediction run writing NAME.pred and NAME.err. The
# program reports a refusal on standard error with status 1: the script stops
# there with the program's own message.
predict() {
  local name=$1 status=0
  shift
  "$bin" "$@" >"$name.pred" 2>"$name.err" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "run.sh: the prediction $name ended with status $status; the program said:" >&2
    grep -v '^ *$' "$name.err" | tail -n 3 >&2
    exit 1
  fi
}

echo "== predicting the held-out chains"
predict heldout -prl heldout.prl -wf ss.wei -nf -po 2
predict heldout-main -prl heldout.prl -wf ss.wei -po 2
if [ "$single" = 1 ]; then
  predict heldout-single -prl heldout.prl -wf single.wei -nf -po 2
fi

# Three-state accuracy of the probability records (tools/score).
accuracy() {
  "$root/tools/score" --resamples 0 --tsv "$1" |
    awk -F'\t' '$1 == "Q" { q = $3 } $1 == "residues" { n += $3 }
                END { printf "%.1f %% of %d residues\n", q, n }'
}
# ---- end of scoring ----
echo "   held-out three-state accuracy with profiles: $(accuracy heldout.pred)"
echo "   (main network alone: $(accuracy heldout-main.pred))"
if [ "$single" = 1 ]; then
  echo "   single sequences, same chains:             $(accuracy heldout-single.pred)"
fi

"$root/tools/plot-log" ss.wei.fort.15 -o learning-curve.svg >/dev/null

cat <<EOF
== outputs
   database and list files   $work/db, $work/train.in, $work/heldout.prl
   weights                   $work/ss.wei, $work/ss.wei.filter
   training log              $work/ss.wei.fort.15
   held-out predictions      $work/heldout.pred (errors: $work/heldout.err)
   learning curve            $work/learning-curve.svg
EOF
if [ "$single" = 1 ]; then
  echo "   single-sequence run       $work/train-single.in, $work/single.wei*, $work/heldout-single.pred"
fi

# The calibration of ss.wei (examples/calibrate.sh): the fold network and its
# records are made anew, as the networks above are.
calibrated=()
if [ "$raw" = 0 ]; then
  echo "== calibration: the same network without test fold 1 of the training chains"
  rm -f calibration/fold1.pred
  start=$SECONDS
  RUVO2WIND_BIN=$bin RUVO_WORK=$work "$here/calibrate.sh" --fit-only 1 | sed 's/^/   /'
  echo "   done in $((SECONDS - start)) s"
  calibrated=(--calibration ss.wei.calibration)
fi

# Scores, formats and pictures of the held-out prediction (tools/score, convert, draw).
echo "== scores of the held-out chains"
"$root/tools/score" heldout.pred ${calibrated[@]+"${calibrated[@]}"} -o heldout-scores.txt
"$root/tools/score" heldout.pred ${calibrated[@]+"${calibrated[@]}"} --json \
  -o heldout-scores.json
sed 's/^./   &/' heldout-scores.txt
"$root/tools/convert" heldout.pred ${calibrated[@]+"${calibrated[@]}"} -o formats >/dev/null
"$root/tools/draw" heldout.pred ${calibrated[@]+"${calibrated[@]}"} -o pictures \
  --report report.html --curve learning-curve.svg --scores heldout-scores.txt >/dev/null
shown="calibrated probabilities (raw ones: --raw)"
[ "$raw" = 0 ] || shown="raw probabilities"
cat <<EOF
   probabilities             $shown
   scores                    $work/heldout-scores.txt (JSON: heldout-scores.json)
   formats                   $work/formats/ (<id>.ss2, <id>.horiz, predictions.fasta, .tsv)
   pictures                  $work/pictures/ (<id>.svg, reliability.svg, confusion.svg)
   report page               $work/report.html
EOF
if [ "$raw" = 0 ]; then
  echo "   calibration               $work/ss.wei.calibration (fitted on calibration/fold1.pred)"
fi
