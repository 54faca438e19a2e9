#!/usr/bin/env bash
# The soak: the capture service under a steady load of well-behaved clients
# (the command-line tool: info, frame and clip, some of them killed on
# purpose), first alone for a baseline and then beside hostile local peers
# (build/tests/robustness/hostile_peer, one process of each mode). It
# prints the good requests' success rate and latency in both phases, and
# the service's descriptors, threads and memory before and after the
# attack, each beside its goal.
#
#   bash scripts/soak.sh [MINUTES]    (default 10; at least 0.5)
#
# MC_SOAK_CLIENTS sets the number of good clients (default 16). Exit status
# 0 when every good request that was not killed on purpose was served and
# the service's descriptors and threads came back to where they stood
# before the attack; 1 otherwise; 2 for a usage error. The p99 latency and
# the memory are figures to read, not gates. Everything it starts stops
# with it, and it leaves no file behind.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

build_dir=build
tool=$repo/$build_dir/tool/mediacapture
service=$repo/$build_dir/service/mediacaptured
hostile=$repo/$build_dir/tests/robustness/hostile_peer
clients=${MC_SOAK_CLIENTS:-16}
# A good request that takes longer than this has failed (s).
request_limit=30
# One request in this many is killed at a random moment.
kill_one_in=6
sample_ms=4000
modes=(half-sent no-read addresses hello-less kept-frames)

work=
service_pid=
log_pid=
client_pids=()
hostile_pids=()

usage() {
  echo "usage: bash scripts/soak.sh [MINUTES]   (default 10, at least 0.5)" >&2
  exit 2
}

say() { echo "==== soak: $*"; }

now_us() { echo "${EPOCHREALTIME/./}"; }

# The children of PID, from /proc (ps may not be installed).
children_of() {
  cat /proc/"$1"/task/*/children 2>/dev/null || true
}

# kill_tree PID...: SIGKILL for the processes and everything below them,
# each stopped first so that it starts nothing new meanwhile.
kill_tree() {
  local pid child
  for pid in "$@"; do
    kill -STOP "$pid" 2>/dev/null || continue
    for child in $(children_of "$pid"); do kill_tree "$child"; done
    kill -KILL "$pid" 2>/dev/null || true
  done
}

# wait_bounded SECONDS PID...: waits for the processes to end, for at most
# SECONDS; what is left then is killed. Returns 1 when something was.
wait_bounded() {
  local limit=$1 pid left rc=0
  shift
  local deadline=$(($(now_us) + limit * 1000000))
  while :; do
    left=()
    for pid in "$@"; do
      kill -0 "$pid" 2>/dev/null && left+=("$pid")
    done
    [[ ${#left[@]} -eq 0 ]] && break
    if [[ $(now_us) -ge $deadline ]]; then
      kill_tree "${left[@]}"
      rc=1
      break
    fi
    sleep 0.2
  done
  for pid in "$@"; do wait "$pid" 2>/dev/null || true; done
  return "$rc"
}

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  # Whatever is still running is killed here: no job notices for it.
  disown -a 2>/dev/null || true
  [[ ${#client_pids[@]} -gt 0 ]] && kill_tree "${client_pids[@]}"
  [[ ${#hostile_pids[@]} -gt 0 ]] && kill_tree "${hostile_pids[@]}"
  if [[ -n $service_pid ]]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait_bounded 5 "$service_pid" || true
  fi
  [[ -n $log_pid ]] && wait_bounded 2 "$log_pid" || true
  [[ -n $work ]] && rm -rf -- "$work"
  exit "$rc"
}

# --- the service's figures --------------------------------------------------------

fd_count() { ls "/proc/$service_pid/fd" 2>/dev/null | wc -l; }
thread_count() { ls "/proc/$service_pid/task" 2>/dev/null | wc -l; }
binder_threads() { cat /proc/"$service_pid"/task/*/comm 2>/dev/null | grep -c '^binder:' || true; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$service_pid/status" 2>/dev/null || echo 0; }
# The service's threads by name, "COUNT NAME" a line (binder threads as one).
thread_names() {
  cat /proc/"$service_pid"/task/*/comm 2>/dev/null | sed 's/^binder:.*/binder/' | sort | uniq -c |
    awk '{ print $1, $2 }' | paste -sd, - || true
}

# figures NAME: one row of the service's figures, kept as NAME_fds etc.
figures() {
  local name=$1
  printf -v "${name}_fds" '%s' "$(fd_count)"
  printf -v "${name}_threads" '%s' "$(thread_count)"
  printf -v "${name}_binder" '%s' "$(binder_threads)"
  printf -v "${name}_rss" '%s' "$(rss_kb)"
  printf -v "${name}_names" '%s' "$(thread_names)"
}

service_alive() { kill -0 "$service_pid" 2>/dev/null; }

# --- set-up ----------------------------------------------------------------------------

build() {
  say "building in $build_dir (log in the scratch directory while it runs)"
  if ! bash scripts/build.sh "$build_dir" >"$work/build.log" 2>&1; then
    tail -n 30 "$work/build.log"
    echo "soak: the build failed" >&2
    exit 1
  fi
  local program
  for program in "$tool" "$service" "$hostile"; do
    if [[ ! -x $program ]]; then
      echo "soak: $program was not built (the tests must be built: MC_BUILD_TESTS)" >&2
      exit 1
    fi
  done
}

# A small sample with what the tool handles: 320x240 H.264 with B-frames
# and AAC, 4 s, in MP4.
make_sample() {
  sample=$work/sample.mp4
  if ! command -v ffmpeg >/dev/null; then
    echo "soak: the ffmpeg command is needed to make the sample video" >&2
    exit 1
  fi
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=320x240:rate=25:duration=4" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 2 \
    -c:a aac -ac 2 -b:a 64k -shortest -movflags +faststart "$sample"
}

start_service() {
  export BINDER_SERVICE_DIR=$work/binder
  # Its log is cut at 50 MB: a transport that logs in a loop must not
  # fill the disk.
  "$service" 2> >(head -c 50000000 >"$work/mediacaptured.log") &
  service_pid=$!
  local tries=0 rc
  while :; do
    rc=0
    "$tool" info "$sample" --service existing >/dev/null 2>&1 || rc=$?
    [[ $rc -eq 0 ]] && break
    if [[ $rc -ne 7 || $tries -ge 100 ]] || ! service_alive; then
      echo "soak: the service did not come up (mediacapture info: $rc)" >&2
      cat "$work/mediacaptured.log" >&2 || true
      exit 1
    fi
    tries=$((tries + 1))
    sleep 0.1
  done
  # The log's reader is the service's child; it ends when the service does.
  log_pid=$(children_of "$service_pid" | awk '{ print $1 }')
}

# --- the good clients -----------------------------------------------------------------

# one_request ID PHASE: one request of a random kind, appended to the
# client's results as "PHASE KIND STATUS RC MS".
one_request() {
  local id=$1 phase=$2 kind args limit planned=0 at from rc=0 start ms status
  case $((RANDOM % 10)) in
    0 | 1 | 2 | 3)
      kind=info args=(info "$sample")
      [[ $((RANDOM % 2)) -eq 0 ]] && args+=(--json)
      ;;
    4 | 5 | 6 | 7)
      at=$((RANDOM % (sample_ms + 1)))
      kind=frame args=(frame "$sample" --at "$at" -o "$work/out/c$id.png")
      [[ $((RANDOM % 3)) -eq 0 ]] && args+=(--max-size 120)
      [[ $((RANDOM % 3)) -eq 0 ]] && args+=(--fast)
      ;;
    *)
      from=$((RANDOM % (sample_ms - 1000)))
      kind=clip args=(clip "$sample" --from "$from" --to "$((from + 300 + RANDOM % 700))" -o "$work/out/c$id.mp4")
      ;;
  esac
  limit=$request_limit
  if [[ $((RANDOM % kill_one_in)) -eq 0 ]]; then
    planned=1
    limit=$(printf '0.%03d' $((50 + RANDOM % 900)))
  fi
  start=$(now_us)
  timeout --foreground -s KILL "$limit" "$tool" "${args[@]}" --service existing \
    >/dev/null 2>"$work/out/c$id.err" || rc=$?
  ms=$((($(now_us) - start) / 1000))
  if [[ $rc -eq 0 ]]; then
    status=ok
  elif [[ $planned -eq 1 && ($rc -eq 137 || $rc -eq 124) ]]; then
    # 124: the kill came as the tool was ending by itself.
    status=killed
  else
    status=failed
    local why
    why=$(head -n 1 "$work/out/c$id.err" 2>/dev/null || true)
    [[ $rc -eq 137 || $rc -eq 124 ]] && why="not done within $request_limit s (killed)"
    echo "$phase $kind rc=$rc after $ms ms: ${why:-no message}" >>"$work/results/failures"
  fi
  echo "$phase $kind $status $rc $ms" >>"$work/results/c$id"
}

# client_loop ID PHASE END_US: requests one after the other until END_US.
client_loop() {
  local id=$1 phase=$2 end=$3
  RANDOM=$((id * 7919 + $$ % 1000))
  while [[ $(now_us) -lt $end ]]; do
    one_request "$id" "$phase"
  done
}

# run_clients PHASE SECONDS: the good clients for SECONDS, then waits for
# their last requests (each bounded by request_limit).
run_clients() {
  local phase=$1 seconds=$2 id
  local end=$(($(now_us) + seconds * 1000000))
  client_pids=()
  for ((id = 1; id <= clients; id++)); do
    client_loop "$id" "$phase" "$end" &
    client_pids+=($!)
  done
  if ! wait_bounded $((seconds + request_limit + 10)) "${client_pids[@]}"; then
    echo "soak: $phase: clients still running past their bound were killed" >&2
  fi
  client_pids=()
}

# --- the hostile peers -------------------------------------------------------------------

start_hostile() {
  local seconds=$1 mode
  hostile_pids=()
  for mode in "${modes[@]}"; do
    "$hostile" "$mode" --seconds "$seconds" --source "$sample" >"$work/hostile-$mode.log" 2>&1 &
    hostile_pids+=($!)
  done
}

stop_hostile() {
  local pid
  for pid in "${hostile_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  # Each ends within 3 s of being asked.
  wait_bounded 6 "${hostile_pids[@]}" || echo "soak: a hostile peer had to be killed" >&2
  hostile_pids=()
}

# --- the report ----------------------------------------------------------------------------

# phase_stats PHASE: "requests served killed failed success p50 p99" of
# the phase, or nothing when it has no requests. The latency is over
# every request not killed on purpose, so one that failed after a long
# wait shows in it.
phase_stats() {
  local counts latencies
  counts=$(cat "$work"/results/c* 2>/dev/null | awk -v phase="$1" '
    $1 == phase { n++; if ($3 == "ok") ok++; else if ($3 == "killed") killed++; else failed++ }
    END { if (n > 0) printf "%d %d %d %d %.1f\n", n, ok, killed, failed, (ok + failed) ? 100 * ok / (ok + failed) : 0 }')
  [[ -n $counts ]] || return 0
  latencies=$(cat "$work"/results/c* | awk -v phase="$1" '$1 == phase && $3 != "killed" { print $5 }' | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) { print "0 0"; exit }
      i50 = int(NR * 0.50 + 0.999); i99 = int(NR * 0.99 + 0.999); print v[i50], v[i99] }')
  echo "$counts $latencies"
}

report() {
  local verdict=() base attack
  base=$(phase_stats baseline)
  attack=$(phase_stats attack)
  echo
  say "results ($minutes min: baseline ${baseline_s} s, attack ${attack_s} s, $clients clients)"
  printf '  %-9s %9s %7s %7s %7s %9s %8s %8s\n' phase requests served killed failed success "p50 ms" "p99 ms"
  local name row
  for name in baseline attack; do
    row=$([[ $name == baseline ]] && echo "$base" || echo "$attack")
    if [[ -z $row ]]; then
      printf '  %-9s %9s\n' "$name" "none"
      verdict+=("no $name request completed")
      continue
    fi
    read -r n ok killed failed rate p50 p99 <<<"$row"
    printf '  %-9s %9d %7d %7d %7d %7.1f %% %8d %8d\n' "$name" "$n" "$ok" "$killed" "$failed" "$rate" "$p50" "$p99"
    [[ $failed -gt 0 ]] && verdict+=("$failed good $name requests failed")
    printf -v "${name}_p99" '%s' "$p99"
  done
  local ratio="n/a"
  if [[ -n $base && -n $attack && ${baseline_p99:-0} -gt 0 ]]; then
    ratio=$(awk -v a="$attack_p99" -v b="$baseline_p99" 'BEGIN { printf "%.1f", a / b }')
  fi
  echo "  goal: 100 % of good requests served in both phases; attack p99 within 2x of the baseline's: ${ratio}x (a figure, not a gate)"
  if [[ -s $work/results/failures ]]; then
    echo "  failed requests, by message:"
    sed -E -e 's/ after [0-9]+ ms//' -e "s|$work|<scratch>|g" "$work/results/failures" |
      sort | uniq -c | sort -rn | head -n 12 | sed 's/^/    /'
  fi

  echo
  printf '  %-30s %7s %15s %9s\n' service fds "threads (binder)" "RSS kB"
  printf '  %-30s %7s %8s (%4s) %9s\n' "at launch" "$launch_fds" "$launch_threads" "$launch_binder" "$launch_rss"
  printf '  %-30s %7s %8s (%4s) %9s\n' "start (after the baseline)" "$start_fds" "$start_threads" "$start_binder" "$start_rss"
  printf '  %-30s %7s %8s (%4s) %9s\n' "peak during the attack" "$peak_fds" "$peak_threads" "-" "$peak_rss"
  if [[ -n ${end_fds:-} ]]; then
    printf '  %-30s %7s %8s (%4s) %9s\n' "end (${settled_s} s after the attack)" "$end_fds" "$end_threads" "$end_binder" "$end_rss"
    local rss_change
    rss_change=$(awk -v e="$end_rss" -v s="$start_rss" 'BEGIN { printf "%+.1f", s ? 100 * (e - s) / s : 0 }')
    local back="met"
    if [[ $end_fds -gt $start_fds || $end_threads -gt $start_threads ]]; then
      back="NOT met"
      local note=""
      # The binder pool keeps every thread it starts: a baseline that did
      # not take it to its maximum leaves room for it to grow later.
      if [[ $end_fds -le $start_fds && $((end_threads - end_binder)) -le $((start_threads - start_binder)) ]]; then
        note=" (only binder threads were added: the pool grew from $start_binder to $end_binder and keeps its threads)"
      fi
      verdict+=("the service's descriptors or threads did not come back to their start ($start_fds fds, $start_threads threads -> $end_fds, $end_threads)$note; threads by name at the start: $start_names; at the end: $end_names")
    fi
    echo "  goal: descriptors and threads back to their start: $back; RSS within 10 % of the start: ${rss_change} % (a figure, not a gate)"
  else
    verdict+=("the service did not live to the end")
  fi

  echo
  echo "  hostile peers:"
  local mode
  for mode in "${modes[@]}"; do
    echo "    $(tail -n 1 "$work/hostile-$mode.log" 2>/dev/null || echo "$mode: no report")"
  done
  local lines cut dropped
  lines=$(wc -l <"$work/mediacaptured.log" 2>/dev/null || echo 0)
  cut=$(grep -c 'cutting off' "$work/mediacaptured.log" 2>/dev/null || true)
  dropped=$(grep -c 'dropping a connection' "$work/mediacaptured.log" 2>/dev/null || true)
  echo "  service log: ${lines} lines, ${cut:-0} peers cut off, ${dropped:-0} connections dropped"
  echo
  if [[ ${#verdict[@]} -eq 0 ]]; then
    say "PASSED"
    return 0
  fi
  local v
  say "FAILED:"
  for v in "${verdict[@]}"; do echo "  - $v"; done
  return 1
}

# --- main ------------------------------------------------------------------------------------

main() {
  [[ $# -le 1 ]] || usage
  minutes=${1:-10}
  [[ $minutes =~ ^[0-9]+(\.[0-9]+)?$ ]] || usage
  local total
  total=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 }')
  [[ $total -ge 30 ]] || usage
  [[ $clients =~ ^[0-9]+$ && $clients -ge 1 ]] || { echo "soak: MC_SOAK_CLIENTS must be a count" >&2; exit 2; }
  baseline_s=$((total / 5 > 20 ? total / 5 : 20))
  attack_s=$((total - baseline_s))

  work=$(mktemp -d "${TMPDIR:-/tmp}/mediacapture-soak-XXXXXX")
  trap cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  mkdir -p "$work/out" "$work/results"

  build
  make_sample
  start_service
  figures launch
  say "service pid $service_pid (descriptor limit $(awk '/^Max open files/ { print $4 }' "/proc/$service_pid/limits")), $clients clients, sample $(basename "$sample")"

  say "baseline: good clients alone for $baseline_s s"
  run_clients baseline "$baseline_s"
  sleep 3
  figures start
  peak_fds=$start_fds peak_threads=$start_threads peak_rss=$start_rss

  say "attack: good clients beside ${modes[*]} for $attack_s s"
  start_hostile $((attack_s + 30))
  # The peers set up while the clients start; peak figures every 2 s.
  (
    while service_alive; do
      echo "$(fd_count) $(thread_count) $(rss_kb)"
      sleep 2
    done
  ) >"$work/peaks" &
  local sampler=$!
  run_clients attack "$attack_s"
  stop_hostile
  kill_tree "$sampler"
  wait "$sampler" 2>/dev/null || true
  read -r peak_fds peak_threads peak_rss < <(awk -v f="$peak_fds" -v t="$peak_threads" -v r="$peak_rss" '
    { if ($1 > f) f = $1; if ($2 > t) t = $2; if ($3 > r) r = $3 }
    END { print f, t, r }' "$work/peaks")

  # Settling: a few seconds, then up to 30 s more for descriptors and
  # threads to come back.
  settled_s=3
  sleep 3
  while service_alive && [[ $settled_s -lt 33 ]] &&
    [[ $(fd_count) -gt $start_fds || $(thread_count) -gt $start_threads ]]; do
    sleep 1
    settled_s=$((settled_s + 1))
  done
  service_alive && figures end
  report
}

main "$@"
