#!/usr/bin/env bash
# Main job on the example data: build the program if needed, make the database,
# train a secondary-structure network with the filter network, predict the 30
# held-out chains, print their three-state accuracy and draw the learning curve.
#
# Environment: RUVO2WIND_BIN  program to use (default: build/ruvo2wind, built here
#                             with cmake when it is missing or out of date)
#              RUVO_WORK      work folder (default: examples/work)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
work=${RUVO_WORK:-$here/work}

# Training settings: input window 13, hidden layers 15 and 15 (filter 11),
# learning rate 0.003, momentum 0.8, at most 300 epochs, early stopping after 30
# epochs without improvement, fixed seed; probability scoring and the filter.
# The server partition (-sv) trains on 95 % of the training chains' residues
# and stops early on the other 5 %: the held-out chains are the test set.
seed=7
train_options=(-po 2 -nf -sv -r "$seed" -wi 13 -h1 15 -h2 15 -u 0.003 -p 0.8 -m 300 -mi 30)

if [ -n "${RUVO2WIND_BIN:-}" ]; then
  bin=$RUVO2WIND_BIN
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
"$root/tools/make-db" "$here/chains.tsv" --scale "$here/phys_scale.tsv" --out db --datdir db \
  --ids "$here/train.ids" --list train.in --outputs ss
"$root/tools/make-db" "$here/chains.tsv" --scale "$here/phys_scale.tsv" --out db \
  --ids "$here/heldout.ids" --prl heldout.prl

echo "== training (seed $seed): ${train_options[*]}"
# The training log must be new: clear the previous run's files first.
rm -f ss.wei ss.wei.filter ss.wei.fort.15
start=$SECONDS
"$bin" -l train.in "${train_options[@]}" -owf ss.wei
echo "   done in $((SECONDS - start)) s"
grep -E '^ *(MAIN|Filter): +[0-9]' ss.wei.fort.15 | sed 's/^/   /'

echo "== predicting the held-out chains"
"$bin" -prl heldout.prl -wf ss.wei -nf -po 2 >heldout.pred 2>heldout.err
"$bin" -prl heldout.prl -wf ss.wei -po 2 >heldout-main.pred 2>heldout-main.err

# Three-state accuracy of the probability records (tools/score).
accuracy() {
  "$root/tools/score" --resamples 0 --tsv "$1" |
    awk -F'\t' '$1 == "Q" { q = $3 } $1 == "residues" { n += $3 }
                END { printf "%.1f %% of %d residues\n", q, n }'
}
echo "   held-out three-state accuracy: $(accuracy heldout.pred)"
echo "   (main network alone: $(accuracy heldout-main.pred))"

"$root/tools/plot-log" ss.wei.fort.15 -o learning-curve.svg >/dev/null

cat <<EOF
== outputs
   database and list files   $work/db, $work/train.in, $work/heldout.prl
   weights                   $work/ss.wei, $work/ss.wei.filter
   training log              $work/ss.wei.fort.15
   held-out predictions      $work/heldout.pred (errors: $work/heldout.err)
   learning curve            $work/learning-curve.svg
EOF

# Scores, formats and pictures of the held-out prediction (tools/score, convert, draw).
echo "== scores of the held-out chains"
"$root/tools/score" heldout.pred -o heldout-scores.txt
"$root/tools/score" heldout.pred --json -o heldout-scores.json
sed 's/^./   &/' heldout-scores.txt
"$root/tools/convert" heldout.pred -o formats >/dev/null
"$root/tools/draw" heldout.pred -o pictures --report report.html --curve learning-curve.svg \
  --scores heldout-scores.txt >/dev/null
cat <<EOF
   scores                    $work/heldout-scores.txt (JSON: heldout-scores.json)
   formats                   $work/formats/ (<id>.ss2, <id>.horiz, predictions.fasta, .tsv)
   pictures                  $work/pictures/ (<id>.svg, reliability.svg, confusion.svg)
   report page               $work/report.html
EOF
