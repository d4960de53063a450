#!/usr/bin/env bash
# Installs the Debian packages that building, packaging and testing need, and
# only the ones that are missing, so that a fresh Debian 12 machine needs no
# manual step. Elsewhere it installs nothing: it names what it would want and
# leaves it to CMake to say what is really missing.
set -euo pipefail

packages=(
  # build
  g++ cmake make pkg-config
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libfyaml-dev
  # the package (make deb): dpkg-shlibdeps computes its Depends
  dpkg-dev
  # tests
  googletest libgtest-dev libgmock-dev
  wireguard-tools wireguard-go iproute2 iputils-ping procps strace
  # the package's and the systemd unit's tests
  lintian man-db systemd
  # make lint
  clang-tidy-19 clang-format-19 clang-tools-19
)
case "${1:-}" in
  --bench) packages+=(hyperfine curl nginx-light openssl python3) ;;
  # libFuzzer and its sanitizers; clang 14 lacks <expected> with this libstdc++.
  --fuzz) packages+=(clang-19 libclang-rt-19-dev time) ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: no dpkg/apt-get here, so nothing is installed; the build wants these" \
    "Debian packages or your system's equivalents: ${packages[*]}" >&2
  exit 0
fi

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
