#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for trying and testing the
# workflows on a real Slurm: munge, slurmctld and slurmd as root, one node with
# every CPU of the machine and a little less memory than it has, one default
# partition, no accounting database (finished jobs are listed by `sacct -c`
# from the job-completion file).
#
#   workflow/slurm/local-cluster.sh start    install what is missing, write the
#                                            configuration, start the daemons and
#                                            wait until the node is idle
#   workflow/slurm/local-cluster.sh status   the daemons of this cluster, the node
#   workflow/slurm/local-cluster.sh stop     stop exactly the daemons that start
#                                            started (by process id), remove the
#                                            configuration it wrote
#
# Environment: RUVO_SLURM_STATE  folder of the cluster's state, logs and process
#                                ids (default /tmp/ruvo-slurm)
#              RUVO_SLURM_CGROUP 1 (default): track and limit jobs with cgroups
#                                (memory limits enforced); 0: plain process
#                                tracking, no limits
#
# The configuration goes to /etc/slurm/slurm.conf, where every Slurm command
# looks for it; start refuses to replace one it did not write.
set -euo pipefail

state=${RUVO_SLURM_STATE:-/tmp/ruvo-slurm}
conf_dir=/etc/slurm
conf=$conf_dir/slurm.conf
marker="# written by ruvo2wind local-cluster.sh"

say() { echo "local-cluster: $*"; }
die() {
  echo "local-cluster: $*" >&2
  exit 1
}

alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }

# The process id recorded in $state/<name>.started, when it still runs.
started_pid() {
  local file=$state/$1.started pid
  [ -f "$file" ] || return 1
  pid=$(cat "$file")
  alive "$pid" && echo "$pid"
}

install_missing() {
  local missing=()
  command -v munged >/dev/null || missing+=(munge)
  command -v slurmctld >/dev/null || missing+=(slurmctld)
  command -v slurmd >/dev/null || missing+=(slurmd)
  command -v sbatch >/dev/null || missing+=(slurm-client)
  [ ${#missing[@]} -eq 0 ] && return 0
  command -v apt-get >/dev/null || die "missing ${missing[*]} and no apt-get to install them"
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
}

write_config() {
  local node memory_mb cgroup=${RUVO_SLURM_CGROUP:-1}
  # slurmd -C describes this machine as a node line; the node keeps 1 GB (or
  # a tenth of a small machine) back for the system and the daemons.
  node=$(slurmd -C | head -n 1 | sed -e 's/ RealMemory=[0-9]*//')
  memory_mb=$(awk '/^MemTotal:/ { m = int($2 / 1024); r = m > 10240 ? 1024 : int(m / 10); print m - r }' /proc/meminfo)
  mkdir -p "$state/ctld" "$state/spool"
  local tracking
  if [ "$cgroup" = 1 ]; then
    tracking="ProctrackType=proctrack/cgroup
TaskPlugin=task/cgroup,task/affinity"
  else
    tracking="ProctrackType=proctrack/linuxproc
TaskPlugin=task/none"
  fi
  cat >"$state/slurm.conf" <<EOF
$marker
ClusterName=ruvolocal
SlurmctldHost=$(hostname -s)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
StateSaveLocation=$state/ctld
SlurmdSpoolDir=$state/spool
SlurmctldPidFile=$state/slurmctld.pid
SlurmdPidFile=$state/slurmd.pid
SlurmctldLogFile=$state/slurmctld.log
SlurmdLogFile=$state/slurmd.log
$tracking
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
DefMemPerCPU=500
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/filetxt
JobCompLoc=$state/jobcomp.txt
SchedulerType=sched/backfill
MpiDefault=none
ReturnToService=2
KillWait=5
MinJobAge=600
InactiveLimit=0
$node RealMemory=$memory_mb State=UNKNOWN
PartitionName=local Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
  cat >"$state/cgroup.conf" <<EOF
$marker
CgroupPlugin=cgroup/v1
ConstrainCores=yes
ConstrainRAMSpace=yes
EOF
  mkdir -p "$conf_dir"
  for name in slurm.conf cgroup.conf; do
    if [ -e "$conf_dir/$name" ] && ! grep -qxF "$marker" "$conf_dir/$name"; then
      die "$conf_dir/$name exists and was not written here: stop the cluster it belongs to first"
    fi
    cp "$state/$name" "$conf_dir/$name"
  done
}

start_munge() {
  if pgrep -x munged >/dev/null; then
    say "munged runs already; using it"
    return 0
  fi
  mkdir -p /run/munge /var/log/munge /var/lib/munge
  chown munge:munge /run/munge /var/log/munge /var/lib/munge
  chmod 0755 /run/munge
  if [ ! -s /etc/munge/munge.key ]; then
    say "creating /etc/munge/munge.key"
    dd if=/dev/urandom of=/etc/munge/munge.key bs=1 count=1024 status=none
    chown munge:munge /etc/munge/munge.key
    chmod 0400 /etc/munge/munge.key
  fi
  runuser -u munge -- /usr/sbin/munged
  local i
  for i in $(seq 50); do
    [ -s /run/munge/munged.pid ] && break
    sleep 0.1
  done
  [ -s /run/munge/munged.pid ] || die "munged did not start"
  cat /run/munge/munged.pid >"$state/munged.started"
}

start() {
  [ "$(id -u)" = 0 ] || die "run start as root (the daemons run as root)"
  if started_pid slurmctld >/dev/null || started_pid slurmd >/dev/null; then
    say "already running"
    status
    return 0
  fi
  install_missing
  mkdir -p "$state"
  # sacct -c lists the jobs of this start only; job ids go on from the saved
  # state, so the older records stay apart, in jobcomp.txt.old.
  if [ -s "$state/jobcomp.txt" ]; then
    cat "$state/jobcomp.txt" >>"$state/jobcomp.txt.old"
    rm -f "$state/jobcomp.txt"
  fi
  write_config
  start_munge
  # -D: in the foreground of a background job, so that the process id is theirs.
  setsid slurmctld -D -i >"$state/slurmctld.out" 2>&1 </dev/null &
  echo $! >"$state/slurmctld.started"
  setsid slurmd -D >"$state/slurmd.out" 2>&1 </dev/null &
  echo $! >"$state/slurmd.started"
  local i node_state=
  for i in $(seq 120); do
    node_state=$(sinfo -h -o %T 2>/dev/null | head -n 1 || true)
    [ "$node_state" = idle ] && break
    started_pid slurmctld >/dev/null || die "slurmctld ended: see $state/slurmctld.log"
    started_pid slurmd >/dev/null || die "slurmd ended: see $state/slurmd.log"
    sleep 0.5
  done
  [ "$node_state" = idle ] || die "the node is not idle after 60 s (state '${node_state}'): see $state/slurmd.log"
  say "node $(hostname -s) idle ($(sinfo -h -o '%c CPUs, %m MB'))"
}

stop_pid() {
  local name=$1 pid i
  if pid=$(started_pid "$name"); then
    kill -TERM "$pid"
    for i in $(seq 100); do
      alive "$pid" || break
      sleep 0.1
    done
    if alive "$pid"; then
      say "$name ($pid) did not end on TERM; killing it"
      kill -KILL "$pid" 2>/dev/null || true
    fi
    say "stopped $name ($pid)"
  fi
  rm -f "$state/$name.started"
}

stop() {
  # Jobs still on the node would outlive slurmd in their slurmstepd.
  if started_pid slurmctld >/dev/null && [ -n "$(squeue -h -o %i 2>/dev/null)" ]; then
    say "cancelling the jobs still queued or running"
    scancel --full $(squeue -h -o %i) 2>/dev/null || true
    sleep 2
  fi
  stop_pid slurmd
  stop_pid slurmctld
  stop_pid munged
  local name
  for name in slurm.conf cgroup.conf; do
    if [ -f "$conf_dir/$name" ] && grep -qxF "$marker" "$conf_dir/$name"; then
      rm -f "$conf_dir/$name"
    fi
  done
}

status() {
  local name pid
  for name in munged slurmctld slurmd; do
    if pid=$(started_pid "$name"); then
      say "$name running ($pid)"
    else
      say "$name not started here"
    fi
  done
  if command -v sinfo >/dev/null && started_pid slurmctld >/dev/null; then
    sinfo -N -o '%N %T %c CPUs %m MB'
  fi
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) status ;;
  *)
    echo "usage: $0 start|stop|status" >&2
    exit 2
    ;;
esac
