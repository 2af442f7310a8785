#!/usr/bin/env bash
# The main job, with no hardware: builds the module and the two tools (preset demo, nothing
# else) when something is missing or out of date, starts the simulated camera on a
# pseudo-terminal, drives it with the command-line host (moves, a speed change, two presets
# stored and recalled, a two-stop tour), then shows what the camera saw and where it ended up.
#
# Everything runs in a temporary directory (the module keeps its speed file under ./ini there),
# and the simulator is ended on any exit.
#
# `demo.sh gate` instead puts two simulated cameras on two pseudo-terminals behind the gateway,
# prints the address of its control page, and runs until Ctrl-C; the gateway then stops whatever
# moves and the cameras show what they saw.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [[ ${1:-} == gate ]]; then
  bash scripts/setup.sh gate
  work=$(mktemp -d /tmp/ptz-gate-XXXXXX)
  pids=()
  cleanup() {
    # The gateway first, so that its stops still find the cameras listening.
    for pid in "${pids[@]}"; do
      if kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
      fi
    done
    for log in "$work"/camera-*.log; do
      [[ -f $log ]] && { echo "== $(basename "$log" .log) saw:"; tail -n +2 "$log"; }
    done
    rm -rf "$work"
  }
  trap cleanup EXIT
  trap 'exit 0' INT TERM
  echo "== building the module, ptzgate and ptzsim (preset demo)"
  if [[ ! -f build/demo/CMakeCache.txt ]]; then
    cmake --preset demo >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
  fi
  cmake --build --preset demo --target ptzgate ptzsim >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; exit 1; }
  bin=$root/build/demo/bin
  ptys=()
  for n in 1 2; do
    # In a session of their own: Ctrl-C reaches the terminal's whole process group, and the
    # cameras must still be listening when the gateway sends its stops.
    setsid "$bin/ptzsim" --pty >"$work/camera-$n.log" 2>&1 &
    pids=("$!" "${pids[@]}")
    for _ in $(seq 100); do
      [[ -s $work/camera-$n.log ]] && break
      sleep 0.05
    done
    ptys+=("$(head -n 1 "$work/camera-$n.log")")
    [[ -e ${ptys[-1]} ]] || { echo "demo: the simulator did not start" >&2; exit 1; }
  done
  cat >"$work/gate.json" <<CONFIG
{ "listen": "127.0.0.1:${PTZGATE_PORT:-0}", "hold_ms": 500,
  "lines": [ { "device": "${ptys[0]}", "cameras": [ { "id": 1, "address": 1, "name": "north-gate" } ] },
             { "device": "${ptys[1]}", "cameras": [ { "id": 2, "address": 1, "name": "yard" } ] } ] }
CONFIG
  "$bin/ptzgate" --config "$work/gate.json" --state-dir "$work" >"$work/gate.log" 2>&1 &
  pids=("$!" "${pids[@]}")
  for _ in $(seq 200); do
    grep -q '^listening on ' "$work/gate.log" && break
    kill -0 "${pids[0]}" 2>/dev/null || { cat "$work/gate.log" >&2; exit 1; }
    sleep 0.05
  done
  url=$(sed -n 's/^listening on //p' "$work/gate.log")
  echo "cameras: 1 (north-gate) on ${ptys[0]}, 2 (yard) on ${ptys[1]}"
  echo "open $url in a browser, or: curl -X POST -d '{\"command\": \"left\"}' ${url}api/v1/cameras/1/commands"
  echo "Ctrl-C ends the demo"
  wait "${pids[0]}" || true
  exit 0
fi

bash scripts/setup.sh demo

work=$(mktemp -d /tmp/ptz-demo-XXXXXX)
sim_pid=""
cleanup() {
  if [[ -n $sim_pid ]] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== building the module, ptzhost and ptzsim (preset demo)"
if [[ ! -f build/demo/CMakeCache.txt ]]; then
  cmake --preset demo >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
fi
cmake --build --preset demo --target ptzhost ptzsim >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }
bin=$root/build/demo/bin

echo "== starting the simulated camera (address 1) on a pseudo-terminal"
mkdir "$work/ini"
"$bin/ptzsim" --pty --address 1 >"$work/camera.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [[ -s $work/camera.log ]] && break
  sleep 0.05
done
pty=$(head -n 1 "$work/camera.log")
if [[ ! -e $pty ]]; then
  echo "demo: the simulator did not start:" >&2
  cat "$work/camera.log" >&2
  exit 1
fi
echo "camera listening on $pty"

echo "== ptzhost --device $pty, commands from a script on standard input"
cat >"$work/script.txt" <<'SCRIPT'
# Look around at the stored speed (78 on the host's scale, 49 on the wire).
left
wait 1
stop
up
wait 0.5
stop
zoom-tele
wait 0.5
stop
set-preset 1
# Faster, the other way; store a second view.
speed 100 100
right
wait 1.5
down-right
wait 0.5
stop
set-preset 2
# Back to the first view.
goto 1
wait 1.5
# A two-stop tour. The camera is taken to be at the first stop (preset 1, where the goto
# above sent it), so the first go-to is to the second stop, after the first's 1 s; then 2 s at
# preset 2, back to preset 1, and round again.
tour 1:50:50:1 2:50:50:2
wait 5
tour-stop
quit
SCRIPT
sed 's/^/  | /' "$work/script.txt"
# The time limit is only a guard: the script ends with quit in about 11 s.
(cd "$work" && timeout --signal=TERM 60 "$bin/ptzhost" --device "$pty" --camera 1 --address 1 \
  <"$work/script.txt")

# The host has stopped the tour and released the driver; nothing was moving because of it, so it
# sent no stop and the camera is left at the preset the tour reached. The simulator takes what
# is left on the line when it is told to end, then prints its summary.
kill -TERM "$sim_pid"
wait "$sim_pid" || true
sim_pid=""

echo "== what the camera saw (time of day, seconds since it started, frame and meaning;"
echo "   below each, the camera's position and motion after it)"
tail -n +2 "$work/camera.log"

# A dry run reads the stored speed as the next run would, and changes nothing.
echo "== the speed the module stored for camera 1, as the next run reads it"
(cd "$work" && "$bin/ptzhost" --dry-run --camera 1 quit) |
  sed -n 's/^camera: id \([0-9]*\), .*, speed /camera \1: /p'
echo "   (in ini/PTZ.ini as $(grep '^1=' "$work/ini/PTZ.ini"): the pan speed in the low byte)"
echo "demo: done"
