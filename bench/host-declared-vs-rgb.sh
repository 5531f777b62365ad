#!/usr/bin/env bash
# bench/host-declared-vs-rgb.sh [BUILD_DIR [BASELINE_BUILD_DIR]]: a BT.709
# H.264 1920x1080 clip (libx264, made here) to ProRes 422 HQ through
# ravozeve-convert, the source's own form declared against --through-rgb
# (the plug-in's 4:2:0-to-BGR path, the host converting with zimg), and,
# when a second build is given (a host from before the declaration, whose
# only path is that one, converting with libswscale), against that build's
# host. All run in turn on the same CORES (taskset), ROUNDS times; the best
# wall time of each and its processor time (user + system) per frame are
# printed, with the ratios to the declared path.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build/release}" && pwd)"
BASELINE="${2:+$(cd "$2" && pwd)}"
HOST="$BUILD/bin/ravozeve-convert"
ROUNDS="${ROUNDS:-3}"
CORES="${CORES:-0-7}"
SECONDS_OF_CLIP="${SECONDS_OF_CLIP:-8}"
[ -x "$HOST" ] || { echo "no $HOST: build first (scripts/build release)" >&2; exit 1; }
[ -z "$BASELINE" ] || [ -x "$BASELINE/bin/ravozeve-convert" ] || { echo "no $BASELINE/bin/ravozeve-convert" >&2; exit 1; }

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
export TMPDIR="$WORK"

ffmpeg -nostdin -hide_banner -loglevel error -f lavfi \
  -i "testsrc2=size=1920x1080:rate=30000/1001:duration=$SECONDS_OF_CLIP" -pix_fmt yuv420p \
  -c:v libx264 -preset veryfast -crf 18 -colorspace bt709 -color_primaries bt709 -color_trc bt709 clip.mkv
frames="$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 clip.mkv)"
echo "clip: BT.709 H.264 1920x1080 at 29.97, $frames frames; cores $CORES of $(nproc); best of $ROUNDS; load: $(uptime | sed 's/.*load/load/')"

# "wall user system" seconds of one run, its output thrown away.
run() {
  /usr/bin/time -f "%e %U %S" -o "$WORK/time" taskset -c "$CORES" "$@" > /dev/null 2> "$WORK/last.log" \
    || { cat "$WORK/last.log" >&2; return 1; }
  cat "$WORK/time"
}

declare -A best_wall best_cpu
measure() {
  local label="$1"; shift
  local wall user system
  read -r wall user system < <(run "$@")
  if [ -z "${best_wall[$label]:-}" ] || awk -v a="$wall" -v b="${best_wall[$label]}" 'BEGIN { exit !(a < b) }'; then
    best_wall[$label]="$wall"
    best_cpu[$label]="$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')"
  fi
}

labels=(declared through-rgb)
[ -z "$BASELINE" ] || labels+=(baseline)
for _ in $(seq "$ROUNDS"); do
  measure declared "$HOST" -i clip.mkv -e qtv1 -o declared.mp4
  measure through-rgb "$HOST" -i clip.mkv -e qtv1 -o rgb.mp4 --through-rgb
  [ -z "$BASELINE" ] || measure baseline "$BASELINE/bin/ravozeve-convert" -i clip.mkv -e qtv1 -o baseline.mp4
done
for label in "${labels[@]}"; do
  awk -v l="$label" -v w="${best_wall[$label]}" -v c="${best_cpu[$label]}" -v n="$frames" \
    -v dw="${best_wall[declared]}" 'BEGIN {
      printf "%-12s %6.2f s  %6.1f fps  %5.2f ms of processor a frame  declared path %.2f times as fast\n",
             l, w, n / w, 1000 * c / n, w / dw }'
done
