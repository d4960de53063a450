#!/usr/bin/env bash
# Runs every libFuzzer harness of a fuzz build for a time budget each, one
# after another, and prints executions and coverage per harness. A finding
# (crash, leak, timeout, broken property) is kept in BUILD/findings and makes
# the script fail; replay it with the harness program and the file's name.
# Usage: fuzz/run.sh BUILD SECONDS [HARNESS...]   (no harness named: all)
set -euo pipefail
build=$1
seconds=$2
shift 2
only=" $* "
seeds=$(cd "$(dirname "$0")" && pwd)/corpus
mkdir -p "$build/corpus" "$build/findings" "$build/logs"

status=0
total_cpu=0
printf '%-20s %12s %9s %7s %7s %7s %9s\n' harness executions exec/s cov ft corpus "cpu s"
for bin in "$build"/fuzz/fuzz-*; do
  name=${bin##*/fuzz-}
  [ "$only" = "  " ] || [[ $only == *" $name "* ]] || continue
  log=$build/logs/$name.log
  mkdir -p "$build/corpus/$name"
  # New inputs go to the first directory; the committed seeds stay as they are.
  if ! /usr/bin/time -f '%U %S' -o "$build/logs/$name.time" \
      "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$name-" "$build/corpus/$name" "$seeds/$name" \
      >"$log" 2>&1; then
    status=1
    echo "$name: FINDING, see $log and $build/findings/" >&2
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  last=$(grep -E '^#[0-9]+[[:space:]]' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  # The last line: after a failure, time writes the exit status first.
  cpu=$(tail -n 1 "$build/logs/$name.time" | awk '{printf "%.0f", $1 + $2}')
  total_cpu=$((total_cpu + cpu))
  printf '%-20s %12s %9s %7s %7s %7s %9s\n' "$name" "${execs:-?}" "${rate:-?}" "${cov:-?}" \
    "${ft:-?}" "${corp:-?}" "$cpu"
done
echo "total CPU time: ${total_cpu} s"
exit $status
