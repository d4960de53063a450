#!/usr/bin/env bash
# Times `quorvix-wg list` against a real HTTPS server (nginx, a throwaway test
# CA) beside curl fetching the same URL with the same CA and headers, and
# beside the floor: a small program that makes one verified TLS GET with
# libssl alone. Everything runs in a network namespace of its own whose hosts
# file maps the API host to loopback; nothing leaves the machine.
#
#   bench/run.sh                  on loopback
#   bench/run.sh --latency [MS]   through a relay that delays every chunk,
#                                 MS ms per round trip (50 by default), and
#                                 checks that list and connect make no more
#                                 round trips and TLS connections than needed
#   bench/run.sh [--latency [MS]] -- COMMAND...
#                                 runs COMMAND in the same setting instead,
#                                 for profiling; it sees $BENCH_WORK (the CA
#                                 is $BENCH_WORK/ca.pem) and HOME with the
#                                 bench account's configuration
#
# RUNS (runs per command), ROUNDS (how many parts they are run in), WARMUP
# and BUILD_DIR may be set. Needs root (for the namespace); installs what it
# needs with scripts/install-deps.sh --bench. bench/README.md says more.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
api_host=api.quorvix.io
own_host=nl1.servers.quorvix.io  # a location that takes connections itself
username=bench@example.com
password=bench-password

# Runs inside the namespace: the hosts file, the server, the measurements.
inside() {
  local work=$1 mode=$2 delay=$3
  shift 3
  # shellcheck source=/dev/null
  . "$work/vars"
  mount --bind "$work/hosts" /etc/hosts
  ip link set lo up

  pids=()
  trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done' EXIT
  nginx -p "$work" -c "$work/nginx.conf" &
  pids+=($!)
  map_hosts 127.0.0.1
  local ready=
  for _ in $(seq 100); do
    if curl -q -s -o /dev/null --cacert "$work/ca.pem" "https://$api_host/settings"; then
      ready=1
      break
    fi
    sleep 0.1
  done
  if [ -z "$ready" ]; then
    echo "bench: nginx did not start:" >&2
    cat "$work/nginx-error.log" >&2
    exit 1
  fi

  local -A cmd prep
  cmd[list]=$(quote "$program" list)
  cmd[curl]=$(quote curl -q --silent --show-error --fail --output /dev/null --cacert "$work/ca.pem" \
    -H "Accept: application/json" -H "Username: $username" -H "Password: $password" \
    "https://$api_host/settings")
  cmd[floor]=$(quote "$work/floor" "$api_host" /settings "$work/ca.pem" \
    "Accept: application/json" "Username: $username" "Password: $password")
  cmd[help]=$(quote "$program" help)
  cmd[connect-spoke]=$(quote "$program" connect -server de1 -wgfilename "$work/wg-spoke.conf")
  cmd[connect-own]=$(quote "$program" connect -server Amsterdam -wgfilename "$work/wg-own.conf")
  # connect never overwrites a file that records a live connection, and the
  # server's answer is always the same one: each run starts without the file.
  prep[connect-spoke]=$(quote rm -f "$work/wg-spoke.conf")
  prep[connect-own]=$(quote rm -f "$work/wg-own.conf")

  # Each must work before its time means anything.
  local name
  for name in list curl floor help connect-spoke connect-own; do
    [ -z "${prep[$name]:-}" ] || run_plain "${prep[$name]}"
    if ! run_plain "${cmd[$name]}" >"$work/check.out" 2>&1; then
      echo "bench: $name failed:" >&2
      cat "$work/check.out" >&2
      exit 1
    fi
  done

  if [ "$mode" = latency ]; then
    echo "$delay" >"$work/round-trip"
    python3 "$root/bench/relay.py" 127.0.0.2:443 127.0.0.1:443 "$work/round-trip" "$work/relay.log" &
    pids+=($!)
    map_hosts 127.0.0.2
    for _ in $(seq 100); do
      run_plain "${cmd[floor]}" 2>/dev/null && break
      sleep 0.1
    done
  fi

  if [ $# -gt 0 ]; then
    env -i "${bench_env[@]}" "BENCH_WORK=$work" "$@"
    return
  fi

  if [ "$mode" = loopback ]; then
    measure "$work/loopback.json" "${runs:-100}" list curl floor help
    report "$work/loopback.json"
    return
  fi

  measure "$work/latency.json" "${runs:-20}" list curl floor connect-spoke connect-own
  report "$work/latency.json"
  echo
  local specs=()
  for name in list curl floor connect-spoke connect-own; do
    specs+=("$name=${prep[$name]:-true}=${cmd[$name]}")
  done
  env -i "${bench_env[@]}" python3 "$root/bench/roundtrips.py" "$delay" "$work/round-trip" \
    "$work/relay.log" 5 "${specs[@]}"
}

# The hosts file the namespace sees, rewritten in place (it is bind-mounted).
map_hosts() {
  printf '127.0.0.1 localhost\n%s %s %s\n' "$1" "$api_host" "$own_host" >"$work/hosts"
}

quote() { printf '%q ' "$@"; }

run_plain() { env -i "${bench_env[@]}" bash -c "exec $1"; }

# hyperfine over the named commands of the caller's `cmd`, `runs` runs each
# in all. Machines shared with builds change their load within seconds, so
# the runs are split into rounds and each round starts with another command;
# the report pools the rounds.
measure() {
  local out=$1 runs=$2
  shift 2
  local names=("$@") rounds=${rounds:-10}
  local per=$(((runs + rounds - 1) / rounds)) round i
  for ((round = 0; round < rounds; round++)); do
    local args=() preps=()
    for ((i = 0; i < ${#names[@]}; i++)); do
      local name=${names[(i + round) % ${#names[@]}]}
      args+=(--command-name "$name" "${cmd[$name]}")
      # One --prepare per command, so every command gets one.
      preps+=(--prepare "${prep[$name]:-true}")
    done
    env -i "${bench_env[@]}" hyperfine --shell=none --style none --warmup "${warmup:-2}" \
      --runs "$per" --export-json "$out.$round" "${preps[@]}" "${args[@]}"
    printf '.' >&2
  done
  echo >&2
}

report() {
  python3 - "$@" <<'PY'
import glob, json, statistics, sys

# The rounds of one measurement pooled: every run's wall time, and the
# rounds' mean CPU times averaged (each round has the same number of runs).
pooled = {}
for path in sorted(glob.glob(sys.argv[1] + ".*")):
    for r in json.load(open(path))["results"]:
        p = pooled.setdefault(r["command"], {"times": [], "cpu": []})
        p["times"] += r["times"]
        p["cpu"].append(r["user"] + r["system"])
order = ["list", "curl", "floor", "help", "connect-spoke", "connect-own"]
results = {name: (statistics.median(pooled[name]["times"]) * 1000,
                  statistics.mean(pooled[name]["cpu"]) * 1000)
           for name in order if name in pooled}
wall_curl, cpu_curl = results["curl"]
print(f"{len(pooled['curl']['times'])} runs each")
print(f"{'':16} {'wall median':>12} {'CPU mean':>10} {'wall/curl':>10} {'CPU/curl':>9}")
for name, (wall, cpu) in results.items():
    print(f"{name:16} {wall:9.2f} ms {cpu:7.2f} ms {wall / wall_curl:10.3f} {cpu / cpu_curl:9.3f}")
PY
}

if [ "${1:-}" = --inside ]; then
  work=$2
  shift
  inside "$@"
  exit
fi

mode=loopback
delay=0
if [ "${1:-}" = --latency ]; then
  mode=latency
  delay=50
  shift
  if [ $# -gt 0 ] && [ "$1" != -- ]; then
    delay=$1
    shift
  fi
fi
if [ "${1:-}" = -- ]; then
  shift
  [ $# -gt 0 ] || set -- bash
elif [ $# -gt 0 ]; then
  echo "usage: bench/run.sh [--latency [MS]] [-- COMMAND...]" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "bench: needs root for its network namespace" >&2
  exit 1
fi

bash "$root/scripts/install-deps.sh" --bench
build=${BUILD_DIR:-$root/build}
program=$build/quorvix-wg
if [ ! -x "$program" ]; then
  cmake -S "$root" -B "$build" >/dev/null
  cmake --build "$build" -j 2 --target quorvix-wg
fi

work=$(mktemp -d /tmp/quorvix-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A test CA and one server certificate for both host names.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=quorvix-wg bench CA" -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$api_host" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:%s,DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  "$api_host" "$own_host" >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

cc -O2 -o "$work/floor" "$root/bench/floor.c" -lssl -lcrypto

# An account of a dozen locations: one of them (de1) reached through the
# API host, one (Amsterdam) with a connection URL of its own.
locations='{"region":"EU","name":"Amsterdam","hostname":"'$own_host'","basename":"'$own_host'","spoke_id":"","hub":"nl-hub","protocols":["wireguard"],"server_type":"wireguard","status":"online"}'
for city in de1:Berlin:EU fr1:Paris:EU uk1:London:EU se1:Stockholm:EU ch1:Zurich:EU \
            us1:Chicago:US us2:Dallas:US ca1:Toronto:US jp1:Tokyo:Asia sg1:Singapore:Asia au1:Sydney:Asia; do
  IFS=: read -r server name region <<<"$city"
  locations+=',{"region":"'$region'","name":"'$name'","hostname":"'$server'.quorvix.net","basename":"'$server'","spoke_id":"spoke-'$server'","hub":"","protocols":["wireguard"],"server_type":"wireguard","status":"online"}'
done
settings='{"realm":"bench-realm","vpn":{"locations":['$locations']}}'
connected='{"ConnectionId":"bench-connection","Interface":{"Address":"10.64.0.2","DNS":["10.64.0.1"]},"Peer":{"PublicKey":"'$(openssl rand -base64 32)'","Endpoint":"198.51.100.7:51820","PresharedKey":"'$(openssl rand -base64 32)'","NAT_FW":false}}'

cat >"$work/nginx.conf" <<CONF
daemon off;
user root;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/body;
  server {
    listen 127.0.0.1:443 ssl http2;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    ssl_protocols TLSv1.3;
    default_type application/json;
    location = /settings { return 200 '$settings'; }
    location ~ ^/quorvix/spokes/[^/]+/wg/connections\$ { return 201 '$connected'; }
    location = /quorvix/wg/connections { return 201 '$connected'; }
  }
}
CONF

mkdir -p "$work/home/.config/quorvix"
printf 'account:\n  username: %s\n  password: %s\n' "$username" "$password" \
  >"$work/home/.config/quorvix/config.yaml"
: >"$work/hosts"
# What the commands see, and what the namespace half needs to know.
{
  printf 'program=%q\n' "$program"
  printf 'runs=%q\nrounds=%q\nwarmup=%q\n' "${RUNS:-}" "${ROUNDS:-}" "${WARMUP:-}"
  printf 'bench_env=(%q %q %q)\n' "PATH=$PATH" "HOME=$work/home" "SSL_CERT_FILE=$work/ca.pem"
} >"$work/vars"

echo "bench: $mode, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
unshare --net --mount -- bash "$0" --inside "$work" "$mode" "$delay" "$@"
