#!/usr/bin/env bash
# Measures a player's first start: the time from a fresh clone of this repository's current
# commit to the game's first frame, with scripts/run.sh held to the cores given (two by
# default, as on a small machine). The first frame is the first screenshot of the game's
# window that is not all black (the game clears to red before it draws the level), as the
# end-to-end tests wait for it. The clock starts when run.sh starts, after the clone; it
# includes the package check, the configure, the build of the game, its assets and the
# font, and the game's own start-up up to that frame. run.sh and its X server (Xvfb) run on
# the cores given; the screenshots are taken from other cores, every 0.2 s.
#   tools/first_frame_time.sh [run cores [screenshot cores [commit]]]
# The defaults are 0,1, 2-7 and the commit checked out here.
set -euo pipefail
cd "$(dirname "$0")/.."
run_cores="${1:-0,1}"
shot_cores="${2:-2-7}"
commit="$(git rev-parse "${3:-HEAD}")"
work="$(mktemp -d /tmp/klav-first-frame.XXXXXX)"
xvfb_pid=""
game_pid=""
finish() {
  if [ -n "$game_pid" ]; then kill -- "-$game_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

git clone --quiet --no-checkout "$(pwd)" "$work/klav"
git -C "$work/klav" checkout --quiet "$commit"

# A private X server on the run cores; it writes its display number when it is ready.
taskset -c "$run_cores" Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
  3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
start="$(now)"
# Each line of run.sh's output with the seconds since the start. run.sh ends in the game
# (it execs it), so the process started here becomes the game's; its own process group
# holds the build too.
(
  echo "$BASHPID" >"$work/pid"
  cd "$work/klav"
  exec setsid taskset -c "$run_cores" scripts/run.sh 2>&1
) | while IFS= read -r line; do
  printf '%7s %s\n' "$(since "$start" "$(now)")" "$line"
done >"$work/run.log" &
while [ ! -s "$work/pid" ]; do sleep 0.05; done
game_pid="$(cat "$work/pid")"

first=""
window=""
while [ -z "$first" ]; do
  if ! kill -0 "$game_pid" 2>/dev/null; then
    echo "run.sh ended before a frame was drawn; its output:" >&2
    cat "$work/run.log" >&2
    exit 1
  fi
  [ -z "$window" ] && window="$(taskset -c "$shot_cores" xdotool search --name '^KLAV 2021$' 2>/dev/null | head -n1 || true)"
  if [ -n "$window" ] &&
    taskset -c "$shot_cores" import -window "$window" "$work/shot.png" 2>/dev/null &&
    [ "$(taskset -c "$shot_cores" identify -format '%[max]' "$work/shot.png" 2>/dev/null || echo 0)" != "0" ]; then
    first="$(now)"
    break
  fi
  sleep 0.2
done

last="$(grep -E '^ *[0-9.]+ \[[0-9]+/[0-9]+\] ' "$work/run.log" | tail -n1 || true)"
echo "fresh clone of ${commit:0:10} to the first frame, run.sh on cores $run_cores: $(since "$start" "$first") s"
echo "build: $(echo "$last" | sed -E 's|^ *([0-9.]+) \[[0-9]+/([0-9]+)\].*|\2 steps, the last one done at \1 s|')"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
cp "$work/shot.png" /tmp/klav-first-frame.png
echo "the first frame's screenshot: /tmp/klav-first-frame.png; run.sh's output, timed:"
cat "$work/run.log"
# Escape closes the game; the exit handler ends what is left.
taskset -c "$shot_cores" xdotool key --window "$window" Escape 2>/dev/null || true
for _ in $(seq 100); do
  kill -0 "$game_pid" 2>/dev/null || break
  sleep 0.1
done
