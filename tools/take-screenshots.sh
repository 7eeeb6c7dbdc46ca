#!/usr/bin/env bash
# Takes the screenshots of the sample run: the steps of ./run.sh with a slowed-down web server, the
# downloader on a virtual X display of its own with a temporary home folder, and xdotool playing the user:
# the window before the download, the folder chooser, the download under way, the Stop question, the
# window after the download and what Install shows.
#
#   tools/take-screenshots.sh                   writes them into build/screenshots/
#   tools/take-screenshots.sh --refresh-readme  writes them over the README's, docs/screenshots/*.png
set -euo pipefail

case "${1:-}" in
"") refresh_readme= ;;
--refresh-readme) refresh_readme=1 ;;
*)
    echo "usage: $0 [--refresh-readme]" >&2
    exit 2
    ;;
esac

# Slow enough to press Stop in the middle of the download: the engine fetches the four files at once, over
# several connections each.
sample_rate_limit=100k
# shellcheck source=../run.sh
source "$(dirname "${BASH_SOURCE[0]}")/../run.sh"

if [[ -n "$refresh_readme" ]]; then
    shots_dir="$repo_dir/docs/screenshots"
else
    shots_dir="$build_dir/screenshots"
fi
run_home=$(mktemp -d "${TMPDIR:-/tmp}/falmire-screenshots.XXXXXX")
display_pid=
downloader_pid=
main_window=

cleanup() {
    [[ -z "$downloader_pid" ]] || kill "$downloader_pid" 2>/dev/null || true
    [[ -z "$display_pid" ]] || kill "$display_pid" 2>/dev/null || true
    stop_web_server
    # Only the folder made above for this run.
    if [[ -n "$run_home" && -d "$run_home" && "$run_home" == "${TMPDIR:-/tmp}"/falmire-screenshots.* ]]; then
        rm -rf -- "$run_home"
    fi
}

fail() {
    echo "take-screenshots: $*" >&2
    exit 1
}

start_display() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$run_home/display" 2>"$run_home/xvfb.log" &
    display_pid=$!
    for _ in $(seq 100); do
        if [[ -s "$run_home/display" ]]; then
            export DISPLAY=":$(cat "$run_home/display")"
            return 0
        fi
        sleep 0.1
    done
    fail "Xvfb did not start"
}

start_downloader() {
    downloader_command
    mkdir -p "$run_home/.local/share" "$run_home/.config" "$run_home/.cache" "$run_home/runtime"
    chmod 700 "$run_home/runtime"
    HOME="$run_home" XDG_DATA_HOME="$run_home/.local/share" XDG_CONFIG_HOME="$run_home/.config" \
        XDG_CACHE_HOME="$run_home/.cache" XDG_RUNTIME_DIR="$run_home/runtime" QT_QPA_PLATFORM=xcb \
        "${downloader[@]}" >"$run_home/downloader.log" 2>&1 &
    downloader_pid=$!
}

# The visible windows whose title matches $1, one id a line.
windows_named() {
    xdotool search --onlyvisible --name "$1" 2>/dev/null || true
}

# Waits for a visible window titled $1 other than the main window and prints its id.
wait_for_window() {
    local id
    for _ in $(seq 300); do
        for id in $(windows_named "$1"); do
            if [[ "$id" != "$main_window" ]]; then
                echo "$id"
                return 0
            fi
        done
        sleep 0.1
    done
    fail "no window titled '$1'"
}

wait_until_gone() {
    for _ in $(seq 300); do
        xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$1" || return 0
        sleep 0.1
    done
    fail "window $1 stays"
}

# Sets X, Y, WIDTH and HEIGHT to the geometry of window $1.
window_geometry() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
}

# Takes the screen region $2,$3 (x, y) of $4 x $5 pixels into $shots_dir/$1.png once two grabs in a
# row agree, so that nothing is caught half-painted.
shoot() {
    local name=$1 region="$2,$3,$4,$5" previous="$run_home/previous.png" current="$run_home/current.png"
    scrot -o -a "$region" "$previous"
    for _ in $(seq 50); do
        sleep 0.2
        scrot -o -a "$region" "$current"
        if cmp -s "$previous" "$current"; then
            mkdir -p "$shots_dir"
            cp "$current" "$shots_dir/$name.png"
            echo "Took $name.png"
            return 0
        fi
        mv "$current" "$previous"
    done
    fail "the screen does not settle for $name"
}

shoot_window() {
    window_geometry "$2"
    shoot "$1" "$X" "$Y" "$WIDTH" "$HEIGHT"
}

# Clicks at $1,$2 in the main window.
click_main() {
    window_geometry "$main_window"
    xdotool mousemove --sync $((X + $1)) $((Y + $2)) click 1
    # Off the button again, so that no hover look stays in the next shot.
    xdotool mousemove --sync $((X + 600)) $((Y + 20))
}

# Prints the crop of the main window's Install button, to see when it becomes enabled.
install_button_pixels() {
    window_geometry "$main_window"
    scrot -o -a "$((X + 100)),$((Y + 332)),76,32" "$run_home/run-button.png"
    md5sum <"$run_home/run-button.png"
}

# The bytes the downloads hold on disk: the blocks in use, not the files' lengths, since the engine writes a
# file's pieces at their offsets, the last ones first among them.
downloaded_bytes() {
    du -s -B1 "$run_home/Download/falmire" 2>/dev/null | cut -f1 || echo 0
}

play_the_user() {
    local title=' - Falmire Downloader$'
    for _ in $(seq 600); do
        main_window=$(windows_named "$title" | head -n 1)
        [[ -z "$main_window" ]] || break
        sleep 0.1
    done
    [[ -n "$main_window" ]] || fail "the main window did not show; see $run_home/downloader.log"
    shoot_window main-window "$main_window"
    local disabled_install
    disabled_install=$(install_button_pixels)

    click_main 370 307 # Folder
    local chooser
    chooser=$(wait_for_window '폴더 찾아보기')
    shoot_window folder-chooser "$chooser"
    xdotool key --clearmodifiers Escape
    wait_until_gone "$chooser"

    click_main 222 348 # Start
    for _ in $(seq 600); do
        (($(downloaded_bytes) > 5 * 1024 * 1024)) && break
        sleep 0.1
    done
    shoot_window downloading "$main_window"

    click_main 306 348 # Stop
    local question
    question=$(wait_for_window '^Falmire Downloader$')
    shoot_window stop-question "$main_window"
    xdotool key --clearmodifiers Return
    wait_until_gone "$question"

    click_main 222 348 # Start again: the partly downloaded files continue
    for _ in $(seq 1200); do
        [[ "$(install_button_pixels)" != "$disabled_install" ]] && break
        sleep 0.1
    done
    shoot_window download-complete "$main_window"

    click_main 138 348 # Install
    local box
    box=$(wait_for_window '^Falmire Downloader$')
    window_geometry "$box"
    shoot install-message 0 0 $((X + WIDTH > 640 ? X + WIDTH + 8 : 648)) $((Y + HEIGHT > 380 ? Y + HEIGHT + 8 : 388))
    xdotool key --clearmodifiers Return
    wait "$downloader_pid" || true
    downloader_pid=
}

main() {
    use_private_runtime_folder
    install_packages
    build_programs
    trap cleanup EXIT
    start_web_server
    make_sample_signer
    write_sample_content
    sign_sample_installer
    start_display
    start_downloader
    play_the_user
    echo "Screenshots in $shots_dir"
}

main
