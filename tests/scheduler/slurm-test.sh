#!/usr/bin/env bash
# corvane-render as the tasks of a Slurm job array, on a one-node cluster that this script brings
# up itself from Debian's packages (munged, slurmctld and slurmd on this machine, with a key, a
# socket and a slurm.conf of its own in a scratch folder, talking over the loopback only) and
# stops again by their pid files, however it ends. The job script is the README's, word for word
# but for a smaller --size, so that the clips convert quickly.
#
#   1. An array of three tasks converts a folder of six short clips: every task completes, every
#      output is there once and whole (ffprobe counts its frames), and each task's report names
#      exactly its share of the inputs.
#   2. The same with one task killed by SIGKILL while it converts its second clip, then requeued:
#      it finishes where it stopped, the same checks hold, and the outputs finished before the
#      kill keep their bytes and times.
#
# Usage: slurm-test.sh PATH/TO/corvane-render PATH/TO/README.md
# Needs root (the daemons run as root) and the packages slurm-wlm and munge. Any failure, the
# daemons not coming up among them, ends it with status 1 and says why.
set -euo pipefail

tool=$(readlink -f "$1")
readme=$(readlink -f "$2")
tasks=3
clips=6

fail() {
    echo "slurm-test: FAILED: $*" >&2
    exit 1
}
step() { echo "slurm-test: [$SECONDS s] $*"; }

[ "$(id -u)" -eq 0 ] || fail "the Slurm daemons run as root here: run the tests as root"
for program in munged munge unmunge slurmctld slurmd sbatch squeue sinfo scontrol scancel pgrep ffmpeg ffprobe sha256sum; do
    command -v "$program" >/dev/null || fail "$program is not installed (scripts/setup.sh installs slurm-wlm and munge)"
done
[ -x "$tool" ] || fail "no corvane-render at $1"

scratch=$(mktemp -d /tmp/slurm-test-XXXXXX)
chmod 755 "$scratch"
export SLURM_CONF="$scratch/slurm.conf"
jobs=()

# Stops the process of a pid file: SIGTERM, then SIGKILL if it is still there after ten seconds.
stop_by_pid_file() {
    local file=$1 pid
    [ -s "$file" ] || return 0
    pid=$(cat "$file")
    kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
    local status=$?
    set +e
    if [ "$status" -ne 0 ]; then
        for log in "$scratch"/log/*.log "$scratch"/run*/slurm-*.out; do
            [ -f "$log" ] && { echo "--- ${log#"$scratch"/}"; tail -n 20 "$log"; }
        done >&2
    fi
    # The jobs first (their processes belong to slurmd), then the daemons, by their pid files.
    if [ ${#jobs[@]} -gt 0 ] && [ -s "$scratch/slurmctld.pid" ]; then
        scancel "${jobs[@]}" 2>/dev/null
        for _ in $(seq 100); do
            [ -z "$(squeue -h -j "$(IFS=,; echo "${jobs[*]}")" 2>/dev/null)" ] && break
            sleep 0.1
        done
    fi
    stop_by_pid_file "$scratch/slurmd.pid"
    stop_by_pid_file "$scratch/slurmctld.pid"
    stop_by_pid_file "$scratch/munge/munged.pid"
    [ -n "${KEEP_SCRATCH:-}" ] || rm -rf "$scratch"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits until the command succeeds, at most `seconds`: a bound against a cluster or a task that
# never gets there, not a measure of speed.
wait_until() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || fail "$what (waited $seconds s)"
        sleep 0.1
    done
}

# A port on the loopback that nothing listens on, from `first` on.
free_port() {
    local port
    for port in $(seq "$1" $(($1 + 200))); do
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
    fail "no free port from $1"
}

# --- The cluster ---------------------------------------------------------------------------------

step "starting munged, slurmctld and slurmd in $scratch"
mkdir -p "$scratch/munge" "$scratch/state" "$scratch/spool" "$scratch/log" "$scratch/bin"
chmod 711 "$scratch/munge"
head -c 128 /dev/urandom >"$scratch/munge/munge.key"
chmod 400 "$scratch/munge/munge.key"
munge_socket="$scratch/munge/munge.socket"
/usr/sbin/munged --force --socket="$munge_socket" --key-file="$scratch/munge/munge.key" \
    --pid-file="$scratch/munge/munged.pid" --log-file="$scratch/munge/munged.log" \
    --seed-file="$scratch/munge/munged.seed" || fail "munged did not start (see $scratch/munge/munged.log)"
wait_until 10 "munged does not answer" test -S "$munge_socket"
munge -S "$munge_socket" -n | unmunge -S "$munge_socket" >/dev/null || fail "munge credentials do not decode"

node=$(hostname -s)
controller_port=$(free_port 16817)
node_port=$(free_port $((controller_port + 1)))
memory=$(($(awk '/MemTotal/ {print $2}' /proc/meminfo) / 1024 - 512))
cat >"$SLURM_CONF" <<EOF
ClusterName=corvane-test
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$controller_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$munge_socket
CredType=cred/munge
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/log/slurmctld.log
SlurmdLogFile=$scratch/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
NodeName=$node NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=$memory State=UNKNOWN
PartitionName=main Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
slurmctld -f "$SLURM_CONF" || fail "slurmctld did not start"
wait_until 30 "slurmctld wrote no pid file" test -s "$scratch/slurmctld.pid"
slurmd -f "$SLURM_CONF" || fail "slurmd did not start"
wait_until 30 "slurmd wrote no pid file" test -s "$scratch/slurmd.pid"
node_idle() { [ "$(sinfo -h -n "$node" -o %t 2>/dev/null)" = idle ]; }
wait_until 60 "the node never became idle: $(sinfo 2>&1 | tail -n 1)" node_idle
step "node $node idle (ports $controller_port, $node_port)"

# corvane-render on the jobs' PATH (sbatch passes the environment on).
ln -s "$tool" "$scratch/bin/corvane-render"
export PATH="$scratch/bin:$PATH"

# The README's Slurm job script: the fenced block that holds #SBATCH lines.
awk '/^```bash$/ {inside = 1; text = ""; next}
     /^```$/ {if (inside && text ~ /#SBATCH/) {printf "%s", text; found = 1; exit} inside = 0; next}
     inside {text = text $0 "\n"}
     END {exit !found}' "$readme" >"$scratch/convert.sh" || fail "no Slurm job script in $readme"
grep -q -- '--shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT"' "$scratch/convert.sh" ||
    fail "the README's job script does not take its share with --shard"
grep -q -- '--size [0-9]*x[0-9]*' "$scratch/convert.sh" || fail "the README's job script gives no --size"
sed -i -E 's/--size [0-9]+x[0-9]+/--size 128x72/' "$scratch/convert.sh"

# --- Helpers for the runs ------------------------------------------------------------------------

# A folder of clips c0.mp4 ... c5.mp4 (64x64, 30 frames a second); the clip named `long` lasts
# a minute, the others one second.
make_run() {
    local run=$1 long=${2:-} i frames
    mkdir -p "$run/clips"
    for i in $(seq 0 $((clips - 1))); do
        frames=30
        [ "c$i" = "$long" ] && frames=1800
        ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=64x64:rate=30" -frames:v "$frames" -pix_fmt yuv420p \
            -c:v libx264 -preset ultrafast "$run/clips/c$i.mp4" || fail "ffmpeg could not make a clip"
    done
    cp "$scratch/convert.sh" "$run/convert.sh"
}

# Submits the run's job script as an array of `tasks` tasks; sets `job`.
submit() {
    local run=$1
    job=$(cd "$run" && sbatch --parsable --array=0-$((tasks - 1)) --output="$run/slurm-%a.out" convert.sh) ||
        fail "sbatch refused the job"
    jobs+=("$job")
}

job_done() { [ -z "$(squeue -h -j "$1" 2>/dev/null)" ]; }

# "TASK STATE EXIT" for every task of the array, in task order.
task_states() {
    scontrol -o show job "$1" | sed -E 's/.*ArrayTaskId=([0-9]+).* JobState=([A-Z_]+).* ExitCode=([0-9:]+).*/\1 \2 \3/' |
        sort -n
}

# Every task completed with status 0.
expect_completed() {
    local job=$1 expected="" i
    for i in $(seq 0 $((tasks - 1))); do expected+="$i COMPLETED 0:0"$'\n'; done
    [ "$(task_states "$job")"$'\n' = "$expected" ] || fail "job $job: tasks did not all complete:
$(task_states "$job")"
}

# Every clip's output once and whole, nothing else in the output folder (no temporary file of a
# killed run either), and each task's report naming exactly its share, in order.
expect_outputs_and_reports() {
    local run=$1 i frames task expected
    expected=$(for i in $(seq 0 $((clips - 1))); do echo "c$i.mp4"; done)
    [ "$(ls -A "$run/converted" | sort)" = "$expected" ] || fail "$run/converted holds:
$(ls -A "$run/converted")"
    for i in $(seq 0 $((clips - 1))); do
        frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 \
            "file:$run/clips/c$i.mp4")
        [ "$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 \
            "file:$run/converted/c$i.mp4")" = "$frames" ] || fail "converted/c$i.mp4 does not have the $frames frames of its clip"
    done
    for task in $(seq 0 $((tasks - 1))); do
        expected=$(for i in $(seq "$task" "$tasks" $((clips - 1))); do echo "clips/c$i.mp4"; done)
        [ "$(grep '"status":"converted"' "$run/reports/task-$task.jsonl" | sed -E 's/.*"input":"([^"]*)".*/\1/')" = "$expected" ] ||
            fail "task $task's report does not name its share as converted:
$(cat "$run/reports/task-$task.jsonl")"
    done
}

# The corvane-render process working in `folder` with the argument `share` (such as 1/3).
tool_pid() {
    local folder=$1 share=$2 pid
    for pid in $(pgrep -x corvane-render); do
        [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$folder" ] || continue
        grep -qxz -- "$share" "/proc/$pid/cmdline" 2>/dev/null && echo "$pid"
    done
    return 0
}

# Bytes (SHA-256) and modification time of every finished output in the folder.
output_states() {
    local file
    for file in "$1"/converted/*.mp4; do
        [ -f "$file" ] && echo "$(sha256sum <"$file" | cut -d' ' -f1) $(stat -c %y "$file") ${file##*/}"
    done
    return 0
}

# --- 1. A job array over a folder ----------------------------------------------------------------

run="$scratch/run1"
make_run "$run"
submit "$run"
step "job $job: $tasks tasks over $clips clips"
wait_until 600 "job $job did not finish" job_done "$job"
expect_completed "$job"
expect_outputs_and_reports "$run"
step "job $job: every clip converted once and whole, each task's report names its share"

# --- 2. A task killed half way and requeued ------------------------------------------------------

run="$scratch/run2"
make_run "$run" c4  # task 1 converts c1, then the long c4
submit "$run"
step "job $job: task 1 is killed while it converts its second clip"
task_tool_found() {
    pid=$(tool_pid "$run" 1/3)
    [ -n "$pid" ]
}
wait_until 300 "task 1's corvane-render never started" task_tool_found
[ "$(wc -w <<<"$pid")" -eq 1 ] || fail "more than one corvane-render process of task 1: $pid"
killable() {
    [ -s "$run/reports/task-1.jsonl" ] && compgen -G "$run/converted/.c4.mp4.tmp-*" >/dev/null
}
wait_until 300 "task 1 never got to its second clip" killable
# Held still first, so that what it has finished and what it has not can be looked at calmly.
kill -STOP "$pid" || fail "task 1's corvane-render ended before it could be stopped"
[ ! -e "$run/converted/c4.mp4" ] || fail "the test came too late: c4.mp4 was finished before the kill"
compgen -G "$run/converted/.c4.mp4.tmp-*" >/dev/null || fail "c4.mp4 has no temporary file while it is converted"
before=$(output_states "$run")
grep -q ' c1\.mp4$' <<<"$before" || fail "task 1's first output is not there"
kill -KILL "$pid"
wait_until 600 "job $job did not finish" job_done "$job"
[ "$(task_states "$job" | sed -n 2p)" = "1 FAILED 137:0" ] || fail "the killed task did not fail:
$(task_states "$job")"

scontrol requeue "${job}_1" || fail "scontrol requeue ${job}_1 failed"
# A requeued job waits two minutes before it may start again; this one may start now.
scontrol update jobid="${job}_1" StartTime=now || fail "the requeued task cannot be started now"
step "job $job: task 1 requeued"
wait_until 600 "the requeued task did not finish" job_done "$job"
expect_completed "$job"
expect_outputs_and_reports "$run"
after=$(output_states "$run")
while read -r line; do
    grep -qxF -- "$line" <<<"$after" || fail "an output finished before the kill changed: $line"
done <<<"$before"
[ "$(sed -E 's/.*"input":"([^"]*)","output":"[^"]*","status":"([a-z]*)".*/\1 \2/' "$run/reports/task-1.jsonl")" = \
  "clips/c1.mp4 converted
clips/c1.mp4 skipped
clips/c4.mp4 converted" ] || fail "task 1's report does not tell of the kill and the rerun:
$(cat "$run/reports/task-1.jsonl")"
step "job $job: the requeued task finished where it stopped; $(wc -l <<<"$before") outputs finished before the kill are untouched"
step "both runs passed"
