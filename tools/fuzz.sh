#!/usr/bin/env bash
# Build every fuzz target (libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and run each in turn for the
# given number of seconds (default 30), starting from its seed corpus in
# fuzz/corpus/<target>/. Fails when a target finds anything (crash, hang,
# leak, broken property) or does not build.
#
#   tools/fuzz.sh [seconds] [target...]
#
# Environment: FUZZ_BUILD (build folder, default build-fuzz), FUZZ_JOBS
# (parallel compiles, default 2), CXX_FUZZ (compiler, default clang++).
# New corpus entries go to $FUZZ_BUILD/corpus/<target>/, findings to
# $FUZZ_BUILD/findings/<target>/, the logs of each run to
# $FUZZ_BUILD/logs/<target>/; the seed corpora in the source tree are only
# read.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
shift || true
build="${FUZZ_BUILD:-$root/build-fuzz}"
jobs="${FUZZ_JOBS:-2}"
cxx="${CXX_FUZZ:-clang++}"

all_targets=(freeform layout cmdline dataset weights)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

# Source folders compiled into each target.
folders_of() {
  case "$1" in
    freeform | layout) echo text ;;
    cmdline) echo text run ;;
    dataset) echo text run dataset network ;;  # network: the weights file's header
    weights) echo text run dataset network ;;
    *) echo "unknown fuzz target: $1" >&2; exit 2 ;;
  esac
}

# Longest input tried: a command line or a layout is short; a data set or a
# weights file needs room for a few dozen records.
max_len_of() {
  case "$1" in
    layout) echo 256 ;;
    cmdline) echo 512 ;;
    freeform) echo 1024 ;;
    dataset | weights) echo 4096 ;;
  esac
}

if ! command -v "$cxx" >/dev/null; then
  echo "fuzz.sh: $cxx not found (install clang)" >&2
  exit 2
fi
probe="$build/probe"
mkdir -p "$build"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$probe.cpp"
if ! "$cxx" -fsanitize=fuzzer "$probe.cpp" -o "$probe" 2>/dev/null; then
  echo "fuzz.sh: $cxx has no libFuzzer runtime; install the libclang-rt package of the" \
    "matching clang version (for example libclang-rt-14-dev)" >&2
  exit 2
fi
rm -f "$probe" "$probe.cpp"

common=(-std=c++20 -O1 -g -fno-omit-frame-pointer -ffp-contract=off -fno-fast-math
  -Wall -Wextra -I"$root/src" -I"$root/fuzz")
sanitize=(-fsanitize=address,undefined -fno-sanitize-recover=undefined)

# Objects of the sources, rebuilt when the source or any header is newer.
newest_header="$(find "$root/src" -name '*.h' -printf '%T@\n' | sort -n | tail -1)"
needed=()
for t in "${targets[@]}"; do
  for f in $(folders_of "$t"); do needed+=("$f"); done
done
mapfile -t folders < <(printf '%s\n' "${needed[@]}" | sort -u)
compile_list="$build/compile.list"
: >"$compile_list"
for f in "${folders[@]}"; do
  mkdir -p "$build/obj/$f"
  for src in "$root/src/$f"/*.cpp; do
    obj="$build/obj/$f/$(basename "${src%.cpp}").o"
    if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] ||
      awk -v h="$newest_header" -v o="$(stat -c %Y "$obj")" 'BEGIN { exit !(h > o) }'; then
      # A kernel file for one instruction set (its own target pragma, which
      # clang does not take) is compiled for that set; the program calls it
      # only on machines that have it.
      extra=""
      case "$src" in
        *_avx512.cpp) extra="-mavx512f -Wno-unknown-pragmas" ;;
        *_avx2.cpp) extra="-mavx2 -Wno-unknown-pragmas" ;;
      esac
      echo "$src $obj${extra:+ $extra}" >>"$compile_list"
    fi
  done
done
if [ -s "$compile_list" ]; then
  echo "fuzz.sh: compiling $(wc -l <"$compile_list") source file(s)"
  export cxx
  flags="${common[*]} ${sanitize[*]} -fsanitize=fuzzer-no-link"
  export flags
  # shellcheck disable=SC2016
  if ! xargs -P "$jobs" -L 1 bash -c '$cxx $flags "${@:2}" -c "$0" -o "$1"' <"$compile_list"; then
    echo "fuzz.sh: compiling the sources failed" >&2
    exit 1
  fi
fi

for t in "${targets[@]}"; do
  objs=()
  for f in $(folders_of "$t"); do objs+=("$build/obj/$f"/*.o); done
  echo "fuzz.sh: linking fuzz_$t"
  "$cxx" "${common[@]}" "${sanitize[@]}" -fsanitize=fuzzer "$root/fuzz/fuzz_$t.cpp" "${objs[@]}" \
    -Wl,--wrap=fopen -o "$build/fuzz_$t"
done

# The sandboxes of the targets (many small files per input) live in memory
# when /dev/shm is there, else in the build folder.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR="/dev/shm/ruvo-fuzz-$$"
else
  export TMPDIR="$build/tmp"
fi
mkdir -p "$TMPDIR"
# Huge allocations come back as std::bad_alloc (the program's answer to
# them) instead of ending the process; leaks are findings.
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

failed=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  findings="$build/findings/$t"
  logs="$build/logs/$t"
  rm -rf "$logs"
  mkdir -p "$corpus" "$findings" "$logs"
  dict=()
  [ -f "$root/fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
  echo "fuzz.sh: running fuzz_$t for ${seconds}s (logs: $logs)"
  status=0
  # One job, one worker: the machine's cores are shared. The job writes its
  # log to fuzz-0.log in the working directory.
  (cd "$logs" && "$build/fuzz_$t" "$corpus" "$root/fuzz/corpus/$t" "${dict[@]}" \
    -jobs=1 -workers=1 -max_total_time="$seconds" -max_len="$(max_len_of "$t")" -timeout=10 \
    -rss_limit_mb=2048 -malloc_limit_mb=1024 -artifact_prefix="$findings/" \
    -print_final_stats=1 >"$logs/main.log" 2>&1) || status=$?
  log="$logs/fuzz-0.log"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" 2>/dev/null | tail -1)"
  echo "fuzz.sh: fuzz_$t: exit status $status, ${runs:-?} executions"
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$findings")" ] || [ -z "$runs" ]; then
    echo "fuzz.sh: fuzz_$t FOUND SOMETHING (or did not finish); findings in $findings:" >&2
    ls -l "$findings" >&2 || true
    grep -E 'ERROR|fuzz property broken|runtime error|SUMMARY' "$log" | head -20 >&2 || true
    failed+=("$t")
  fi
done
rm -rf "$TMPDIR"

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: findings in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: no findings"
