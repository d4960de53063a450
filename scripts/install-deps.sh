#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and only the
# ones that are missing, so that a fresh Debian 12 machine needs no manual step.
set -euo pipefail

packages=(
  # build
  g++ cmake make pkg-config
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libfyaml-dev
  # tests
  googletest libgtest-dev libgmock-dev
  wireguard-tools wireguard-go iproute2 iputils-ping procps
)
case "${1:-}" in
  --bench) packages+=(hyperfine curl) ;;
  # libFuzzer and its sanitizers; clang 14 lacks <expected> with this libstdc++.
  --fuzz) packages+=(clang-19 libclang-rt-19-dev time) ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
  else
    echo "install-deps: missing packages (${missing[*]}) and not root; install them with apt-get" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
