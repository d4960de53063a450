#!/usr/bin/env bash
# Times `quorvix-wg list` against the local fake provider beside curl
# fetching the same settings URL through the same proxy, with the same CA and
# headers, and prints both means and their ratio.
#   bench/list.sh            (RUNS=100 WARMUP=5 BUILD_DIR=build by default)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-100}
warmup=${WARMUP:-5}

bash "$root/scripts/install-deps.sh" --bench
program=$build/quorvix-wg
provider=$build/tools/fake_provider/fake-provider
if [ ! -x "$program" ] || [ ! -x "$provider" ]; then
  make -C "$root" build
fi

work=$(mktemp -d)
provider_pid=
cleanup() {
  if [ -n "$provider_pid" ]; then kill "$provider_pid" 2>/dev/null || true; wait "$provider_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

username=bench@example.com
password=bench-password
"$provider" --state-dir "$work" --username "$username" --password "$password" --quiet >"$work/provider.log" 2>&1 &
provider_pid=$!
for _ in $(seq 100); do
  grep -q 'listening on' "$work/provider.log" && break
  sleep 0.1
done
proxy=$(sed -n 's/.*listening on \(http:[^,]*\),.*/\1/p' "$work/provider.log")
if [ -z "$proxy" ]; then
  echo "bench: the fake provider did not start:" >&2
  cat "$work/provider.log" >&2
  exit 1
fi
ca=$work/ca.pem

mkdir -p "$work/home/.config/quorvix"
printf 'account:\n  username: %s\n  password: %s\n' "$username" "$password" \
  >"$work/home/.config/quorvix/config.yaml"

ours=(env -i "HOME=$work/home" "HTTPS_PROXY=$proxy" "SSL_CERT_FILE=$ca" "$program" list)
theirs=(env -i "HTTPS_PROXY=$proxy" curl -q --silent --show-error --fail --output /dev/null
        --cacert "$ca" -H "Accept: application/json" -H "Username: $username" -H "Password: $password"
        "https://api.quorvix.io/settings")

# Both must work before their times mean anything.
"${ours[@]}" >/dev/null
"${theirs[@]}"

quote() { printf '%q ' "$@"; }
hyperfine --shell=none --warmup "$warmup" --runs "$runs" --export-csv "$work/result.csv" \
  --command-name "quorvix-wg list" "$(quote "${ours[@]}")" \
  --command-name "curl" "$(quote "${theirs[@]}")"

awk -F, 'NR == 2 { ours = $2 } NR == 3 { theirs = $2 }
  END {
    printf "quorvix-wg list: %.2f ms mean\n", ours * 1000
    printf "curl:            %.2f ms mean\n", theirs * 1000
    printf "ratio:           %.2f\n", ours / theirs
  }' "$work/result.csv"
