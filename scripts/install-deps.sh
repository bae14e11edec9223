#!/usr/bin/env bash
# install-deps.sh TARGET... - installs the Debian packages a build target
# needs, only those missing. As root it runs apt-get; otherwise it prints
# the one command to run. Targets: native (build + tests + emlhost, whose
# manual page is rendered with man-db and whose completions are loaded in
# bash and zsh by the tests),
# linux32 (the -m32 presets), mingw32 (the Windows DLL, tests under wine),
# bench (the stage benchmarks; bench/compare installs its peers itself),
# fuzz (the libFuzzer targets), format (the format check of changed lines).
# Packages of another architecture (wine32:i386) need that architecture
# added to dpkg first; the script does it, or says so.
set -euo pipefail

packages_for() {
  case "$1" in
    # w3m: the reference rendering of HTML bodies for tests/tools/html_words.py.
    # pybind11-dev, python3-dev, python3-dask, python3-distributed: the Python
    # module (python/) and its Dask example, for Debian's /usr/bin/python3.
    native) echo "cmake make g++ gcc-multilib binutils pkg-config python3 python3-dev pybind11-dev python3-dask python3-distributed libgtest-dev googletest libcli11-dev nlohmann-json3-dev w3m man-db bash-completion zsh" ;;
    # GoogleTest is compiled for the target from Debian's sources.
    linux32) echo "cmake make g++-multilib googletest libcli11-dev nlohmann-json3-dev man-db bash-completion zsh" ;;
    # The posix threading variant (the win32 one has no std::mutex); wine32
    # named explicitly, or apt picks wine64 for the wine package.
    mingw32) echo "cmake make g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386 googletest libcli11-dev nlohmann-json3-dev" ;;
    bench) echo "libbenchmark-dev nlohmann-json3-dev python3" ;;
    # libFuzzer and the sanitizer runtimes of clang 14 (the fuzz preset).
    fuzz) echo "clang libclang-rt-14-dev" ;;
    # clang-format and git-clang-format (a Python script).
    format) echo "clang-format python3" ;;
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

# Foreign architectures the missing packages need (e.g. i386 for wine32:i386).
add_arch=()
for pkg in "${missing[@]}"; do
  case "$pkg" in
    *:*) arch=${pkg##*:}
         if [ "$arch" != "$(dpkg --print-architecture)" ] &&
            ! dpkg --print-foreign-architectures | grep -qx "$arch" &&
            [[ " ${add_arch[*]} " != *" $arch "* ]]; then
           add_arch+=("$arch")
         fi ;;
  esac
done

if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  for arch in "${add_arch[@]}"; do dpkg --add-architecture "$arch"; done
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "missing build dependencies; run:" >&2
  command="apt-get install -y ${missing[*]}"
  if [ ${#add_arch[@]} -gt 0 ]; then
    command="apt-get update && $command"
    for arch in "${add_arch[@]}"; do command="dpkg --add-architecture $arch && $command"; done
    echo "  sudo sh -c '$command'" >&2
  else
    echo "  sudo $command" >&2
  fi
  exit 1
fi
