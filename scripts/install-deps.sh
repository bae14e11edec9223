#!/usr/bin/env bash
# install-deps.sh TARGET... - installs the Debian packages a build target
# needs, only those missing. As root it runs apt-get; otherwise it prints
# the one command to run. Targets: native (build + tests + emlhost), bench
# (the stage benchmarks; bench/compare installs its peers itself).
set -euo pipefail

packages_for() {
  case "$1" in
    native) echo "cmake make g++ binutils python3 libgtest-dev googletest libcli11-dev nlohmann-json3-dev" ;;
    bench) echo "libbenchmark-dev nlohmann-json3-dev python3" ;;
    *) echo "install-deps.sh: unknown target '$1'" >&2; exit 2 ;;
  esac
}

missing=()
for target in "${@:-native}"; do
  for pkg in $(packages_for "$target"); do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "missing build dependencies; run:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
