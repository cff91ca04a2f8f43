#!/usr/bin/env bash
# The demo: flashtally against the statistics simulator, both DIDs read out every few seconds.
# Installs what is missing, builds the dev preset, runs everything on loopback with its files in build/dev.
# Ctrl-C stops the readout, then the daemon (its orderly shutdown is shown), then the simulator.
# Whatever ends the script (Ctrl-C, SIGTERM, SIGHUP, an error, a closed pipe as in `demo.sh | tee log` or
# `demo.sh | head`), it stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."
# A closed standard output makes a write fail (and set -e end the script through its stop sequence) instead of
# killing the script before that sequence; the programs it starts get the default back.
trap '' PIPE

readout_interval=${FLASHTALLY_DEMO_INTERVAL:-5}
# FLASHTALLY_DEMO_BUILD_DIR runs the demo on a build folder made before, without installing or building.
build=${FLASHTALLY_DEMO_BUILD_DIR:-build/dev}

if [ -z "${FLASHTALLY_DEMO_BUILD_DIR:-}" ]; then
    scripts/install-deps.sh
    cmake --preset dev >/dev/null
    # JOBS: how many compile jobs at once; all cores by default.
    cmake --build --preset dev -j "${JOBS:-$(nproc)}" --target flashtally flashtally-pm-sim flashtally-diag \
        flashtally-budget
fi
# The daemon reads its files from the folders it was built for.
etc=$(sed -n 's/^FLASHTALLY_CONFIG_DIR:PATH=//p' "$build/CMakeCache.txt")
state=$(sed -n 's/^FLASHTALLY_STATE_DIR:PATH=//p' "$build/CMakeCache.txt")
run=$build/demo
case "$etc" in
    "$(cd "$build" && pwd)"/*) ;;
    *) echo "This build reads its configuration from $etc; the demo only writes into a build tree." >&2; exit 1 ;;
esac

daemon_bin=$build/app/flashtally
pm_sim_bin=$build/tools/flashtally_pm_sim/flashtally-pm-sim
diag_bin=$build/tools/flashtally_diag/flashtally-diag
budget_bin=$build/tools/flashtally_budget/flashtally-budget

mkdir -p "$etc" "$state" "$run"
# Log period of one minute, the diagnostic services offered, the sample applications mapped to SCIDs.
cat > "$etc/flashtally.json" <<'JSON'
{
    "log_period": 1,
    "pm_instance_id": "1",
    "own_instance_id": "1"
}
JSON
cp deploy/scid_mapping.json "$etc/scid_mapping.json"
# FLASHTALLY_DEMO_SD_PORT moves service discovery off the standard port 30490 (the tools read the same file).
sed "s/\"port\": 30490/\"port\": ${FLASHTALLY_DEMO_SD_PORT:-30490}/" deploy/flashtally_com.json > "$etc/flashtally_com.json"
# A copy, so the simulator can be shown a change: edit build/dev/demo/pm_sim_apps.json while the demo runs.
cp deploy/pm_sim_apps.json "$run/pm_sim_apps.json"

# The demo's own dlt-daemon: its configuration, FIFO and control socket in the demo folder, listening on
# loopback only, no UDP multicast. the logging of every process started here finds it through DLT_PIPE_DIR.
mkdir -p "$run/dlt"
dlt_dir=$(cd "$run/dlt" && pwd)
dlt_port=${FLASHTALLY_DEMO_DLT_PORT:-3495}
# Debian's dlt-daemon takes IPv6 addresses only; without IPv6 it listens on every address.
dlt_host=localhost
if [ -e /proc/net/if_inet6 ]; then dlt_host=::1; fi
{
    echo "SendContextRegistration = 1"
    echo "ECUId = DEMO"
    echo "LoggingMode = 0"
    echo "LoggingLevel = 6"
    echo "UDPConnectionSetup = 0"
    echo "ControlSocketPath = $dlt_dir/dlt-ctrl.sock"
    echo "PersistanceStoragePath = $dlt_dir"
    if [ "$dlt_host" = ::1 ]; then echo "BindAddress = ::1"; fi
} > "$dlt_dir/dlt.conf"
export DLT_PIPE_DIR=$dlt_dir

started_dlt=""
pm_sim_pid=""
daemon_pid=""
pause_pid=""

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
# For the stop sequence: on the terminal's standard error when standard output is closed.
tell() { printf '%s\n' "$*" 2>/dev/null || printf '%s\n' "$*" >&2 2>/dev/null || true; }

# Waits up to the given seconds for the process to end; kills it after that.
end_process() {
    local pid=$1 name=$2 limit=$3
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq $((limit * 10))); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        tell "$name did not stop within ${limit}s; killing it"
        kill -KILL "$pid" 2>/dev/null || true
    fi
    local status=0
    wait "$pid" 2>/dev/null || status=$?
    tell "$name exited with status $status"
}

# Runs once, on every way out: the exit trap, also after a signal or an error.
shutdown_in_order() {
    set +e
    trap - EXIT
    trap '' INT TERM HUP
    [ -z "$pause_pid" ] || kill "$pause_pid" 2>/dev/null
    tell ""
    tell "== Stopping: the daemon first (final statistics, services withdrawn), then the simulator"
    end_process "$daemon_pid" flashtally 70
    end_process "$pm_sim_pid" flashtally-pm-sim 10
    end_process "$started_dlt" dlt-daemon 5
    tell "Logs: $run/flashtally.log, $run/pm-sim.log, $run/dlt-daemon.log; budget storage: $state"
}
trap shutdown_in_order EXIT
# The exit runs the stop sequence; a foreground readout in progress has had the signal too.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The programs get the signals' default actions back, SIGPIPE included. Started in the background, through exec
# each program keeps the pid that $! names.
start() { exec setsid env --default-signal=PIPE "$@"; }

# Every process gets a session of its own, so Ctrl-C reaches only this script, which stops them in order.
say "Starting the demo's dlt-daemon (its view: dlt-receive -p $dlt_port -a $dlt_host, Debian package dlt-tools)"
rm -f "$dlt_dir/dlt"
start dlt-daemon -c "$dlt_dir/dlt.conf" -t "$dlt_dir" -p "$dlt_port" > "$run/dlt-daemon.log" 2>&1 &
started_dlt=$!
# It is ready once its FIFO is there.
for _ in $(seq 50); do
    [ -p "$dlt_dir/dlt" ] || ! kill -0 "$started_dlt" 2>/dev/null || break
    sleep 0.1
done
if ! kill -0 "$started_dlt" 2>/dev/null; then
    echo "The demo's dlt-daemon did not start (port $dlt_port taken? FLASHTALLY_DEMO_DLT_PORT chooses another);" \
        "remote logging is off, the console shows everything. Its log:" >&2
    tail -n 5 "$run/dlt-daemon.log" >&2
    wait "$started_dlt" 2>/dev/null || true
    started_dlt=""
fi

say "Starting flashtally-pm-sim with the sample applications; their writes grow with every request"
start "$pm_sim_bin" --instance 1 --apps "$run/pm_sim_apps.json" --writes-per-call 2500 \
    > "$run/pm-sim.log" 2>&1 &
pm_sim_pid=$!

say "Starting flashtally (configuration in $etc, budget storage in $state)"
# The full log goes to the file; the terminal shows it without the per-readout debug lines. The file keeps
# every line also once the terminal's side is gone, so the daemon's output never stops on a closed pipe.
: > "$run/flashtally.log"
start "$daemon_bin" > >(trap '' INT HUP; tee --output-error=warn-nopipe -a "$run/flashtally.log" |
    grep --line-buffered -v -E ' DATA debug | Received kvs stats for |"Method_call_' 2>/dev/null |
    sed -u 's/^/  flashtally | /' 2>/dev/null) 2>&1 &
daemon_pid=$!
sleep 2

show_readout() {
    say "$(date +%T) DID 0x17F0: per-application budget and writes"
    "$diag_bin" --instance 1 read 17f0 || echo "(no answer yet)"
    say "$(date +%T) DID 0x17F2: is any soft budget exceeded?"
    "$diag_bin" --instance 1 read 17f2 || echo "(no answer yet)"
}

echo "(Ctrl-C stops the demo; the periodic statistics appear on the DATA context once a minute)"
readouts=0
while :; do
    if ! kill -0 "$daemon_pid" 2>/dev/null; then
        echo "flashtally has ended; last lines of its log:" >&2
        tail -n 20 "$run/flashtally.log" >&2
        exit 1
    fi
    show_readout
    readouts=$((readouts + 1))
    if [ "$readouts" -eq 1 ]; then
        # The first statistics request booked every application's year of use.
        say "Budget storage (flashtally-budget list)"
        "$budget_bin" --state-dir "$state" list || true
    fi
    # In the background, so that a signal is taken at once.
    sleep "$readout_interval" &
    pause_pid=$!
    wait "$pause_pid"
    pause_pid=""
done
