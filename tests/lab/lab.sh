#!/usr/bin/env bash
# The sealed DNS laboratory: runs one command inside fresh network, mount and pid namespaces
# where real DNS servers (knotd, unbound, dnsmasq) serve a private hierarchy on loopback
# aliases, and tears all of it down afterwards. README.md beside this file documents the
# addresses, the records and the environment the command gets.
#
#   lab.sh run [--gateway] [--hosts FILE] [--resolv FILE] [--nameserver ADDR]...
#              [--timeout SECONDS] -- command [args...]
#   lab.sh wine [--prefix DIR] program.exe [args...]        (only inside a lab)
#   lab.sh wine [--prefix DIR] --init         (prepares the prefix and prints its path)
#
# "run" passes the command's exit status through; 125 means the lab itself failed (bad
# usage, a server that did not come up). Sourcing this file defines lab_run and lab_wine,
# which do the same as the two subcommands.

_lab_self=$(readlink -f "${BASH_SOURCE[0]}")
_lab_dir=$(dirname "$_lab_self")
# shellcheck source=servers.sh
source "$_lab_dir/servers.sh"
# shellcheck source=wine.sh
source "$_lab_dir/wine.sh"

_lab_unbound=127.53.0.1
_lab_dnsmasq=127.53.0.2
_lab_rootns=127.53.0.3
_lab_auth1=127.53.0.4
_lab_auth2=127.53.0.5
_lab_refused=127.53.0.6
_lab_auth1b=127.53.0.7
_lab_silent=127.53.0.8
_lab_gateway=10.53.0.1
_lab_client=10.53.0.2
_lab_public=(1.1.1.1 8.8.8.8 1.0.0.1 8.8.4.4 9.9.9.9 208.67.222.222)
# What programs need from /etc to start at all; everything else stays out of the lab.
_lab_etc_keep=(passwd group nsswitch.conf host.conf gai.conf services protocols ld.so.cache
  ld.so.conf ld.so.conf.d alternatives localtime mtab fonts)
_lab_wine=${LAB_WINE_LOADER:-/usr/lib/wine/wine64}

lab_run() { "$BASH" "$_lab_self" run "$@"; }
lab_wine() { "$BASH" "$_lab_self" wine "$@"; }

_lab_die() {
  echo "lab: $*" >&2
  exit 125
}

_lab_now() { echo "${EPOCHREALTIME/[.,]/}"; } # microseconds

# _lab_alive PID: true while the child PID runs (an ended child stays a zombie until waited).
_lab_alive() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) || return 1
  [[ -n $state && ${state%% *} != [ZX] ]]
}

# ---------------------------------------------------------------------------------------
# Host side of "run": validates the options, starts the namespaces and makes sure that
# nothing of them survives, whichever way this script ends.

_lab_cmd_run() {
  # A start-up limit only for servers that never come up: a loaded machine may be slow.
  local t0 timeout=60
  t0=$(_lab_now)
  local -a inner=()
  while (($#)); do
    case $1 in
      --gateway) inner+=(--gateway); shift ;;
      --hosts | --resolv)
        [[ $# -ge 2 && -r $2 && ! -d $2 ]] || _lab_die "$1 needs a readable file"
        inner+=("$1" "$(readlink -f "$2")")
        shift 2
        ;;
      --nameserver)
        [[ $# -ge 2 ]] || _lab_die "--nameserver needs an address"
        local ns
        ns=$(_lab_nameserver "$2") || exit 125
        inner+=(--nameserver "$ns")
        shift 2
        ;;
      --timeout)
        [[ $# -ge 2 && $2 =~ ^[0-9]+(\.[0-9]+)?$ ]] || _lab_die "--timeout needs a number of seconds"
        timeout=$2
        shift 2
        ;;
      --) shift; break ;;
      *) _lab_die "unknown option $1 (usage: lab.sh run [options] -- command [args...])" ;;
    esac
  done
  (($#)) || _lab_die "no command given (usage: lab.sh run [options] -- command [args...])"
  [[ $EUID -eq 0 ]] || _lab_die "must run as root (namespaces, mounts and servers on port 53)"
  local tool
  for tool in unshare nsenter ip ss mountpoint knotd unbound dnsmasq kdig; do
    command -v "$tool" >/dev/null || _lab_die "$tool not found"
  done

  _lab_host_root=$(mktemp -d "${TMPDIR:-/tmp}/tavik-lab.XXXXXX") ||
    _lab_die "cannot create a scratch directory"
  _lab_host_pid=""
  trap _lab_host_cleanup EXIT
  trap '_lab_host_signal 129' HUP
  trap '_lab_host_signal 130' INT
  trap '_lab_host_signal 143' TERM

  # A background job would read /dev/null: hand the command our standard input explicitly.
  exec 3<&0
  _LAB_T0=$t0 _LAB_TIMEOUT=$timeout \
    unshare --net --mount --pid --fork --kill-child --mount-proc -- \
    "$BASH" "$_lab_self" __inside "$_lab_host_root" "${inner[@]}" -- "$@" <&3 3<&- &
  _lab_host_pid=$!
  exec 3<&-
  local status=0
  wait "$_lab_host_pid" || status=$?
  _lab_host_pid=""
  exit "$status"
}

# Symbolic names for --nameserver, so callers need not repeat the addresses.
_lab_nameserver() {
  case $1 in
    unbound) echo "$_lab_unbound" ;;
    dnsmasq) echo "$_lab_dnsmasq" ;;
    gateway) echo "$_lab_gateway" ;;
    silent) echo "$_lab_silent" ;;
    *)
      [[ $1 =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ || $1 == *:* ]] ||
        _lab_die "--nameserver takes an IP address or unbound, dnsmasq, gateway, silent: $1"
      echo "$1"
      ;;
  esac
}

# The first process of the lab's pid namespace: unshare's only child.
_lab_host_init() {
  local children
  children=$(cat "/proc/$1/task/$1/children" 2>/dev/null) || true
  echo "${children%% *}"
}

# unshare blocks SIGTERM while it waits, so the signal goes to the namespace's first
# process, which tears the lab down; SIGKILL to it ends every process of the pid namespace.
# It is signalled only while unshare still lists it as its child, so never another process.
_lab_host_stop() {
  local pid=$_lab_host_pid init="" i
  [[ -n $pid ]] || return 0
  # unshare either forks the first process soon or fails and ends: no limit, so that a
  # loaded machine cannot make this miss the process and wait for the whole lab to end.
  while [[ -z $init ]] && _lab_alive "$pid"; do
    init=$(_lab_host_init "$pid")
    [[ -n $init ]] || sleep 0.01
  done
  if [[ -n $init ]]; then
    kill -TERM "$init" 2>/dev/null || true
    for ((i = 0; i < 300; i++)); do
      [[ $(_lab_host_init "$pid") == "$init" ]] || break
      sleep 0.01
    done
    if [[ $(_lab_host_init "$pid") == "$init" ]]; then
      kill -KILL "$init" 2>/dev/null || true
    fi
  fi
  wait "$pid" 2>/dev/null || true
  _lab_host_pid=""
}

_lab_host_signal() {
  trap - HUP INT TERM
  _lab_host_stop
  exit "$1"
}

_lab_host_cleanup() {
  local status=$?
  _lab_host_stop
  # The lab's tmpfs lived only in its mount namespace: what remains here is an empty dir.
  [[ -n ${_lab_host_root-} ]] && rm -rf -- "$_lab_host_root"
  exit "$status"
}

# ---------------------------------------------------------------------------------------
# Inside the namespaces: this script is the first process of the pid namespace.

_lab_cmd_inside() {
  set -euo pipefail
  local root=$1 gateway=0 hosts="" resolv=""
  local -a nameservers=()
  shift
  while (($#)); do
    case $1 in
      --gateway) gateway=1; shift ;;
      --hosts) hosts=$2; shift 2 ;;
      --resolv) resolv=$2; shift 2 ;;
      --nameserver) nameservers+=("$2"); shift 2 ;;
      --) shift; break ;;
    esac
  done

  _lab_pids=()
  _lab_names=()
  _lab_command=""
  trap _lab_teardown EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM

  mount -t tmpfs -o mode=755 tavik-lab "$root"
  _lab_root=$root
  mkdir -p "$root"/{etc,log,run,bin,wine,tmp}
  readlink /proc/self/ns/net >"$root/.netns"
  # The lab's own messages that come later (a first wine boot) go to the lab's standard
  # error, where its "ready" line went, and not into the output of the command that caused
  # them: this process is the first of the pid namespace, pid 1 in the lab's /proc.
  ln -s "/proc/$BASHPID/fd/2" "$root/.stderr"

  _lab_setup_network "$gateway"
  _lab_setup_etc "$root/etc" "$hosts" "$resolv" "${nameservers[@]}"
  _lab_write_zones "$root/run"
  _lab_start_servers "$root" "$gateway" "${_LAB_TIMEOUT:-60}"

  # Wine makes every socket in its wineserver: a tmpfs here makes the lab start its own.
  [[ -d /tmp/.wine-$EUID ]] || mkdir -m 700 "/tmp/.wine-$EUID"
  mount -t tmpfs -o mode=700 tavik-lab-wine "/tmp/.wine-$EUID"
  printf '#!/bin/sh\nexec "%s" "%s" wine "$@"\n' "$BASH" "$_lab_self" >"$root/bin/lab_wine"
  chmod 755 "$root/bin/lab_wine"

  export LAB_ROOT=$root LAB_ETC=$root/etc LAB_LOG=$root/log LAB_WINE=$root/bin/lab_wine
  export LAB_UNBOUND=$_lab_unbound LAB_DNSMASQ=$_lab_dnsmasq LAB_ROOTNS=$_lab_rootns
  export LAB_AUTH1=$_lab_auth1 LAB_AUTH1B=$_lab_auth1b LAB_AUTH2=$_lab_auth2
  export LAB_REFUSED=$_lab_refused LAB_SILENT=$_lab_silent
  export LAB_PUBLIC_RESOLVERS="${_lab_public[*]}"
  export LAB_GATEWAY="" LAB_CLIENT="" LAB_GATEWAY_NS=""
  if ((gateway)); then
    LAB_GATEWAY=$_lab_gateway LAB_CLIENT=$_lab_client LAB_GATEWAY_NS=/proc/$_lab_gw_holder/ns/net
  fi
  export PATH=$root/bin:$PATH
  _lab_ready_line "$gateway"
  unset _LAB_T0 _LAB_TIMEOUT

  # In the background, so that a signal to this process is handled at once; the explicit
  # redirection keeps the command's standard input.
  exec 3<&0
  "$@" <&3 3<&- &
  _lab_command=$!
  exec 3<&-
  local status=0
  wait "$_lab_command" || status=$?
  _lab_command=""
  exit "$status"
}

_lab_setup_network() {
  local gateway=$1 n r
  ip link set lo up
  for n in 1 2 3 4 5 6 7 8; do
    ip addr add "127.53.0.$n/32" dev lo
  done
  # Nothing is ever addressed to the public resolvers: a connect to them fails at once.
  for r in "${_lab_public[@]}"; do
    ip route add unreachable "$r/32"
  done
  ((gateway)) || return 0

  # The gateway's namespace lives as long as this holder process.
  unshare --net -- sleep infinity &
  _lab_gw_holder=$!
  _lab_pids+=("$_lab_gw_holder")
  _lab_names+=("gateway namespace")
  # Until the holder has its own namespace, however long a loaded machine takes.
  local self
  self=$(readlink /proc/self/ns/net)
  while [[ $(readlink "/proc/$_lab_gw_holder/ns/net" 2>/dev/null) == "$self" ]]; do
    sleep 0.005
  done
  _lab_alive "$_lab_gw_holder" || _lab_die "the gateway's namespace did not start"
  local -a gw=(nsenter "--net=/proc/$_lab_gw_holder/ns/net" --)
  # No IPv6 on the link, so that its counters show only the lab's own IPv4 traffic; the
  # gateway forwards nothing.
  "${gw[@]}" "$BASH" -c 'echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6
    echo 0 >/proc/sys/net/ipv4/ip_forward
    ip link set lo up'
  echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6
  echo 0 >/proc/sys/net/ipv4/ip_forward
  ip link add lab0 type veth peer name lab1 netns "$_lab_gw_holder"
  ip addr add "$_lab_client/24" dev lab0
  ip link set lab0 up
  "${gw[@]}" ip addr add "$_lab_gateway/24" dev lab1
  "${gw[@]}" ip link set lab1 up
  ip route add default via "$_lab_gateway" dev lab0
  # Fixed neighbours: no ARP on the link, so its counters move only with the lab's queries.
  local mac0 mac1
  mac0=$(ip -o link show lab0 | sed -n 's|.*link/ether \([0-9a-f:]*\).*|\1|p')
  mac1=$("${gw[@]}" ip -o link show lab1 | sed -n 's|.*link/ether \([0-9a-f:]*\).*|\1|p')
  ip neigh replace "$_lab_gateway" lladdr "$mac1" dev lab0 nud permanent
  "${gw[@]}" ip neigh replace "$_lab_client" lladdr "$mac0" dev lab1 nud permanent
}

_lab_setup_etc() {
  local etc=$1 hosts=$2 resolv=$3 f ns
  shift 3
  for f in "${_lab_etc_keep[@]}"; do
    if [[ -e /etc/$f || -L /etc/$f ]]; then
      cp -a "/etc/$f" "$etc/"
    fi
  done
  if [[ -n $hosts ]]; then
    cat "$hosts" >"$etc/hosts"
  else
    printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$etc/hosts"
  fi
  if [[ -n $resolv ]]; then
    cat "$resolv" >"$etc/resolv.conf"
  elif (($#)); then
    for ns in "$@"; do echo "nameserver $ns"; done >"$etc/resolv.conf"
  else
    echo "nameserver $_lab_unbound" >"$etc/resolv.conf"
  fi
  # A directory, not single files, so that a file renamed over /etc/hosts works.
  mount --bind "$etc" /etc
}

# Stops the servers by pid, waits for them for a bounded time, then leaves: the end of this
# process ends the pid namespace, and with it anything else the command left running.
_lab_teardown() {
  local status=$? i
  trap - EXIT HUP INT TERM
  [[ -n $_lab_command ]] && kill -TERM "$_lab_command" 2>/dev/null
  for ((i = ${#_lab_pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${_lab_pids[$i]}" 2>/dev/null || true
  done
  if ((${#_lab_pids[@]})); then
    (
      sleep 2
      kill -KILL "${_lab_pids[@]}" 2>/dev/null
    ) &
    local timer=$!
    wait "${_lab_pids[@]}" 2>/dev/null || true
    kill "$timer" 2>/dev/null || true
  fi
  exit "$status"
}

# ---------------------------------------------------------------------------------------

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -euo pipefail
  case ${1-} in
    run) shift; _lab_cmd_run "$@" ;;
    wine) shift; _lab_cmd_wine "$@" ;;
    __inside) shift; _lab_cmd_inside "$@" ;;
    *)
      sed -n '7,11p' "$_lab_self" | sed 's/^# \{0,1\}//' >&2
      exit 125
      ;;
  esac
fi
