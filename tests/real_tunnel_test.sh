#!/usr/bin/env bash
# connect, ping, status and disconnect with the real wg-quick and wg, against
# the fake provider's real WireGuard server, in throwaway namespaces.
# Usage: real_tunnel_test.sh BUILD_DIR. Exit status 77 (skipped) where the
# machine cannot hold the namespaces; the reason is printed.
set -uo pipefail

build=$1
. "$(dirname "$(readlink -f "$0")")/../scripts/tunnel-lab.sh"

if ! lab_check; then
  echo "SKIPPED: $LAB_SKIP_REASON"
  exit 77
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# expect DESCRIPTION CMD...: one assertion.
expect() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}
not() { ! "$@"; }
contains() { grep -qF -- "$2" <<<"$1"; }
same() { [ -n "$1" ] && [ "$1" = "$2" ]; }
ns_exists() { ip netns list | grep -qE "^$1( |\$)"; }
has_link() { ip -n "$LAB_NS_CLIENT" link show "$1" >/dev/null 2>&1; }
# A wireguard-go still running for that interface.
left_running() { pgrep -a -x wireguard-go | grep -qE " $1\$"; }
# run NAME CMD...: runs a step, keeps its transcript in $out and its status
# in $status, and shows the transcript for the log.
run() {
  local name=$1
  shift
  out=$("$@" 2>&1)
  status=$?
  printf '\n--- %s (exit status %d)\n%s\n---\n' "$name" "$status" "$out"
}

started=$(date +%s%N)
lab_setup "$build" qvtest || { echo "FAIL: set-up"; exit 1; }
iface=$LAB_CLIENT_IF
server_key=$(lab_server wg show "$LAB_SERVER_IF" public-key)

run list lab_quorvix list
expect "list exits 0" [ "$status" -eq 0 ]
expect "list shows the provider's locations" contains "$out" "Name: Amsterdam"

run connect lab_quorvix connect -server Amsterdam -wg-quick
expect "connect exits 0" [ "$status" -eq 0 ]
expect "connect reports the interface up" contains "$out" "WireGuard interface is up."
expect "wg-quick made the interface in the client namespace" has_link "$iface"
file=$(cat "$LAB_WG_FILE" 2>/dev/null)
expect "the file names the server's key" contains "$file" "PublicKey = $server_key"
expect "the file names the server's veth address as endpoint" \
  contains "$file" "Endpoint = $LAB_VETH_SERVER:$LAB_WG_PORT"
expect "the file carries the DNS line" contains "$file" "DNS = $LAB_TUNNEL_SERVER"
dns=$(cat "$LAB_DIR/resolvconf.log" 2>/dev/null)
expect "wg-quick gave the DNS server to resolvconf" \
  contains "$dns" "$(printf 'resolvconf -a %s -m 0 -x\n  nameserver %s' "$iface" "$LAB_TUNNEL_SERVER")"

run ping lab_client ping -c 3 -i 0.2 -W 2 "$LAB_TUNNEL_SERVER"
expect "the server's tunnel address answers pings" [ "$status" -eq 0 ]

client_key=$(lab_client wg show "$iface" public-key 2>/dev/null)
address=$(sed -n 's/^Address = \(.*\)\/32$/\1/p' "$LAB_WG_FILE")
handshakes=$(lab_server wg show "$LAB_SERVER_IF" latest-handshakes)
allowed=$(lab_server wg show "$LAB_SERVER_IF" allowed-ips)
echo "server: handshakes [$handshakes], allowed ips [$allowed]"
expect "the server has one peer, the client's key" same "$(cut -f1 <<<"$handshakes")" "$client_key"
expect "the server saw a handshake from it" [ "$(cut -f2 <<<"$handshakes")" -gt 0 ]
expect "the peer may send from the client's tunnel address only" \
  [ "$allowed" = "$client_key"$'\t'"$address/32" ]

run status lab_quorvix status -verbose -wg-quick
expect "status exits 0" [ "$status" -eq 0 ]
expect "status: the provider sees the connection" contains "$out" "Connected State: true"
expect "status: wg shows the interface" contains "$out" "interface: $iface"
expect "status: wg shows the server as peer" contains "$out" "peer: $server_key"
expect "status: wg shows the handshake" contains "$out" "latest handshake:"
expect "status: no failure to read the interface" \
  not contains "$out" "Failed to get WireGuard interface status"

run disconnect lab_quorvix disconnect -wg-quick
expect "disconnect exits 0" [ "$status" -eq 0 ]
expect "disconnect reports success" contains "$out" "Disconnect successful: true"
expect "the interface is gone" not has_link "$iface"
expect "the server has no peer left" [ -z "$(lab_server wg show "$LAB_SERVER_IF" peers)" ]
expect "the file is the disconnected marker" \
  [ "$(cat "$LAB_WG_FILE")" = "$(printf '# disconnected via quorvix command\n# Quorvix-Connection-ID = DISCONNECTED')" ]
expect "the file ends in a line feed, 74 bytes" [ "$(wc -c <"$LAB_WG_FILE")" -eq 74 ]
expect "wg-quick took the DNS server back" \
  contains "$(cat "$LAB_DIR/resolvconf.log")" "resolvconf -d $iface -f"

namespaces="$LAB_NS_SERVER $LAB_NS_CLIENT"
server_if=$LAB_SERVER_IF
lab_teardown
for ns in $namespaces; do
  expect "namespace $ns is deleted" not ns_exists "$ns"
done
for name in "$server_if" "$iface"; do
  expect "no control socket is left for $name" [ ! -e "/var/run/wireguard/$name.sock" ]
  # The client's wireguard-go was a daemon; the machine's init reaps it.
  lab_wait_for "wireguard-go for $name to end" 3 not left_running "$name"
  expect "no wireguard-go is left for $name" not left_running "$name"
done

echo "took $((($(date +%s%N) - started) / 1000000)) ms"
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
