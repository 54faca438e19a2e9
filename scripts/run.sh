#!/usr/bin/env bash
# The main job: installs what is missing, builds everything in build/, runs
# the two small demos, then captures from a real video through the capture
# service: `mediacapture info`, `frame` and `clip`, printing where the
# outputs are. Each step is a function; main lists them in order.
#
#   bash scripts/run.sh          on a sample video it makes in out/
#   bash scripts/run.sh FILE     on FILE (relative to where it is run from)
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# FILE is the caller's: made absolute before the cd below changes what a
# relative name means, and normalized (no `.` or `..` left in what is
# printed; symbolic links are kept as named).
if [[ $# -ge 1 && -n $1 ]]; then
  set -- "$(realpath -m -s -- "$1")" "${@:2}"
fi
cd "$repo"

build_dir=build
# Absolute, so that the paths printed at the end work from anywhere.
out_dir=$repo/out
tool="$build_dir/tool/mediacapture"
service="$build_dir/service/mediacaptured"
service_pid=
service_dir=

build() {
  echo "==== run: building in $build_dir"
  bash scripts/build.sh "$build_dir"
}

# The library's own demos, on the in-process transport: cheap, and a check
# that the contract works before any media is involved.
run_demos() {
  local demo
  for demo in interfaces_demo capture_demo; do
    if [[ -x $build_dir/examples/$demo ]]; then
      echo "==== run: $build_dir/examples/$demo"
      "$build_dir/examples/$demo" >"$out_dir/$demo.log" 2>&1 ||
        { cat "$out_dir/$demo.log"; echo "run: $demo failed" >&2; return 1; }
      tail -n 1 "$out_dir/$demo.log"
    fi
  done
}

# A 10 s 1280x720 video with sound from FFmpeg's test sources, H.264 (with
# B-frames, a keyframe every 2 s) and AAC in MP4. Made once.
make_sample() {
  local sample="$out_dir/sample.mp4"
  if [[ ! -s $sample ]]; then
    echo "==== run: making $sample" >&2
    ffmpeg -hide_banner -loglevel error -y \
      -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=10" \
      -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=10" \
      -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50 -bf 2 \
      -c:a aac -ac 2 -b:a 128k -shortest -movflags +faststart "$sample.part.mp4"
    mv "$sample.part.mp4" "$sample"
  fi
  echo "$sample"
}

stop_service() {
  if [[ -n $service_pid ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=
  fi
  if [[ -n $service_dir ]]; then
    rm -rf -- "$service_dir"
    service_dir=
  fi
}

# The capture service for the whole run, publishing in a directory of its
# own; every command below uses it (--service existing). Without it, each
# command would start one for itself.
start_service() {
  if [[ ! -x $service ]]; then
    echo "run: $service was not built" >&2
    exit 1
  fi
  service_dir=$(mktemp -d "${TMPDIR:-/tmp}/mediacapture-run-XXXXXX")
  export BINDER_SERVICE_DIR=$service_dir
  echo "==== run: starting $service (publishing in $service_dir, log in $out_dir/mediacaptured.log)"
  "$service" 2>"$out_dir/mediacaptured.log" &
  service_pid=$!
  trap stop_service EXIT
  trap 'stop_service; exit 130' INT
  trap 'stop_service; exit 143' TERM
}

# mediacapture with the run's service.
mc() {
  "$tool" "$@" --service existing
}

# The first command may come before the service has published itself: while
# `info` answers 7 (no service) and the service is alive, it is asked again,
# for up to 10 s.
first_info() {
  local rc tries=0 err="$out_dir/.info-stderr"
  while :; do
    rc=0
    mc info "$@" 2>"$err" || rc=$?
    if [[ $rc -ne 7 || $tries -ge 100 ]] || ! kill -0 "$service_pid" 2>/dev/null; then
      cat "$err" >&2
      rm -f "$err"
      return "$rc"
    fi
    tries=$((tries + 1))
    sleep 0.1
  done
}

run_cli() {
  local source=$1 json duration format frame_at clip_from clip_to clip_ext clip_line clip_holds has_video=yes
  # Outputs of an earlier run must not pass for this run's.
  rm -f -- "$out_dir/frame.png" "$out_dir/clip.mp4" "$out_dir/clip.mkv"
  echo "==== run: mediacapture info $source"
  first_info "$source"
  json=$(mc info "$source" --json)
  duration=$(sed -n 's/.*"duration_ms":\([0-9][0-9]*\).*/\1/p' <<<"$json")
  format=$(sed -n 's/.*"format":"\([^"]*\)".*/\1/p' <<<"$json")
  [[ $json == *'"type":"video"'* ]] || has_video=
  if [[ -n $duration && $duration -gt 0 ]]; then
    frame_at=$((duration / 2))
    clip_from=$((duration / 4))
    clip_to=$((clip_from + (duration / 2 < 3000 ? duration / 2 : 3000)))
  else
    frame_at=0 clip_from=0 clip_to=3000
  fi
  # MP4 for what is MP4 or QuickTime (as the service found it, whatever the
  # file's name says: .m4a, .3gp, none), Matroska (which holds any codec)
  # otherwise.
  case ",$format," in
    *,mp4,* | *,mov,*) clip_ext=mp4 ;;
    *) clip_ext=mkv ;;
  esac

  if [[ -n $has_video ]]; then
    echo "==== run: mediacapture frame $source --at $frame_at -o $out_dir/frame.png"
    mc frame "$source" --at "$frame_at" -o "$out_dir/frame.png"
  else
    echo "==== run: $source has no video stream: no frame is made"
  fi
  echo "==== run: mediacapture clip $source --from $clip_from --to $clip_to -o $out_dir/clip.$clip_ext"
  clip_line=$(mc clip "$source" --from "$clip_from" --to "$clip_to" -o "$out_dir/clip.$clip_ext")
  echo "$clip_line"
  # What the clip holds, as the tool reports it: a Matroska clip starts at
  # the keyframe before the window, and a window is cut at the source's end.
  clip_holds=$(sed -n 's/.*: \([0-9][0-9]*\) to \([0-9][0-9]*\) ms.*/\1-\2/p' <<<"$clip_line")
  [[ -n $clip_holds ]] || clip_holds="$clip_from-$clip_to"

  echo "==== run: done. Outputs:"
  if [[ -n $has_video ]]; then
    printf '  %-28s %s\n' "the frame at $frame_at ms:" "$out_dir/frame.png"
  fi
  printf '  %-28s %s\n' "the clip $clip_holds ms:" "$out_dir/clip.$clip_ext"
  if [[ $source == "$out_dir/sample.mp4" ]]; then
    printf '  %-28s %s\n' "the sample video:" "$source"
  fi
}

main() {
  if [[ $# -gt 1 ]]; then
    echo "usage: bash scripts/run.sh [FILE]" >&2
    exit 2
  fi
  if [[ $# -eq 1 && -z $1 ]]; then
    echo "run: the FILE name is empty" >&2
    exit 2
  fi
  local source=${1:-}
  if [[ -n $source && ! -f $source ]]; then
    echo "run: $source is not a file" >&2
    exit 3
  fi
  bash scripts/install-deps.sh
  build
  mkdir -p "$out_dir"
  run_demos
  [[ -n $source ]] || source=$(make_sample)
  start_service
  run_cli "$source"
}

main "$@"
