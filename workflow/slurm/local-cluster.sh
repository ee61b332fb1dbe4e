#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for trying and testing the
# workflows on a real Slurm: munge, slurmctld and slurmd as root, one node with
# every CPU of the machine and a little less memory than it has, one default
# partition, no accounting database (finished jobs are listed by `sacct -c`
# from the job-completion file).
#
#   workflow/slurm/local-cluster.sh start    install what is missing, write the
#                                            configuration, start the daemons and
#                                            wait until the node is idle; a cluster
#                                            whose daemons run and answer is left
#                                            as it is, one whose daemon died is
#                                            stopped and started anew
#   workflow/slurm/local-cluster.sh status   the daemons of this cluster, the node
#   workflow/slurm/local-cluster.sh stop     cancel the jobs, stop exactly the
#                                            daemons that start started and the job
#                                            steps they left (by process id), remove
#                                            the configuration it wrote
#
# Environment: RUVO_SLURM_STATE  folder of the cluster's state, logs and process
#                                ids (default /tmp/ruvo-slurm)
#              RUVO_SLURM_CGROUP 1 (default): track and limit jobs with cgroups
#                                (memory limits enforced); 0: plain process
#                                tracking, no limits
#              RUVO_SLURM_CPUS   CPUs of the node (default: every CPU of the
#                                machine), for a machine shared with others
#              RUVO_SLURM_MEMORY_MB  memory of the node in MB (default: all
#                                but 1 GB)
#              RUVO_SLURM_PRIVATE 1: the configuration in $RUVO_SLURM_STATE/etc
#                                instead of /etc/slurm, so that only commands
#                                given SLURM_CONF=$RUVO_SLURM_STATE/etc/slurm.conf,
#                                or run with $RUVO_SLURM_STATE/bin first on PATH
#                                (the Slurm commands, setting it), see this
#                                cluster: on a machine shared with others, whose
#                                tests would find and use it otherwise
#
# The configuration goes to /etc/slurm/slurm.conf, where every Slurm command
# looks for it, so one such cluster runs at a time: start refuses to replace a
# configuration it did not write or that another state folder's cluster wrote,
# and stop removes only its own.
set -euo pipefail

state=${RUVO_SLURM_STATE:-/tmp/ruvo-slurm}
conf_dir=/etc/slurm
if [ "${RUVO_SLURM_PRIVATE:-0}" = 1 ]; then
  conf_dir=$state/etc
  export SLURM_CONF=$conf_dir/slurm.conf
fi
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
  # Another apt-get or dpkg (an unattended upgrade, a second engineer) holds
  # the package manager's lock for a while: wait for it, up to 10 minutes.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}" >/dev/null
}

# The cgroup version this host mounts: 2 on a unified hierarchy, else 1.
cgroup_version() {
  if [ "$(stat -fc %T /sys/fs/cgroup 2>/dev/null)" = cgroup2fs ]; then echo 2; else echo 1; fi
}

# The state folder whose cluster wrote the installed slurm.conf, or nothing.
conf_owner() {
  [ -f "$conf" ] && grep -qxF "$marker" "$conf" || return 0
  sed -n 's|^StateSaveLocation=\(.*\)/ctld$|\1|p' "$conf"
}

write_config() {
  local node memory_mb cgroup=${RUVO_SLURM_CGROUP:-1}
  # slurmd -C describes this machine as a node line; the node keeps 1 GB (or
  # a tenth of a small machine) back for the system and the daemons.
  node=$(slurmd -C | head -n 1 | sed -e 's/ RealMemory=[0-9]*//')
  memory_mb=$(awk '/^MemTotal:/ { m = int($2 / 1024); r = m > 10240 ? 1024 : int(m / 10); print m - r }' /proc/meminfo)
  # A smaller node than the machine: its CPU count alone (Slurm then takes
  # the configured size over the one it finds).
  local overrides=
  if [ -n "${RUVO_SLURM_CPUS:-}" ]; then
    node="NodeName=$(hostname -s) CPUs=$RUVO_SLURM_CPUS"
    overrides=SlurmdParameters=config_overrides
  fi
  if [ -n "${RUVO_SLURM_MEMORY_MB:-}" ]; then
    memory_mb=$RUVO_SLURM_MEMORY_MB
    overrides=SlurmdParameters=config_overrides
  fi
  mkdir -p "$state/ctld" "$state/spool"
  # Slurm loads every MPI plugin it finds; the PMIx ones fail without the PMIx
  # library and fill the logs with errors. The plugin folder of this cluster
  # links every plugin of the installed one but those.
  local plugins=$state/plugins system_plugins plugin
  system_plugins=$(dirname "$(find /usr/lib -name 'select_cons_tres.so' -path '*slurm*' | head -n 1)")
  [ -d "$system_plugins" ] || die "no Slurm plugin folder found under /usr/lib"
  rm -rf "$plugins"
  mkdir -p "$plugins"
  for plugin in "$system_plugins"/*.so; do
    case "$(basename "$plugin")" in mpi_pmix*) ;; *) ln -s "$plugin" "$plugins/" ;; esac
  done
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
PluginDir=$plugins
MailProg=/bin/true
ReturnToService=2
KillWait=5
MinJobAge=600
InactiveLimit=0
$overrides
$node RealMemory=$memory_mb State=UNKNOWN
PartitionName=local Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
  cat >"$state/cgroup.conf" <<EOF
$marker
CgroupPlugin=cgroup/v$(cgroup_version)
ConstrainCores=yes
ConstrainRAMSpace=yes
EOF
  mkdir -p "$conf_dir"
  for name in slurm.conf cgroup.conf; do
    if [ -e "$conf_dir/$name" ] && ! grep -qxF "$marker" "$conf_dir/$name"; then
      die "$conf_dir/$name exists and was not written here: stop the cluster it belongs to first"
    fi
  done
  for name in slurm.conf cgroup.conf; do
    cp "$state/$name" "$conf_dir/$name"
  done
  # Private: the commands under $state/bin find this configuration, also
  # where a job's environment lost SLURM_CONF (Snakemake 8's job steps keep
  # few Slurm variables).
  if [ "$conf_dir" != /etc/slurm ]; then
    local tool real path
    path=$(printf %s "$PATH" | tr ':' '\n' | grep -vxF "$state/bin" | paste -sd:)
    mkdir -p "$state/bin"
    for tool in sbatch srun squeue scancel sacct sinfo scontrol; do
      real=$(PATH=$path command -v "$tool") || die "no $tool on PATH"
      printf '#!/bin/sh\nSLURM_CONF=%s exec %s "$@"\n' "$conf" "$real" >"$state/bin/$tool"
      chmod 755 "$state/bin/$tool"
    done
  fi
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

# True when the controller answers and the node is up.
answers() {
  scontrol ping 2>/dev/null | grep -q 'is UP' &&
    sinfo -h -o %T 2>/dev/null | grep -qE '^(idle|mixed|allocated|completing)'
}

# Refuse when the installed configuration belongs to another state folder.
check_owner() {
  local owner
  owner=$(conf_owner)
  if [ -n "$owner" ] && [ "$owner" != "$state" ]; then
    die "the cluster of the state folder $owner owns /etc/slurm/slurm.conf: stop it first (RUVO_SLURM_STATE=$owner $0 stop)"
  fi
}

start() {
  [ "$(id -u)" = 0 ] || die "run start as root (the daemons run as root)"
  check_owner
  if started_pid slurmctld >/dev/null && started_pid slurmd >/dev/null && answers; then
    say "already running"
    status
    return 0
  fi
  if [ -f "$state/slurmctld.started" ] || [ -f "$state/slurmd.started" ]; then
    say "a daemon of the last start has died or does not answer: stopping what is left"
    stop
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
  # A first start has no saved state to read (-c: none looked for, no errors).
  local fresh=-i
  [ -e "$state/ctld/job_state" ] || fresh=-c
  setsid slurmctld -D "$fresh" >"$state/slurmctld.out" 2>&1 </dev/null &
  echo $! >"$state/slurmctld.started"
  setsid slurmd -D >"$state/slurmd.out" 2>&1 </dev/null &
  echo $! >"$state/slurmd.started"
  local i node_state=
  for i in $(seq 120); do
    node_state=$(sinfo -h -o %T 2>/dev/null | head -n 1 || true)
    # Idle, or running jobs the controller recovered from its saved state.
    case "$node_state" in idle | mixed | allocated) break ;; esac
    started_pid slurmctld >/dev/null || die "slurmctld ended: see $state/slurmctld.log"
    started_pid slurmd >/dev/null || die "slurmd ended: see $state/slurmd.log"
    sleep 0.5
  done
  case "$node_state" in
    idle | mixed | allocated) ;;
    *) die "the node is not up after 60 s (state '${node_state}'): see $state/slurmd.log" ;;
  esac
  say "node $(hostname -s) $node_state ($(sinfo -h -o '%c CPUs, %m MB'))"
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

# Process ids of the job steps this cluster's slurmd started (slurmstepd,
# which outlives slurmd) and of every process under them.
step_pids() {
  local pid
  for pid in $(pgrep -x slurmstepd || true); do
    # A step of this cluster writes to this cluster's slurmd log.
    if ls -l "/proc/$pid/fd" 2>/dev/null | grep -qF "$state/slurmd.log"; then
      echo "$pid"
      tree_pids "$pid"
    fi
  done
}

tree_pids() {
  local child
  for child in $(pgrep -P "$1" || true); do
    echo "$child"
    tree_pids "$child"
  done
}

stop() {
  # The Slurm commands talk to the cluster of the installed configuration:
  # when another state folder's cluster owns it, its jobs are not this one's.
  local owner mine=1
  owner=$(conf_owner)
  if [ -n "$owner" ] && [ "$owner" != "$state" ]; then
    say "/etc/slurm/slurm.conf belongs to the cluster of $owner: leaving it and its jobs alone"
    mine=0
  fi
  # Jobs still on the node would outlive slurmd in their slurmstepd.
  if [ $mine = 1 ] && started_pid slurmctld >/dev/null && [ -n "$(squeue -h -o %i 2>/dev/null)" ]; then
    say "cancelling the jobs still queued or running"
    scancel --full $(squeue -h -o %i) 2>/dev/null || true
    sleep 2
  fi
  # With the controller dead nothing cancels them: end the steps by process id.
  local pids
  pids=$(step_pids | sort -u | tr '\n' ' ')
  if [ -n "${pids// /}" ]; then
    say "ending the job-step processes left behind: $pids"
    kill -TERM $pids 2>/dev/null || true
    sleep 2
    kill -KILL $pids 2>/dev/null || true
  fi
  stop_pid slurmd
  stop_pid slurmctld
  stop_pid munged
  local name
  for name in slurm.conf cgroup.conf; do
    if [ $mine = 1 ] && [ -f "$conf_dir/$name" ] && grep -qxF "$marker" "$conf_dir/$name"; then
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
