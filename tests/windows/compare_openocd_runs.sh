#!/usr/bin/env bash
# Drives one board through a real OpenOCD twice, once with the native
# pyrtessel-host and once with pyrtessel-host.exe under wine, and fails
# unless both print the same jsonl trace byte for byte and exit with the
# same code. Each run gets a fresh native `serve BOARD --unix SOCK` playing
# the board, and an OpenOCD started on the configuration the native
# `openocd-cfg` prints, listening on a free Tcl port.
#
# Usage: compare_openocd_runs.sh NATIVE_HOST NATIVE_LIB WINE_RUN WIN_HOST WIN_DLL
#                                BOARD WIN_BOARD WORK_DIR
# Exit 77 (a skip) when openocd is not installed. The logs, configurations
# and traces are kept in WORK_DIR when the runs differ or a step fails.
set -uo pipefail

if [ $# -ne 8 ]; then
  echo "usage: compare_openocd_runs.sh NATIVE_HOST NATIVE_LIB WINE_RUN WIN_HOST WIN_DLL" \
    "BOARD WIN_BOARD WORK_DIR" >&2
  exit 2
fi
native_host=$1 native_lib=$2 wine_run=$3 win_host=$4 win_dll=$5
board=$6 win_board=$7 work=$8

if ! command -v openocd >/dev/null 2>&1; then
  echo "SKIP: openocd is not installed (Debian package: openocd)"
  exit 77
fi

# Upper bounds, in seconds, so that nothing can hang.
readonly openocd_seconds=60 # OpenOCD's whole life, as the Linux tests give it
readonly run_seconds=120    # one run of the tool (wine's start included)
readonly ready_seconds=20   # serve or OpenOCD getting ready
readonly exit_seconds=10    # a process ending after it was told to

rm -rf "$work"
mkdir -p "$work" || exit 1
# Unix socket paths are short (108 bytes): the sockets live in /tmp.
sockets=$(mktemp -d "${TMPDIR:-/tmp}/pyrtessel-openocd.XXXXXX") || exit 1

serve_pid=""
openocd_pid=""

# Waits up to SECONDS for PID to exit, then kills it; never blocks longer.
stop_process() {
  local pid=$1 seconds=$2 tenths=0
  [ -n "$pid" ] || return 0
  while kill -0 "$pid" 2>/dev/null && [ $tenths -lt $((seconds * 10)) ]; do
    sleep 0.1
    tenths=$((tenths + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "process $pid did not exit within ${seconds}s: killed" >&2
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
}

cleanup() {
  # `timeout` passes the signal on to the program it runs.
  [ -n "$openocd_pid" ] && kill -TERM "$openocd_pid" 2>/dev/null && stop_process "$openocd_pid" 5
  [ -n "$serve_pid" ] && kill -TERM "$serve_pid" 2>/dev/null && stop_process "$serve_pid" 5
  rm -rf "$sockets"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# fail MESSAGE [FILE]: prints the message, then what FILE holds, if anything.
fail() {
  echo "FAIL: $1" >&2
  if [ $# -gt 1 ] && [ -s "$2" ]; then
    echo "--- ${2##*/}:" >&2
    cat "$2" >&2
  fi
  echo "the logs are in $work" >&2
  exit 1
}

# The local TCP ports in use, from /proc/net/tcp and tcp6, one a line.
ports_in_use() {
  local file
  for file in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$file" ] || continue
    while read -r _ local _; do
      case $local in
      *:*) echo $((16#${local##*:})) ;;
      esac
    done <"$file"
  done
}

# A port below the kernel's ephemeral range that nothing uses now. Another
# program may still take it before OpenOCD binds it: the caller retries.
free_port() {
  local used port
  used=" $(ports_in_use | tr '\n' ' ') "
  for _ in $(seq 1 100); do
    port=$((10000 + RANDOM % 22000))
    case $used in
    *" $port "*) ;;
    *)
      echo "$port"
      return 0
      ;;
    esac
  done
  return 1
}

# Waits until FILE contains TEXT while PID runs; false when PID ended first
# or READY_SECONDS passed.
wait_for_text() {
  local file=$1 text=$2 pid=$3 tenths=0
  while [ $tenths -lt $((ready_seconds * 10)) ]; do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || {
      grep -qF -- "$text" "$file" 2>/dev/null
      return
    }
    sleep 0.1
    tenths=$((tenths + 1))
  done
  return 1
}

# Asks OpenOCD on PORT to shut down over its Tcl server (bash's /dev/tcp),
# and waits a moment for the answer (0x1a) that comes before it quits.
send_shutdown() {
  # shellcheck disable=SC2016
  timeout 5 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$0" && printf "shutdown\032" >&3 &&
    read -r -n 1 -u 3 _' "$1" 2>/dev/null
}

# One run: NAME, then the tool's command line up to the OpenOCD address,
# which is appended. Leaves NAME.jsonl, NAME.err and NAME.rc in $work.
run_through_openocd() {
  local name=$1
  shift
  local socket="$sockets/$name.sock" port="" attempt rc
  local serve_log="$work/$name.serve.log" cfg="$work/$name.cfg" openocd_log="$work/$name.openocd.log"
  for attempt in 1 2 3 4 5; do
    rm -f "$socket"
    timeout -k 5 $((openocd_seconds + run_seconds)) \
      "$native_host" serve "$board" --unix "$socket" >"$serve_log" 2>&1 &
    serve_pid=$!
    wait_for_text "$serve_log" "serving board" "$serve_pid" ||
      fail "$name: serve did not start serving" "$serve_log"

    port=$(free_port) || fail "$name: no free TCP port found"
    timeout 30 "$native_host" openocd-cfg "$board" --unix "$socket" --tcl-port "$port" \
      >"$cfg" 2>"$work/$name.cfg.err" ||
      fail "$name: openocd-cfg failed" "$work/$name.cfg.err"

    timeout -k 5 $openocd_seconds openocd -f "$cfg" >"$openocd_log" 2>&1 &
    openocd_pid=$!
    wait_for_text "$openocd_log" "Listening on port $port for tcl" "$openocd_pid" && break

    # Another program took the port first: again, with a fresh serve and port.
    if grep -qE "couldn't bind tcl|Address already in use" "$openocd_log"; then
      echo "$name: port $port was taken (attempt $attempt); trying another"
      kill -TERM "$openocd_pid" 2>/dev/null
      stop_process "$openocd_pid" "$exit_seconds"
      openocd_pid=""
      kill -TERM "$serve_pid" 2>/dev/null
      stop_process "$serve_pid" "$exit_seconds"
      serve_pid=""
      port=""
      continue
    fi
    fail "$name: OpenOCD did not listen on port $port for tcl within ${ready_seconds}s" \
      "$openocd_log"
  done
  [ -n "$port" ] || fail "$name: every port tried was taken"

  timeout -k 5 $run_seconds "$@" --openocd "127.0.0.1:$port" \
    >"$work/$name.jsonl" 2>"$work/$name.err"
  rc=$?
  echo "$rc" >"$work/$name.rc"
  [ $rc -eq 124 ] || [ $rc -eq 137 ] &&
    fail "$name: the run did not end within ${run_seconds}s" "$work/$name.err"

  send_shutdown "$port" || echo "$name: OpenOCD did not answer shutdown; it is killed"
  stop_process "$openocd_pid" "$exit_seconds"
  openocd_pid=""
  # serve ends when OpenOCD quits; a signal otherwise.
  stop_process "$serve_pid" 2
  serve_pid=""
  echo "$name: exit $rc, $(wc -l <"$work/$name.jsonl") lines (OpenOCD on port $port)"
}

run_through_openocd native "$native_host" run "$board" --format jsonl --shadow --lib "$native_lib"
run_through_openocd windows "$wine_run" "$win_host" run "$win_board" --format jsonl --shadow \
  --lib "$win_dll"

native_rc=$(cat "$work/native.rc")
windows_rc=$(cat "$work/windows.rc")
[ -s "$work/native.jsonl" ] ||
  fail "the native run printed nothing (exit $native_rc)" "$work/native.err"
grep -q '"type":"summary"' "$work/native.jsonl" ||
  fail "the native trace has no summary (exit $native_rc)" "$work/native.err"
[ "$native_rc" = "$windows_rc" ] ||
  fail "exit codes differ: native $native_rc, Windows $windows_rc" "$work/windows.err"
if ! cmp -s "$work/native.jsonl" "$work/windows.jsonl"; then
  diff -u "$work/native.jsonl" "$work/windows.jsonl" | head -n 200
  fail "the traces differ: see native.jsonl and windows.jsonl" "$work/windows.err"
fi
echo "same trace through OpenOCD, $(wc -l <"$work/native.jsonl") lines, exit $native_rc"
rm -rf "$work"
