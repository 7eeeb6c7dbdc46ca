#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need, when any is missing; packages named
# as arguments are installed as well (the fuzz run adds its compiler that way).
set -euo pipefail

packages=(
    # build (python3 runs the include check; ccache and lld, when installed, make the builds faster)
    cmake ninja-build g++ pkg-config binutils python3 ccache lld
    # libraries
    libssl-dev zlib1g-dev libminizip-dev libarchive-dev libcurl4-openssl-dev qt6-base-dev
    # the download engine program
    libaria2-0-dev
    # Korean texts in the window
    fonts-nanum
    # the sample run's web server and installer signing
    nginx-light openssl osslsigncode
    # tests and tools (scrot takes the README's screenshots; aria2 is the benchmark's aria2c)
    libgtest-dev libgmock-dev libbenchmark-dev curl 7zip xvfb xdotool scrot aria2
    # the lock annotations' check (scripts/check-thread-safety)
    clang python3
    "$@"
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
