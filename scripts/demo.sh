#!/usr/bin/env bash
# `make demo`: quorvix-wg against a local fake provider whose WireGuard
# server is real, in two throwaway network namespaces. No account needed.
# Usage: scripts/demo.sh BUILD_DIR, or scripts/demo.sh --check to learn only
# whether this machine can run it.
set -uo pipefail

build=${1:-build}
here=$(dirname "$(readlink -f "$0")")
. "$here/tunnel-lab.sh"

if ! lab_check; then
  echo "demo: cannot run here: $LAB_SKIP_REASON." >&2
  echo "demo: it needs root, network namespaces (ip netns) and /dev/net/tun." >&2
  exit 1
fi
[ "$build" = --check ] && exit 0

started=$(date +%s%N)
# Shown the way a user would type it: the program by name, the client's
# namespace implied.
show() {
  printf '\n$ %s\n' "$*"
}
show_server() {
  printf '\n[server] $ %s\n' "$*"
}
step() {
  local status
  "$@"
  status=$?
  [ "$status" -eq 0 ] || { echo "demo: that failed (exit status $status)" >&2; exit 1; }
}

echo "Setting up a server and a client network namespace, joined by a veth pair..."
lab_setup "$build" qvdemo || { echo "demo: set-up failed" >&2; exit 1; }
cat <<EOF
Namespaces: $LAB_NS_SERVER (server) and $LAB_NS_CLIENT (client).
Server: WireGuard interface $LAB_SERVER_IF at $LAB_TUNNEL_SERVER/24, listening on $LAB_VETH_SERVER:$LAB_WG_PORT;
        fake provider (HTTPS API through the proxy http://$LAB_VETH_SERVER:$LAB_PROXY_PORT).
Client: everything below runs in $LAB_NS_CLIENT, with HOME=$LAB_HOME,
        whose quorvix/config.yaml holds the fake account and the file name $LAB_WG_FILE.
        resolvconf is a stand-in that only records what wg-quick asks of it.
Without a WireGuard kernel module wg-quick falls back to wireguard-go, whose
banner about the kernel module may be ignored here.
EOF

show quorvix-wg list
step lab_quorvix list

show quorvix-wg connect -server Amsterdam -wg-quick
step lab_quorvix connect -server Amsterdam -wg-quick

show cat "$LAB_WG_FILE"
echo "(secret keys masked here)"
step sed -E 's/^(PrivateKey|PresharedKey) = .*/\1 = (hidden)/' "$LAB_WG_FILE"

show ping -c 3 $LAB_TUNNEL_SERVER
step lab_client ping -c 3 -i 0.2 -W 2 "$LAB_TUNNEL_SERVER"

show_server wg show "$LAB_SERVER_IF"
step lab_server wg show "$LAB_SERVER_IF"

show quorvix-wg status -verbose -wg-quick
step lab_quorvix status -verbose -wg-quick

show quorvix-wg disconnect -wg-quick
step lab_quorvix disconnect -wg-quick

show cat "$LAB_WG_FILE"
step cat "$LAB_WG_FILE"

show_server wg show "$LAB_SERVER_IF" peers
peers=$(lab_server wg show "$LAB_SERVER_IF" peers)
[ -z "$peers" ] && echo "(none: the provider removed the peer)" || { echo "$peers"; exit 1; }

echo
echo "What wg-quick asked of resolvconf:"
sed 's/^/  /' "$LAB_DIR/resolvconf.log" 2>/dev/null

echo
echo "Tearing down."
lab_teardown
elapsed=$((($(date +%s%N) - started) / 100000000))
echo "Demo finished in $((elapsed / 10)).$((elapsed % 10)) s; nothing left behind."
