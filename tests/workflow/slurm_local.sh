# A single-node SLURM cluster of its own, under a temporary directory, for the
# engine tests: munged, slurmctld and slurmd on free ports, stopped by their
# PIDs. Source this file, then:
#
#   slurm_start DIR CPUS    brings the cluster up; exports SLURM_CONF for sbatch & co.
#   slurm_stop              stops the three daemons
#
# slurm_start returns 77 (after a line on stderr saying why) when SLURM cannot
# run on this machine; the test then skips.

slurm_pids=()

slurm_skip() {
  echo "SKIP: $*" >&2
  return 77
}

# A TCP port nothing listens on now.
slurm_free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

slurm_wait_for() {  # seconds, command...
  local limit=$1
  shift
  local i
  for ((i = 0; i < limit * 5; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}

slurm_start() {
  local dir=$1 cpus=$2 host
  for command in munged slurmctld slurmd sbatch squeue scontrol; do
    command -v "$command" >/dev/null 2>&1 || { slurm_skip "$command is not installed (Debian: slurm-wlm, munge)"; return; }
  done
  [ "$(id -u)" = 0 ] || { slurm_skip "starting slurmd and munged needs root"; return; }
  id munge >/dev/null 2>&1 || { slurm_skip "there is no munge user"; return; }
  host=$(hostname -s)
  # munged insists on the owner and mode of its key and of its socket's directory.
  mkdir -p "$dir/munge" "$dir/munge-key" "$dir/state" "$dir/spool"
  chown munge:munge "$dir/munge" "$dir/munge-key"
  chmod 0755 "$dir/munge"
  chmod 0700 "$dir/munge-key"
  head -c 1024 /dev/urandom > "$dir/munge-key/munge.key"  # the key of this cluster alone
  chown munge:munge "$dir/munge-key/munge.key"
  chmod 0600 "$dir/munge-key/munge.key"
  local socket=$dir/munge/munge.socket
  runuser -u munge -- munged --socket="$socket" --key-file="$dir/munge-key/munge.key" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" \
    --seed-file="$dir/munge/munged.seed" --num-threads=2 ||
    { slurm_skip "munged did not start: $(tail -n 3 "$dir/munge/munged.log" 2>/dev/null)"; return; }
  slurm_wait_for 10 test -s "$dir/munge/munged.pid" || { slurm_skip "munged wrote no PID file"; return; }
  slurm_pids+=("$(cat "$dir/munge/munged.pid")")

  cat > "$dir/slurm.conf" <<CONF
ClusterName=arbotest$$
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(slurm_free_port)
SlurmdPort=$(slurm_free_port)
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0,bf_interval=1
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
MinJobAge=300
# Small, so that an area of the tests (26 chunks) needs more than one array.
MaxArraySize=20
NodeName=arbo-node NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=arbo Nodes=arbo-node Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$dir/slurm.conf
  slurmctld -D -f "$SLURM_CONF" > "$dir/slurmctld.out" 2>&1 &
  slurm_pids+=("$!")
  slurmd -D -N arbo-node -f "$SLURM_CONF" > "$dir/slurmd.out" 2>&1 &
  slurm_pids+=("$!")
  if ! slurm_wait_for 30 slurm_node_idle; then
    slurm_skip "the node did not come up: $(tail -n 3 "$dir/slurmctld.log" "$dir/slurmd.log" 2>/dev/null)"
    return
  fi
}

slurm_node_idle() {
  sinfo -h -N -o '%T' 2>/dev/null | grep -q '^idle'
}

slurm_stop() {
  local pid
  for pid in "${slurm_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${slurm_pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
  slurm_pids=()
}
