#!/usr/bin/env bash
# Installs what is missing, builds, serves the sample content with nginx on loopback and starts the
# downloader against it (on a virtual display when there is none). The web server stops when the
# downloader ends.
#
# Each step is a function; tools/take-screenshots.sh sources this file and runs the same steps. A new
# step (more sample content, say) is one more function called from main.
set -euo pipefail

repo_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build_dir="$repo_dir/build"
content_dir="$build_dir/sample-content"
signing_dir="$build_dir/sample-signing"
web_dir="$build_dir/sample-web-server"
# The code-signing roots the downloader is built to trust: the sample CA that signs the sample installer.
roots_bundle="$signing_dir/sample-code-signing-root.pem"
# nginx's limit_rate for each response ("" for none); the screenshots slow the download down.
sample_rate_limit=${sample_rate_limit:-}

web_server_pid=
port=
folder_url=

# Qt programs (the sample content generator, the downloader) keep their runtime files in a folder of the
# user's own, XDG_RUNTIME_DIR; a root shell or a session without a login manager has none, and Qt warns
# and picks one itself. Such a run gets a private one in the build folder (mode 0700), which later runs
# use again, so that the downloader's single-instance lock holds between them.
use_private_runtime_folder() {
    if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
        export XDG_RUNTIME_DIR="$build_dir/sample-runtime"
        mkdir -p "$XDG_RUNTIME_DIR"
        chmod 700 "$XDG_RUNTIME_DIR"
    fi
}

install_packages() {
    "$repo_dir/scripts/install-packages.sh"
}

build_programs() {
    cmake -S "$repo_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DFALMIRE_CODE_SIGNING_ROOTS="$roots_bundle"
    cmake --build "$build_dir" -j "$(nproc)" --target falmire-downloader falmire-sample-content localengine
}

# True when something on this machine already listens on loopback port $1.
port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

write_web_server_config() {
    local listen_port=$1
    mkdir -p "$web_dir"
    cat >"$web_dir/nginx.conf" <<EOF
# Written by run.sh: one nginx process of the invoking user, on loopback only, serving the sample content.
daemon off;
master_process off;
worker_processes 1;
pid $web_dir/nginx.pid;
error_log $web_dir/error.log warn;
events {
    worker_connections 64;
}
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log $web_dir/access.log;
    client_body_temp_path $web_dir/client-body;
    proxy_temp_path $web_dir/proxy;
    fastcgi_temp_path $web_dir/fastcgi;
    uwsgi_temp_path $web_dir/uwsgi;
    scgi_temp_path $web_dir/scgi;
    sendfile on;
    server {
        listen 127.0.0.1:$listen_port;
        root $content_dir;
        ${sample_rate_limit:+limit_rate $sample_rate_limit;}
    }
}
EOF
}

# Starts nginx on port $1; sets web_server_pid and port once it answers, fails when it does not.
start_web_server_on() {
    write_web_server_config "$1"
    nginx -p "$web_dir" -c "$web_dir/nginx.conf" -e "$web_dir/error.log" &
    web_server_pid=$!
    for _ in $(seq 100); do
        if curl -s -o /dev/null "http://127.0.0.1:$1/"; then
            port=$1
            return 0
        fi
        kill -0 "$web_server_pid" 2>/dev/null || break
        sleep 0.1
    done
    stop_web_server
    return 1
}

stop_web_server() {
    if [[ -n "$web_server_pid" ]]; then
        kill "$web_server_pid" 2>/dev/null || true
        wait "$web_server_pid" 2>/dev/null || true
        web_server_pid=
    fi
}

# Port 8080, where the downloader's built-in URLs point, or the first free one after it.
start_web_server() {
    mkdir -p "$content_dir"
    local candidate
    for candidate in 8080 $(seq 8081 8180); do
        if ! port_in_use "$candidate" && start_web_server_on "$candidate"; then
            [[ "$candidate" == 8080 ]] || echo "Port 8080 is taken; the web server listens on $candidate instead."
            folder_url="http://127.0.0.1:$port/GAMEINSTALL/"
            return 0
        fi
    done
    cat "$web_dir/error.log" >&2 || true
    echo "No free port for the web server." >&2
    return 1
}

# The file list, the files it names (the installer last), the skin archive, the consent page and the
# engine update (manifest, archive, digest file and signature, at the path of the library's built-in
# manifest URL): the archive holds the download engine program as built here, stamped with its version, and
# the sample signer signs it (the library unpacks no engine update without our publisher's signature).
write_sample_content() {
    local options=()
    [[ "$port" == 8080 ]] || options+=(--absolute-only)
    "$build_dir/tools/sample_content/falmire-sample-content" --out "$content_dir" --folder-url "$folder_url" \
        --engine-program "$build_dir/localengine/RAZUrezuzorV32.exe" \
        --engine-signer "$signing_dir/signer.pem" --engine-signer-key "$signing_dir/signer.key" "${options[@]}"
}

# The road that the library's log shows (see README, "Which road a download took"): "the engine road",
# "plain HTTP" (no engine was taken for a job), "the engine road, then plain HTTP" (the engine road was
# dropped, or a job that the engine could not finish went over plain HTTP), or nothing when the log shows no
# launch.
download_road() {
    local log=$1
    local dropped='Engine launch failed\.|Max retry is over\.|Not our engine: the launch failed\.'
    if grep -q 'Our engine: the jobs go to it\.' "$log"; then
        if grep -qE "$dropped|goes over plain HTTP\." "$log"; then
            echo "the engine road, then plain HTTP"
        else
            echo "the engine road"
        fi
    elif grep -qE 'Engine launch (succeeded|failed)\.' "$log"; then
        echo "plain HTTP"
    fi
}

# Which road the downloads took, from the library's log (written while the downloader runs; see README).
show_download_road() {
    local log="${XDG_DATA_HOME:-$HOME/.local/share}/Tesvar/razUrezuzorV32/config/service.log"
    [[ -f "$log" ]] || return 0
    local road
    road=$(download_road "$log")
    if [[ -n "$road" ]]; then
        echo "The library's log ($log) shows $road:"
    else
        echo "The library's log ($log) shows no engine launch:"
    fi
    grep -E 'CEngineLauncher::OnDownloaderFileExecuted|CEngineDownloader::(LocalClientConnect|OnCDNLocalClientClosed|OnCDNLocalClientConnected|OnCDNLocalClientJobCompleted)|CJobManager::Initialize' "$log" || true
}

# Makes a sample code-signing CA on the spot, the roots the build trusts, and a code-signing certificate
# that it issues: the sample signer of the engine update and of the installer.
make_sample_signer() {
    mkdir -p "$signing_dir"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$signing_dir/sample-ca.key" -out "$roots_bundle" -days 30 \
        -subj "/CN=Falmire Sample Code Signing CA" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
        "extendedKeyUsage=codeSigning" >"$signing_dir/signer.ext"
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$signing_dir/signer.key" -out "$signing_dir/signer.csr" -subj "/CN=Falmire Sample Publisher" 2>/dev/null
    openssl x509 -req -in "$signing_dir/signer.csr" -CA "$roots_bundle" -CAkey "$signing_dir/sample-ca.key" \
        -CAcreateserial -days 30 -extfile "$signing_dir/signer.ext" -out "$signing_dir/signer.pem" 2>/dev/null
}

# Signs the sample installer with the sample signer.
sign_sample_installer() {
    local installer="$content_dir/GAMEINSTALL/setup.exe"
    rm -f "$installer.signed"
    osslsigncode sign -h sha256 -certs "$signing_dir/signer.pem" -key "$signing_dir/signer.key" \
        -in "$installer" -out "$installer.signed" >/dev/null
    mv "$installer.signed" "$installer"
}

# The downloader's arguments: none when the built-in URLs name this server, else the list and skin URLs.
downloader_command() {
    downloader=("$build_dir/app/falmire-downloader")
    [[ "$port" == 8080 ]] || downloader+=("${folder_url}filelist.txt" "" "" "" "" "${folder_url}skin_img.zip")
}

run_downloader() {
    downloader_command
    if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
        echo "No display: the downloader runs on a virtual X display (xvfb-run)."
        # The display's name comes from xvfb-run, which picks a free one; the downloader ends with Ctrl+C.
        # The main window's title is the program's name and the application's; Qt's hidden 1x1 window
        # bears the application's name alone.
        title="$(basename "${downloader[0]}") - Falmire Downloader" xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
            echo "Press Ctrl+C to end it. Nobody sees that display: to see or drive the window from another"
            echo "terminal, set DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY (the display admits only clients"
            echo "with the key in that file) and use xdotool and scrot for a screenshot:"
            echo "  xdotool search --name \"^$title\$\"    (the main window id)"
            echo "  xdotool mousemove --window <id> <x> <y> click 1"
            echo "or run tools/take-screenshots.sh, which plays a whole sample run with xdotool on a display of"
            echo "its own and saves its screenshots in build/screenshots/."
            exec "$@"' run.sh "${downloader[@]}"
    else
        "${downloader[@]}"
    fi
}

main() {
    use_private_runtime_folder
    install_packages
    build_programs
    trap stop_web_server EXIT
    start_web_server
    make_sample_signer
    write_sample_content
    sign_sample_installer
    echo "Serving $content_dir on http://127.0.0.1:$port/"
    run_downloader
    show_download_road
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
    main "$@"
fi
