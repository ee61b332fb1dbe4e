#!/usr/bin/env bash
# Crash-safety trial of the weights file: start a training run on a small
# learnable database, kill it with SIGKILL at a random moment, and check what
# it left behind. Repeated N times (default 20).
#
#   tools/kill-trial.sh [N]
#
# After each kill the weights file, when there is one, must
#   1. read back whole: a prediction run with -wf on it succeeds, and
#   2. hold the weights of an epoch that the training log shows as saved:
#      it equals, byte for byte, the file that a run with the same seed and
#      -m E writes, E being the last epoch record of the log (or the one
#      before it, where the kill fell between the record and the file).
# A file newer than the log's last record (the kill fell between the
# replacement of the file and the log record) is reported apart; it fails
# the trial, since the log does not show that epoch.
#
# Environment: RUVO2WIND_BIN (program to test; default: build it in
# build-kill/), KILL_MIN_MS / KILL_MAX_MS (range of the kill moment after
# the start, default 30..2500 ms), KILL_SEED (seed of the kill moments).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
trials="${1:-20}"
min_ms="${KILL_MIN_MS:-30}"
max_ms="${KILL_MAX_MS:-2500}"
RANDOM="${KILL_SEED:-$$}"

bin="${RUVO2WIND_BIN:-}"
if [ -z "$bin" ]; then
  build="$root/build-kill"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRUVO_TESTS=OFF -DRUVO_BENCH=OFF \
    >/dev/null
  cmake --build "$build" --target ruvo2wind -j 2 >/dev/null
  bin="$build/ruvo2wind"
fi
[ -x "$bin" ] || { echo "kill-trial: no program at $bin" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/ruvo_kill.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# A learnable database: 40 ids of 30 residues, 20 inputs in [-1, 1], three
# one-hot targets marking the largest of the first three inputs.
make_db() {
  local dir="$1"
  mkdir -p "$dir/db"
  {
    echo '"db"'
    echo 'prof'
    echo 'ss'
    for k in $(seq -w 1 40); do echo "p$k"; done
  } >"$dir/ruvo.in"
  for k in $(seq -w 1 40); do
    mkdir -p "$dir/db/p$k"
    awk -v seed="$k" -v prof="$dir/db/p$k/prof" -v ss="$dir/db/p$k/ss" 'BEGIN {
      srand(seed + 0)
      split("A C D E F G H I K L M N P Q R S T V W Y", aa, " ")
      for (p = 1; p <= 30; p++) {
        lab = aa[(seed * 7 + p) % 20 + 1]
        line = lab " " p; best = 1
        for (j = 1; j <= 20; j++) {
          x[j] = sprintf("%.4f", 2 * rand() - 1)
          line = line " " x[j]
        }
        if (x[2] + 0 > x[best] + 0) best = 2
        if (x[3] + 0 > x[best] + 0) best = 3
        print line > prof
        t = lab " " p
        for (j = 1; j <= 3; j++) t = t " " (j == best ? 1 : 0)
        print t > ss
      }
    }'
  done
}

# Settings of every run: a network of the default size (so that a weights
# file is a few hundred kB and its rewrite takes a while), a learning rate
# that improves the overfit set in nearly every epoch, no early stop.
settings=(-r 4711 -wi 21 -h1 21 -h2 21 -u 0.05 -mi 1000000 -owf w.wei)

make_db "$work/base"

# Reference weights of epoch E (cached): a run with -m E from the start.
reference() {
  local e="$1" ref="$work/ref/$1"
  if [ ! -f "$ref/w.wei" ]; then
    rm -rf "$ref"
    mkdir -p "$ref"
    cp -r "$work/base/db" "$work/base/ruvo.in" "$ref/"
    (cd "$ref" && "$bin" "${settings[@]}" -m "$e" >/dev/null 2>"$ref/err") || {
      echo "kill-trial: the reference run of $e epochs failed:" >&2
      cat "$ref/err" >&2
      exit 1
    }
  fi
  echo "$ref/w.wei"
}

# The epoch numbers of the last two epoch records "(I10,100(F11.4))" of a
# log, the last first (0 where there is none).
logged_epochs() {
  awk 'length($0) == 43 && $1 ~ /^[0-9]+$/ { p = e; e = $1 } END { print e + 0, p + 0 }' "$1"
}

no_file=0 whole_and_logged=0 behind=0 ahead=0 part_left=0 failures=0
for t in $(seq 1 "$trials"); do
  run="$work/run"
  rm -rf "$run"
  mkdir -p "$run"
  cp -r "$work/base/db" "$work/base/ruvo.in" "$run/"
  delay_ms=$((min_ms + (RANDOM * 32768 + RANDOM) % (max_ms - min_ms + 1)))
  (cd "$run" && exec "$bin" "${settings[@]}" -m 1000000 >/dev/null 2>"$run/err") &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true

  [ -e "$run/w.wei.part" ] && part_left=$((part_left + 1))
  if [ ! -e "$run/w.wei" ]; then
    no_file=$((no_file + 1))
    continue
  fi
  verdict=""
  # 1. The file reads back whole: a prediction run with it succeeds.
  if ! (cd "$run" && "$bin" -wf w.wei -pr1 p01 >"$run/pred.out" 2>"$run/pred.err"); then
    verdict="does not read back: $(tail -1 "$run/pred.err")"
  elif [ "$(wc -l <"$run/pred.out")" -ne 30 ]; then
    verdict="prediction gave $(wc -l <"$run/pred.out") records instead of 30"
  else
    # 2. It holds the weights of an epoch the log shows as saved: the last
    #    one, or the one before when the kill fell between the log record
    #    and the replacement of the file.
    read -r e prev < <(logged_epochs "$run/w.wei.fort.15")
    if [ "$e" -ge 1 ] && cmp -s "$run/w.wei" "$(reference "$e")"; then
      whole_and_logged=$((whole_and_logged + 1))
    elif [ "$prev" -ge 1 ] && cmp -s "$run/w.wei" "$(reference "$prev")"; then
      whole_and_logged=$((whole_and_logged + 1))
      behind=$((behind + 1))
    elif cmp -s "$run/w.wei" "$(reference $((e + 1)))"; then
      ahead=$((ahead + 1))
      verdict="holds epoch $((e + 1)), the log ends at epoch $e"
    else
      verdict="differs from the weights of epoch $e (the log's last record)"
    fi
  fi
  if [ -n "$verdict" ]; then
    failures=$((failures + 1))
    keep="$(dirname "$work")/ruvo_kill_failure_${t}_$$"
    cp -r "$run" "$keep"
    echo "kill-trial: trial $t (kill after ${delay_ms} ms): $verdict; kept in $keep" >&2
  fi
done

echo "kill-trial: $trials kills: $whole_and_logged weights files whole and equal to a logged" \
  "epoch ($behind of them to the one before the last record), $no_file before the first" \
  "save, $ahead one epoch ahead of the log, $part_left with a left-over w.wei.part," \
  "$failures failures"
[ "$failures" -eq 0 ]
