# shellcheck shell=bash disable=SC2154 # the addresses are set in lab.sh
# Sourced by lab.sh: the lab's DNS servers, their zones and configuration, started in
# dependency order and awaited until each answers.
#
# The private hierarchy: "." and "test." on one root server, lab.test. on two addresses of
# a second server, sub.lab.test. on a third, and lame.lab.test. delegated to a server that
# refuses everything.

_lab_soa() { echo "@ SOA $1 hostmaster.lab.test. 1 3600 600 86400 300"; }

_lab_write_zones() {
  local run=$1
  mkdir -p "$run"/{root,auth1,auth2,refused,unbound}
  {
    echo "\$ORIGIN ."
    echo "\$TTL 300"
    _lab_soa ns.test.
    echo "@ NS ns.test."
    echo "test. NS ns.test."
    echo "ns.test. A $_lab_rootns"
  } >"$run/root/root.zone"
  {
    echo "\$ORIGIN test."
    echo "\$TTL 300"
    _lab_soa ns.test.
    echo "@ NS ns"
    echo "ns A $_lab_rootns"
    echo "lab NS ns1.lab"
    echo "lab NS ns2.lab"
    echo "ns1.lab A $_lab_auth1"
    echo "ns2.lab A $_lab_auth1b"
  } >"$run/root/test.zone"
  cat >"$run/auth1/lab.test.zone" <<EOF
\$ORIGIN lab.test.
\$TTL 300
$(_lab_soa ns1)
@ NS ns1
@ NS ns2
ns1 A $_lab_auth1
ns2 A $_lab_auth1b
www A 192.0.2.1
www A 192.0.2.2
alias CNAME host.sub.lab.test.
chain CNAME alias
loop-a CNAME loop-b
loop-b CNAME loop-a
txt TXT "this name has no address"
override A 192.0.2.10
sub NS ns.sub
ns.sub A $_lab_auth2
lame NS ns.lame
ns.lame A $_lab_refused
EOF
  cat >"$run/auth2/sub.lab.test.zone" <<EOF
\$ORIGIN sub.lab.test.
\$TTL 300
$(_lab_soa ns)
@ NS ns
ns A $_lab_auth2
host A 192.0.2.20
back CNAME www.lab.test.
EOF
  printf '. 3600000 NS ns.test.\nns.test. 3600000 A %s\n' "$_lab_rootns" \
    >"$run/unbound/root.hints"
}

# _lab_knot_conf DIR "ADDR..." [ZONE FILE]...
_lab_knot_conf() {
  local dir=$1 addrs=$2 a
  shift 2
  {
    echo "server:"
    # Without them knotd looks up its own host name, through the lab's resolver.
    echo "  identity: \"lab\""
    echo "  nsid: \"lab\""
    echo "  rundir: \"$dir\""
    echo "  udp-workers: 1"
    echo "  tcp-workers: 1"
    echo "  background-workers: 1"
    echo "  listen: [ $(for a in $addrs; do printf '%s@53, ' "$a"; done | sed 's/, $//') ]"
    echo "log:"
    echo "  - target: \"$dir/knotd.log\""
    echo "    any: info"
    echo "database:"
    echo "  storage: \"$dir/db\""
    echo "template:"
    echo "  - id: default"
    echo "    storage: \"$dir\""
    echo "    journal-content: none"
    echo "    zonefile-sync: -1"
    if (($#)); then
      echo "zone:"
      while (($#)); do
        echo "  - domain: \"$1\""
        echo "    file: \"$2\""
        shift 2
      done
    fi
  } >"$dir/knot.conf"
}

_lab_unbound_conf() {
  local dir=$1 gateway=$2
  cat >"$dir/unbound.conf" <<EOF
server:
  interface: $_lab_unbound
$( ((gateway)) && echo "  interface: $_lab_client")
  port: 53
  interface-automatic: no
  do-ip6: no
  access-control: 127.0.0.0/8 allow
  access-control: 10.53.0.0/24 allow
  do-not-query-localhost: no
  local-zone: "test." nodefault
  chroot: ""
  username: ""
  directory: "$dir"
  pidfile: ""
  use-syslog: no
  logfile: "$_lab_root/log/unbound.log"
  log-queries: yes
  verbosity: 1
  do-daemonize: no
  num-threads: 1
  so-reuseport: no
  module-config: "iterator"
  root-hints: "$dir/root.hints"
remote-control:
  control-enable: no
EOF
}

# _lab_spawn NAME COMMAND...: starts a server in the background and remembers its pid.
_lab_spawn() {
  local name=$1
  shift
  "$@" </dev/null >>"$_lab_root/log/$name.out" 2>&1 &
  _lab_pids+=("$!")
  _lab_names+=("$name")
}

# Servers start in dependency order, each phase once the previous one answers: a resolver
# that asked a root server not yet listening would back off from it for seconds.
_lab_start_servers() {
  local root=$1 gateway=$2 timeout=$3 run=$1/run python n
  _lab_deadline=$(($(_lab_now) + $(awk -v t="$timeout" 'BEGIN { printf "%d", t * 1000000 }')))
  _lab_timeout=$timeout
  _lab_knot_conf "$run/root" "$_lab_rootns" . root.zone test. test.zone
  _lab_knot_conf "$run/auth1" "$_lab_auth1 $_lab_auth1b" lab.test. lab.test.zone
  _lab_knot_conf "$run/auth2" "$_lab_auth2" sub.lab.test. sub.lab.test.zone
  _lab_knot_conf "$run/refused" "$_lab_refused"
  _lab_unbound_conf "$run/unbound" "$gateway"

  for n in root auth1 auth2 refused; do
    _lab_spawn "knotd-$n" knotd -c "$run/$n/knot.conf"
  done
  # A server that reads queries and never answers, for timeouts.
  python=/usr/bin/python3
  [[ -x $python ]] || python=python3
  _lab_spawn silent "$python" -c "import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('$_lab_silent', 53))
while True:
    s.recv(4096)"
  _lab_await knotd-root "$_lab_rootns" "status: NOERROR" +norecurse . SOA
  _lab_await knotd-auth1 "$_lab_auth1" "status: NOERROR" +norecurse lab.test. SOA
  _lab_await knotd-auth1 "$_lab_auth1b" "status: NOERROR" +norecurse lab.test. SOA
  _lab_await knotd-auth2 "$_lab_auth2" "status: NOERROR" +norecurse sub.lab.test. SOA
  _lab_await knotd-refused "$_lab_refused" "status: REFUSED" +norecurse lab.test. SOA
  _lab_await silent "$_lab_silent" ""

  _lab_spawn unbound unbound -d -c "$run/unbound/unbound.conf"
  _lab_await unbound "$_lab_unbound" 192.0.2.1 www.lab.test. A

  local -a dnsmasq=(dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts
    --bind-interfaces --user=root --group=root --pid-file= --log-queries)
  _lab_spawn dnsmasq "${dnsmasq[@]}" --listen-address="$_lab_dnsmasq" --server="$_lab_unbound" \
    --address=/override.lab.test/192.0.2.99 --address=/intranet.corp/192.0.2.88 \
    --log-facility="$root/log/dnsmasq.log"
  if ((gateway)); then
    _lab_spawn gateway-dnsmasq nsenter "--net=/proc/$_lab_gw_holder/ns/net" -- "${dnsmasq[@]}" \
      --listen-address="$_lab_gateway" --server="$_lab_client" \
      --address=/gateway.lab.test/192.0.2.53 --log-facility="$root/log/gateway-dnsmasq.log"
  fi
  _lab_await dnsmasq "$_lab_dnsmasq" 192.0.2.99 override.lab.test. A
  if ((gateway)); then
    _lab_await gateway-dnsmasq "$_lab_gateway" 192.0.2.53 gateway.lab.test. A
  fi
}

# _lab_probe SERVER EXPECT kdig-args...: one query; true when the output contains EXPECT.
_lab_probe() {
  local server=$1 expect=$2 out
  shift 2
  out=$(kdig +time=1 +retry=0 "@$server" "$@" 2>&1) || return 1
  [[ $out == *"$expect"* ]]
}

_lab_server_alive() {
  local i
  for i in "${!_lab_names[@]}"; do
    if [[ ${_lab_names[$i]} == "$1" ]]; then
      [[ -r /proc/${_lab_pids[$i]}/stat && $(cut -d' ' -f3 "/proc/${_lab_pids[$i]}/stat") != Z ]]
      return
    fi
  done
  return 1
}

_lab_log_of() {
  local f
  for f in "$_lab_root/log/$1.out" "$_lab_root/log/$1.log" "$_lab_root/run/${1#knotd-}/knotd.log"; do
    [[ -s $f ]] && tail -n 15 "$f" | sed 's/^/  | /'
  done
  true
}

# _lab_await NAME ADDR EXPECT [kdig-args...]: waits until the server NAME has bound ADDR:53
# and, given a query, answers it with a reply that contains EXPECT. kdig would wait out its
# whole timeout on a socket that nobody has bound yet, hence the look at the socket first.
_lab_await() {
  local name=$1 addr=$2 expect=$3
  shift 3
  local -a ss=(ss)
  [[ $name == gateway-* ]] && ss=(nsenter "--net=/proc/$_lab_gw_holder/ns/net" ss)
  until [[ -n $("${ss[@]}" -Hlun "src $addr:53" 2>/dev/null) ]] &&
    { (($# == 0)) || _lab_probe "$addr" "$expect" "$@"; }; do
    _lab_server_alive "$name" ||
      _lab_die "$name ($addr) exited during start-up; its log:"$'\n'"$(_lab_log_of "$name")"
    (($(_lab_now) < _lab_deadline)) ||
      _lab_die "$name ($addr) did not answer within $_lab_timeout s; its log:"$'\n'"$(_lab_log_of "$name")"
    sleep 0.01
  done
}

_lab_ready_line() {
  local gateway=$1 ms via="no gateway"
  ms=$((($(_lab_now) - ${_LAB_T0:-$(_lab_now)}) / 1000))
  ((gateway)) && via="gateway $_lab_gateway"
  printf 'lab: ready in %d.%03d s (unbound %s, dnsmasq %s, %s)\n' $((ms / 1000)) $((ms % 1000)) \
    "$_lab_unbound" "$_lab_dnsmasq" "$via" >&2
}
