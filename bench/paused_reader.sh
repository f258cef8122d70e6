#!/bin/bash
# Installers against a reader of vask's output that pauses: while
# `vask COMMAND | (sleep PAUSE; cat >/dev/null)` waits, four installers each
# record a payload through vask-host every two seconds. Prints, for each
# store size, how many of the installer transactions that began during the
# pause failed. A store that a paused reader holds fails most of them (each
# failed one waits out the busy budgets first); one it does not hold, none.
#
#   bench/paused_reader.sh [BUILD_DIR] [SIZES...]
#
# BUILD_DIR (default build-bench) must hold bench/store_generator,
# tools/vask and tools/vask-host. Super-user only: only it may create the
# store's folders. PAUSE (default 10), COMMAND (default "payloads") and VASK
# (the program to read with, default BUILD_DIR's) come from the environment.
set -u

build=${1:-build-bench}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)
pause=${PAUSE:-10}
read -r -a command <<<"${COMMAND:-payloads}"
installers=4
vask=${VASK:-$build/tools/vask}

for program in bench/store_generator tools/vask tools/vask-host; do
  if [ ! -x "$build/$program" ]; then
    echo "paused_reader: $build/$program is not built" >&2
    exit 2
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "paused_reader: run as root: only the super-user may create the store" >&2
  exit 2
fi

now() { date +%s.%N; }

# One installer: a record every two seconds until the stop file appears;
# each line of its log is "START END STATUS".
installer() {
  local who=$1 log=$2 stop=$3 k=0 start status
  while [ ! -e "$stop" ]; do
    start=$(now)
    "$build/tools/vask-host" record Family Product "paused-$who-$k" 1.0 sig >/dev/null 2>&1
    status=$?
    echo "$start $(now) $status" >>"$log"
    k=$((k + 1))
    sleep 2
  done
}

for size in "${sizes[@]}"; do
  scratch=$(mktemp -d /tmp/vask-paused-reader-XXXXXX)
  export VASK_SUPPORT_DIR=$scratch/support
  mkdir -p "$VASK_SUPPORT_DIR"
  "$build/bench/store_generator" "$size" >/dev/null || exit 1

  pids=()
  for who in $(seq 1 "$installers"); do
    installer "$who" "$scratch/installer-$who.log" "$scratch/stop" &
    pids+=($!)
  done
  sleep 1
  began=$(now)
  "$vask" "${command[@]}" | (sleep "$pause"; cat >/dev/null)
  ended=$(now)
  sleep 3
  touch "$scratch/stop"
  wait "${pids[@]}"

  # Transactions that began while the reader was there.
  cat "$scratch"/installer-*.log |
    awk -v began="$began" -v ended="$ended" -v size="$size" -v pause="$pause" '
      $1 >= began && $1 <= ended { total++; if ($3 != 0) { failed++; waited += $2 - $1 } }
      END {
        printf "%d payloads, reader paused %s s: %d of %d installer transactions failed", \
          size, pause, failed, total
        if (failed > 0) printf " (each waited %.2f s on average)", waited / failed
        printf "\n"
      }'
  rm -rf "$scratch"
done
