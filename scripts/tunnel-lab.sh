# A throwaway network for trying quorvix-wg against a real WireGuard server,
# sourced by the demo and by the real-tunnel test:
#
#   server namespace  veth 198.51.100.1/24  <->  198.51.100.2/24 veth  client namespace
#     WireGuard (wireguard-go) 10.64.0.1/24, port 51820
#     fake-provider, proxy on 198.51.100.1:3128, admitting peers to that interface
#
# The client's tunnel routes 0.0.0.0/1 and 128.0.0.0/1; the veth network is
# more specific and stays on the link, so the endpoint and the proxy remain
# reachable while the tunnel is up.
#
# Every name carries an id (the caller's PID by default), so that runs never
# meet; interface names count too, since wireguard-go's control socket is
# /var/run/wireguard/NAME.sock in every namespace. lab_teardown kills whatever
# still runs inside the two namespaces, deletes them and the temporary
# directory, and is safe to call more than once; lab_setup arms it on EXIT,
# INT and TERM.
#
# Usage: LAB_ID=... (optional); lab_check || skip; lab_setup BUILD_DIR CLIENT_IF_PREFIX
# then lab_client CMD... / lab_server CMD...

LAB_VETH_SERVER=198.51.100.1
LAB_VETH_CLIENT=198.51.100.2
LAB_TUNNEL_SERVER=10.64.0.1
LAB_WG_PORT=51820
LAB_PROXY_PORT=3128
LAB_USERNAME=user@example.com
LAB_PASSWORD=hunter2-wg

lab_say() { printf '%s\n' "$*" >&2; }

# Whether this machine can hold the lab at all; if not, the reason is in
# LAB_SKIP_REASON. Missing tools are not a reason to skip: they are a failure
# of the set-up (scripts/install-deps.sh installs them), reported by lab_setup.
lab_check() {
  LAB_SKIP_REASON=
  if [ "$(id -u)" -ne 0 ]; then
    LAB_SKIP_REASON="network namespaces and WireGuard interfaces need root (running as uid $(id -u))"
  elif [ ! -c /dev/net/tun ] || ! [ -r /dev/net/tun ] || ! [ -w /dev/net/tun ]; then
    LAB_SKIP_REASON="/dev/net/tun is missing or not usable, so wireguard-go cannot make an interface"
  elif ! command -v ip >/dev/null 2>&1; then
    LAB_SKIP_REASON="the ip command (iproute2) is not installed"
  else
    local probe="qvx-probe-$$" out
    if ! out=$(ip netns add "$probe" 2>&1); then
      LAB_SKIP_REASON="network namespaces are not available: ${out:-ip netns add failed}"
    else
      ip netns delete "$probe" 2>/dev/null
    fi
  fi
  [ -z "$LAB_SKIP_REASON" ]
}

# lab_setup BUILD_DIR CLIENT_IF_PREFIX: builds the network, starts the
# server and the provider, and writes the client's home with its
# configuration. Fails (status 1, with a message) if anything goes wrong.
lab_setup() {
  local build=$1 prefix=$2 tool
  LAB_ID=${LAB_ID:-$$}
  LAB_NS_SERVER="qvx-srv-$LAB_ID"
  LAB_NS_CLIENT="qvx-cli-$LAB_ID"
  LAB_SERVER_IF="qvsrv$LAB_ID"
  LAB_CLIENT_IF="$prefix$LAB_ID"
  if [ ${#LAB_SERVER_IF} -gt 15 ] || [ ${#LAB_CLIENT_IF} -gt 15 ]; then
    lab_say "interface names $LAB_SERVER_IF and $LAB_CLIENT_IF must not exceed 15 characters"
    return 1
  fi
  LAB_QUORVIX=$(readlink -f "$build/quorvix-wg")
  LAB_PROVIDER=$(readlink -f "$build/tools/fake_provider/fake-provider")
  for tool in "$LAB_QUORVIX" "$LAB_PROVIDER"; do
    [ -x "$tool" ] || { lab_say "$tool is not built"; return 1; }
  done
  for tool in wg wg-quick wireguard-go ping; do
    command -v "$tool" >/dev/null 2>&1 ||
      { lab_say "$tool is not installed (make deps installs it)"; return 1; }
  done

  trap lab_teardown EXIT
  trap 'lab_teardown; exit 130' INT
  trap 'lab_teardown; exit 143' TERM
  LAB_DIR=$(mktemp -d "${TMPDIR:-/tmp}/quorvix-lab.XXXXXX") || return 1
  LAB_HOME="$LAB_DIR/home"
  LAB_WG_FILE="$LAB_DIR/$LAB_CLIENT_IF.conf"
  mkdir -p "$LAB_DIR/bin" "$LAB_HOME/.config/quorvix" "$LAB_DIR/provider"

  ip netns add "$LAB_NS_SERVER" || return 1
  LAB_CREATED="$LAB_NS_SERVER"
  ip netns add "$LAB_NS_CLIENT" || return 1
  LAB_CREATED="$LAB_CREATED $LAB_NS_CLIENT"
  # Made inside the namespaces: nothing appears, even briefly, on the host.
  ip -n "$LAB_NS_SERVER" link add veth-srv type veth peer name veth-cli netns "$LAB_NS_CLIENT" &&
    ip -n "$LAB_NS_SERVER" address add "$LAB_VETH_SERVER/24" dev veth-srv &&
    ip -n "$LAB_NS_CLIENT" address add "$LAB_VETH_CLIENT/24" dev veth-cli &&
    ip -n "$LAB_NS_SERVER" link set veth-srv up &&
    ip -n "$LAB_NS_CLIENT" link set veth-cli up &&
    ip -n "$LAB_NS_SERVER" link set lo up &&
    ip -n "$LAB_NS_CLIENT" link set lo up || return 1

  # The server's interface. wireguard-go stays in the foreground so that it
  # is this script's child; its key is made here and never leaves LAB_DIR.
  (umask 077 && wg genkey >"$LAB_DIR/server.key") || return 1
  ip netns exec "$LAB_NS_SERVER" wireguard-go -f "$LAB_SERVER_IF" >"$LAB_DIR/wireguard-go.log" 2>&1 &
  LAB_SERVER_WG_PID=$!
  lab_wait_for "wireguard-go to make $LAB_SERVER_IF" 5 \
    test -S "/var/run/wireguard/$LAB_SERVER_IF.sock" || { cat "$LAB_DIR/wireguard-go.log" >&2; return 1; }
  lab_server wg set "$LAB_SERVER_IF" listen-port "$LAB_WG_PORT" private-key "$LAB_DIR/server.key" &&
    ip -n "$LAB_NS_SERVER" address add "$LAB_TUNNEL_SERVER/24" dev "$LAB_SERVER_IF" &&
    ip -n "$LAB_NS_SERVER" link set "$LAB_SERVER_IF" up || return 1

  ip netns exec "$LAB_NS_SERVER" "$LAB_PROVIDER" --listen "$LAB_VETH_SERVER" --port "$LAB_PROXY_PORT" \
    --state-dir "$LAB_DIR/provider" --username "$LAB_USERNAME" --password "$LAB_PASSWORD" \
    --endpoint "$LAB_VETH_SERVER:$LAB_WG_PORT" --wireguard-interface "$LAB_SERVER_IF" \
    --tunnel-address "$LAB_TUNNEL_SERVER/24" >"$LAB_DIR/provider.log" 2>&1 &
  LAB_PROVIDER_PID=$!
  lab_wait_for "the fake provider to listen" 10 grep -q '^fake-provider listening' "$LAB_DIR/provider.log" ||
    { cat "$LAB_DIR/provider.log" >&2; return 1; }

  # wg-quick calls resolvconf for the DNS line; this one only writes down
  # what it was asked, so the machine's resolver is never touched.
  cat >"$LAB_DIR/bin/resolvconf" <<EOF
#!/bin/sh
printf 'resolvconf %s\n' "\$*" >>'$LAB_DIR/resolvconf.log'
# Only -a brings a resolv.conf fragment on standard input.
[ "\$1" = -a ] && sed 's/^/  /' >>'$LAB_DIR/resolvconf.log'
exit 0
EOF
  chmod 755 "$LAB_DIR/bin/resolvconf"
  # wg-quick puts its own directory first on PATH. Should a resolvconf live
  # there, the stand-in is mounted over it, in the private mount namespace
  # that `ip netns exec` gives each client command (it does not propagate
  # back to the machine).
  LAB_SHADOWED_RESOLVCONF=
  local wg_quick_dir
  wg_quick_dir=$(dirname "$(readlink -f "$(command -v wg-quick)")")
  [ -e "$wg_quick_dir/resolvconf" ] && LAB_SHADOWED_RESOLVCONF="$wg_quick_dir/resolvconf"

  cat >"$LAB_HOME/.config/quorvix/config.yaml" <<EOF
account:
  username: $LAB_USERNAME
  password: $LAB_PASSWORD
wireguard-config:
  filename: $LAB_WG_FILE
EOF
}

# lab_wait_for WHAT SECONDS CMD...: polls CMD every 0.1 s.
lab_wait_for() {
  local what=$1 tenths=$(($2 * 10))
  shift 2
  while ! "$@" 2>/dev/null; do
    tenths=$((tenths - 1))
    if [ "$tenths" -le 0 ]; then
      lab_say "timed out waiting for $what"
      return 1
    fi
    sleep 0.1
  done
}

# Runs a command in the server namespace.
lab_server() { ip netns exec "$LAB_NS_SERVER" "$@"; }

# Runs a command in the client namespace as a user of the demo would: a home
# with the account's configuration, the provider as proxy with its CA, the
# resolvconf stand-in first on PATH, and nothing else from this environment
# (no proxy settings, no QUORVIX_ overrides).
lab_client() {
  local shadow=()
  [ -n "$LAB_SHADOWED_RESOLVCONF" ] &&
    shadow=(sh -c 'mount --bind "$0" "$1" && shift && exec "$@"'
            "$LAB_DIR/bin/resolvconf" "$LAB_SHADOWED_RESOLVCONF")
  # A time limit, so that a stuck step cannot hold the lab (and the caller's
  # trap) forever.
  ip netns exec "$LAB_NS_CLIENT" "${shadow[@]}" timeout --foreground --kill-after=5 60 env -i \
    PATH="$LAB_DIR/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" \
    HOME="$LAB_HOME" LANG=C.UTF-8 TERM="${TERM:-dumb}" \
    HTTPS_PROXY="http://$LAB_VETH_SERVER:$LAB_PROXY_PORT" SSL_CERT_FILE="$LAB_DIR/provider/ca.pem" \
    "$@"
}

# The client's command as the demo shows it: quorvix-wg by name.
lab_quorvix() { lab_client "$LAB_QUORVIX" "$@"; }

# Ends every process in the lab's namespaces, the provider first (politely,
# so that it takes its peers off), then deletes the namespaces with all their
# interfaces, leftover control sockets and the temporary directory.
lab_teardown() {
  trap - EXIT INT TERM
  local ns pid pids round name
  if [ -n "${LAB_PROVIDER_PID:-}" ]; then
    kill -TERM "$LAB_PROVIDER_PID" 2>/dev/null
    # Not `wait` alone: a provider stuck on the way out must not stall this.
    # (An ended child, not yet reaped, no longer counts as in the namespace.)
    for round in $(seq 1 30); do
      ip netns pids "$LAB_NS_SERVER" 2>/dev/null | grep -qx "$LAB_PROVIDER_PID" || break
      sleep 0.1
    done
  fi
  for ns in ${LAB_CREATED:-}; do
    # Children of this script (the server's wireguard-go), the client's
    # wireguard-go that wg-quick started, anything a failed step left.
    for round in $(seq 1 50); do
      pids=$(ip netns pids "$ns" 2>/dev/null)
      [ -z "$pids" ] && break
      for pid in $pids; do
        kill -s "$([ "$round" -le 30 ] && echo TERM || echo KILL)" "$pid" 2>/dev/null
      done
      sleep 0.1
    done
    ip netns delete "$ns" 2>/dev/null || lab_say "could not delete network namespace $ns"
  done
  LAB_CREATED=
  # Both ended above; this only reaps them.
  for pid in ${LAB_PROVIDER_PID:-} ${LAB_SERVER_WG_PID:-}; do
    wait "$pid" 2>/dev/null
  done
  LAB_PROVIDER_PID= LAB_SERVER_WG_PID=
  for name in ${LAB_SERVER_IF:-} ${LAB_CLIENT_IF:-}; do
    rm -f "/var/run/wireguard/$name.sock"
  done
  if [ -n "${LAB_DIR:-}" ] && [ -d "$LAB_DIR" ]; then
    rm -rf "$LAB_DIR"
  fi
  LAB_DIR=
  return 0
}
