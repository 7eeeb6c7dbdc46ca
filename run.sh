#!/usr/bin/env bash
# Installs what is missing, builds, serves the sample content on loopback and starts the downloader
# against it (on a virtual display when there is none). The content server stops when the downloader ends.
set -euo pipefail
cd "$(dirname "$0")"

build_dir=build
scripts/install-packages.sh
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j "$(nproc)" --target falmire-downloader falmire-content-server falmire-sample-content

content_dir="$PWD/$build_dir/sample-content"
server_log="$build_dir/sample-content-server.log"
mkdir -p "$content_dir"

# Starts the content server on the given port and sets server_pid and port (the one it listens on); fails
# when it could not listen (port 0 lets the system choose a free one).
start_server() {
    "$build_dir/tools/content_server/falmire-content-server" --root "$content_dir" --port "$1" >"$server_log" 2>&1 &
    server_pid=$!
    for _ in $(seq 100); do
        if [[ -s "$server_log" ]] && grep -q '^http://' "$server_log"; then
            port=$(sed -n 's|^http://127\.0\.0\.1:\([0-9]*\)/$|\1|p' "$server_log")
            return 0
        fi
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
    return 1
}

server_pid=
port=
stop_server() {
    if [[ -n "$server_pid" ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
}
trap stop_server EXIT

if ! start_server 8080; then
    echo "Port 8080 is taken; the content server takes a free port instead."
    start_server 0 || { cat "$server_log" >&2; exit 1; }
fi

folder_url="http://127.0.0.1:$port/GAMEINSTALL/"
builtin_list_url=$(sed -n 's/^FALMIRE_FILE_LIST_URL:STRING=//p' "$build_dir/CMakeCache.txt")
arguments=()
generator_options=()
if [[ "${folder_url}filelist.txt" != "$builtin_list_url" ]]; then
    # Relative lines of the list resolve against the built-in list URL, so every line names this server,
    # and the downloader gets the list and skin URLs as its first and sixth arguments.
    generator_options+=(--absolute-only)
    arguments=("${folder_url}filelist.txt" "" "" "" "" "${folder_url}skin_img.zip")
fi
"$build_dir/tools/sample_content/falmire-sample-content" --out "$content_dir" --folder-url "$folder_url" \
    "${generator_options[@]}"
echo "Serving $content_dir on ${folder_url%GAMEINSTALL/}"

downloader=("$build_dir/app/falmire-downloader" "${arguments[@]}")
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display: the downloader runs on a virtual X display (xvfb-run)."
    xvfb-run -a -s "-screen 0 1280x800x24" "${downloader[@]}"
else
    "${downloader[@]}"
fi
