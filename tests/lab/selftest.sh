#!/usr/bin/env bash
# Checks the sealed DNS laboratory (lab.sh beside this file): every record through the
# recursive resolver, the authoritative servers without recursion, the local and gateway
# forwarders, that the public resolvers fail at once and that nothing leaves the lab, wine
# inside the lab (and the first boot of its prefix), the start-up time, and that every way
# out leaves no process, mount or namespace behind.
#
#   selftest.sh [--win-probe dns_probe.exe]
#
# Needs root. Exits 0 when every check passed.
set -euo pipefail

here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
lab=$here/lab.sh
failures=0

ok() { printf 'ok    %s\n' "$1"; }
bad() {
  printf 'FAIL  %s\n' "$1"
  failures=$((failures + 1))
}
# expect NAME GOT WANT
expect() {
  if [[ $2 == "$3" ]]; then ok "$1"; else bad "$1"$'\n        got:  '"$2"$'\n        want: '"$3"; fi
}
# expect_match NAME GOT REGEX
expect_match() {
  if [[ $2 =~ $3 ]]; then ok "$1"; else bad "$1"$'\n        got:   '"$2"$'\n        match: '"$3"; fi
}
# Wine writes text with CR LF line ends.
wine_run() { lab_wine "$@" 2>&1 | tr -d '\r'; }
now_ms() { echo $((${EPOCHREALTIME/[.,]/} / 1000)); }
# Packets sent on the lab's link (/sys shows the machine's devices, /proc/net the lab's).
lab0_tx() { sed -n 's/^ *lab0: *//p' /proc/net/dev | awk '{ print $10 }'; }

# q [kdig args...]: one query, summed up as "STATUS[ aa]" followed by "; TYPE RDATA" for each
# answer record and "; ^NS NAME" for each name server of the authority section, both
# sorted; or, when no reply came, "UNSENT" for a query that could not even be sent (which
# fails at once), "TIMEOUT" for one that waited out its time, "FAILED" otherwise. The time
# is long so that a loaded machine cannot turn a slow answer into a failure.
q() {
  local out head items
  out=$(kdig +time=10 +retry=0 "$@" 2>&1) || {
    case $out in
      *"can't send query"*) echo UNSENT ;;
      *"response timeout"*) echo TIMEOUT ;;
      *) echo FAILED ;;
    esac
    return
  }
  head=$(awk '
    /->>HEADER<<-/ { match($0, /status: [A-Z]+/); status = substr($0, RSTART + 8, RLENGTH - 8) }
    /^;; Flags:/ { split($0, f, ";"); if (f[3] ~ / aa( |$)/) aa = " aa" }
    END { print status aa }' <<<"$out")
  items=$(awk '
    /^;; ANSWER SECTION:/ { sec = "answer"; next }
    /^;; AUTHORITY SECTION:/ { sec = "authority"; next }
    /^;; / || /^$/ { sec = ""; next }
    sec != "" {
      rdata = $5; for (i = 6; i <= NF; i++) rdata = rdata " " $i
      if (sec == "answer") print "1 " $4 " " rdata
      else if ($4 == "NS") print "2 ^NS " rdata
    }' <<<"$out" | sort | sed 's/^[12] /; /' | tr -d '\n')
  echo "$head$items"
}

# ---------------------------------------------------------------------------------------
# Inside the lab with a gateway: the records, the forwarders, containment, wine.

inside_records() {
  local out=$1 probe=$2
  now_ms >"$out/started"
  send_handles "$out"
  readlink /proc/self/ns/net >"$out/netns"
  echo "$LAB_ROOT" >"$out/root"

  expect "hosts file is the test's own" "$(cat /etc/hosts)" "$(cat "$out/hosts.in")"
  expect "resolv.conf lists the chosen servers" "$(cat /etc/resolv.conf)" \
    $'nameserver 127.53.0.2\nnameserver 127.53.0.1'
  printf '10.0.0.1\tpinned\n' >/etc/.hosts-new && mv /etc/.hosts-new /etc/hosts
  expect "a file renamed over /etc/hosts lands in LAB_ETC" "$(cat "$LAB_ETC/hosts")" \
    $'10.0.0.1\tpinned'

  local tx_before
  tx_before=$(lab0_tx)
  local A2="NOERROR; A 192.0.2.1; A 192.0.2.2"
  local entry server flags name type want
  # server | kdig flags | name | type | expected summary
  local -a table=(
    "$LAB_UNBOUND||www.lab.test|A|$A2"
    "$LAB_UNBOUND||alias.lab.test|A|NOERROR; A 192.0.2.20; CNAME host.sub.lab.test."
    "$LAB_UNBOUND||chain.lab.test|A|NOERROR; A 192.0.2.20; CNAME alias.lab.test.; CNAME host.sub.lab.test."
    "$LAB_UNBOUND||back.sub.lab.test|A|NOERROR; A 192.0.2.1; A 192.0.2.2; CNAME www.lab.test."
    "$LAB_UNBOUND||loop-a.lab.test|A|SERVFAIL"
    "$LAB_UNBOUND||txt.lab.test|A|NOERROR"
    "$LAB_UNBOUND||txt.lab.test|TXT|NOERROR; TXT \"this name has no address\""
    "$LAB_UNBOUND||missing.lab.test|A|NXDOMAIN"
    "$LAB_UNBOUND||printer.corp|A|NXDOMAIN"
    "$LAB_UNBOUND||www.lame.lab.test|A|SERVFAIL"
    "$LAB_UNBOUND||lab.test|NS|NOERROR; NS ns1.lab.test.; NS ns2.lab.test."
    "$LAB_UNBOUND||sub.lab.test|NS|NOERROR; NS ns.sub.lab.test."
    "$LAB_UNBOUND||override.lab.test|A|NOERROR; A 192.0.2.10"
    "$LAB_ROOTNS|+norecurse|www.lab.test|A|NOERROR; ^NS ns1.lab.test.; ^NS ns2.lab.test."
    "$LAB_ROOTNS|+norecurse|printer.corp|A|NXDOMAIN aa"
    "$LAB_AUTH1|+norecurse|www.lab.test|A|NOERROR aa; A 192.0.2.1; A 192.0.2.2"
    "$LAB_AUTH1B|+norecurse|www.lab.test|A|NOERROR aa; A 192.0.2.1; A 192.0.2.2"
    "$LAB_AUTH1|+norecurse|lab.test|NS|NOERROR aa; NS ns1.lab.test.; NS ns2.lab.test."
    "$LAB_AUTH1|+norecurse|alias.lab.test|A|NOERROR aa; CNAME host.sub.lab.test.; ^NS ns.sub.lab.test."
    "$LAB_AUTH1|+norecurse|loop-a.lab.test|A|NOERROR aa; CNAME loop-a.lab.test.; CNAME loop-b.lab.test."
    "$LAB_AUTH1|+norecurse|txt.lab.test|A|NOERROR aa"
    "$LAB_AUTH1|+norecurse|missing.lab.test|A|NXDOMAIN aa"
    "$LAB_AUTH1|+norecurse|host.sub.lab.test|A|NOERROR; ^NS ns.sub.lab.test."
    "$LAB_AUTH1|+norecurse|www.lame.lab.test|A|NOERROR; ^NS ns.lame.lab.test."
    "$LAB_AUTH2|+norecurse|host.sub.lab.test|A|NOERROR aa; A 192.0.2.20"
    "$LAB_AUTH2|+norecurse|back.sub.lab.test|A|NOERROR aa; CNAME www.lab.test."
    "$LAB_REFUSED|+norecurse|www.lab.test|A|REFUSED"
    "$LAB_DNSMASQ||override.lab.test|A|NOERROR aa; A 192.0.2.99"
    "$LAB_DNSMASQ||intranet.corp|A|NOERROR aa; A 192.0.2.88"
    "$LAB_DNSMASQ||www.lab.test|A|$A2"
    "$LAB_DNSMASQ||printer.corp|A|NXDOMAIN"
  )
  for entry in "${table[@]}"; do
    IFS='|' read -r server flags name type want <<<"$entry"
    # shellcheck disable=SC2086 # no flags is no word
    expect "@$server $flags $name $type" "$(q "@$server" $flags "$name" "$type")" "$want"
  done

  local r t0 took
  # A query that cannot be sent fails at once, without waiting for a reply.
  for r in $LAB_PUBLIC_RESOLVERS; do
    expect "public resolver $r gets no query: it fails at once" "$(q "@$r" www.lab.test A)" UNSENT
  done
  t0=$(now_ms)
  expect "the silent server never answers" "$(q "@$LAB_SILENT" +time=1 www.lab.test A)" TIMEOUT
  took=$(($(now_ms) - t0))
  ((took >= 900)) && ok "... it times out (${took} ms)" || bad "silent server failed after ${took} ms"

  if [[ -n $probe ]]; then
    local got
    got=$(wine_run "$probe" "$LAB_UNBOUND" www.lab.test | tr ' ' '\n' | sort | xargs)
    expect "wine: a Windows query reaches unbound" "$got" "192.0.2.1 192.0.2.2 NOERROR"
    expect "wine: through dnsmasq" "$(wine_run "$probe" "$LAB_DNSMASQ" override.lab.test)" \
      "NOERROR 192.0.2.99"
    # WSAEHOSTUNREACH from connect: it failed before anything was sent or awaited.
    got=$(wine_run "$probe" 8.8.8.8 www.lab.test) || true
    expect_match "wine: a public resolver fails at once" "$got" \
      '^error: connect: 10065 after [0-9]+ ms$'
    local p found=""
    for p in /proc/[0-9]*; do
      [[ $(cat "$p/comm" 2>/dev/null) == wineserver* ]] && found=$(readlink "$p/ns/net")
    done
    expect "wine: its wineserver runs in the lab" "$found" "$(cat "$out/netns")"
  fi
  expect "loopback and public traffic never touched the link" \
    "$(lab0_tx)" "$tx_before"

  local route
  route=$(awk '$2 == "00000000" { print $1, $3 }' /proc/net/route)
  expect "/proc/net/route shows the default route" "$route" "lab0 0100350A"
  expect "the lab's links" "$(ip -o link | awk -F': ' '{ print $2 }' | xargs)" "lo lab0@if2"
  local -a gw=(nsenter "--net=$LAB_GATEWAY_NS" --)
  expect "the gateway's links" "$("${gw[@]}" ip -o link | awk -F': ' '{ print $2 }' | xargs)" \
    "lo lab1@if2"
  expect "the gateway forwards nothing" "$("${gw[@]}" cat /proc/sys/net/ipv4/ip_forward)" 0
  expect "@gateway gateway.lab.test" "$(q "@$LAB_GATEWAY" gateway.lab.test A)" \
    "NOERROR aa; A 192.0.2.53"
  expect "@gateway forwards to unbound" "$(q "@$LAB_GATEWAY" override.lab.test A)" \
    "NOERROR; A 192.0.2.10"
  if [[ -n $probe ]]; then
    expect "wine: the gateway answers" "$(wine_run "$probe" "$LAB_GATEWAY" gateway.lab.test)" \
      "NOERROR 192.0.2.53"
  fi
  echo "$failures" >"$out/failures"
}

# Inside the lab without a gateway: no default route, the defaults for /etc, and an exit
# status that lab.sh must pass through.
inside_plain() {
  local out=$1
  send_handles "$out"
  echo "$LAB_ROOT" >"$out/root"
  expect "no gateway: no default route" "$(awk '$2 == "00000000"' /proc/net/route)" ""
  expect "no gateway: LAB_GATEWAY is empty" "$LAB_GATEWAY" ""
  expect "no gateway: only loopback" "$(ip -o link | awk -F': ' '{ print $2 }' | xargs)" "lo"
  expect "default resolv.conf names unbound" "$(cat /etc/resolv.conf)" "nameserver 127.53.0.1"
  expect_match "default hosts file" "$(cat /etc/hosts)" $'^127\\.0\\.0\\.1\tlocalhost\n'
  expect "no gateway: public resolvers still fail" "$(q @8.8.8.8 www.lab.test A)" UNSENT
  echo "$failures" >"$out/failures"
  exit 3
}

# ---------------------------------------------------------------------------------------
# Outside: run the lab several ways and look for anything left behind.

# held DIR [--terminate] -- lab.sh run ...: runs the lab while holding its namespaces by the
# handles that the command inside sends (lab_handles.py explains why); DIR/left then lists
# what of them is left, for leftovers.
held() {
  local dir=$1
  shift
  python3 "$here/lab_handles.py" run "$dir/handles" "$dir/left" "$@"
}
send_handles() { python3 "$here/lab_handles.py" send "$1/handles"; }

# leftovers DIR: what remains of the lab whose handles held() kept and whose root (its
# scratch directory, a name of its own) the command wrote to DIR/root.
leftovers() {
  local dir=$1 left=""
  if [[ -f $dir/left ]]; then
    left=$(tr '\n' ';' <"$dir/left" | sed 's/;/; /g')
  else
    left="no report of the lab's handles; "
  fi
  if [[ -s $dir/root ]]; then
    [[ -e $(<"$dir/root") ]] && left+="$(<"$dir/root") still exists; "
    grep -qF "$(<"$dir/root")" /proc/self/mountinfo && left+="a mount of $(<"$dir/root"); "
  else
    left+="the command never ran; "
  fi
  echo "${left%; }"
}

# first_boot DIR: lab_wine on an empty wine cache, with a stand-in wine whose boot takes no
# time. The boot's note must reach the lab's standard error and never the output of the
# program that lab_wine runs, which callers compare; a lab whose standard error is a file
# opened without O_APPEND keeps the note in its log, so as not to overwrite the command's
# writes there.
first_boot() {
  local dir=$1 err
  mkdir -p "$dir/bin"
  cat >"$dir/bin/wine64" <<'EOF'
#!/bin/sh
case $1 in
  --version) echo standin ;;
  wineboot) mkdir -p "$WINEPREFIX/drive_c" ;;
  cmd) ;;
  *) echo "out $*"; echo "err $*" >&2 ;;
esac
EOF
  printf '#!/bin/sh\n' >"$dir/bin/wineserver"
  chmod 755 "$dir/bin/wine64" "$dir/bin/wineserver"
  local -a lab_cmd=(env LAB_WINE_LOADER="$dir/bin/wine64" "$lab" run -- "$BASH" -c
    'echo "$(lab_wine a.exe 1 2>&1)|$(lab_wine b.exe 2 2>&1)"; echo tail >&2')
  local booted="lab: booting a wine prefix once into $dir/pipe/prefix-standin"
  err=$(LAB_WINE_CACHE=$dir/pipe "${lab_cmd[@]}" 2>&1 >"$dir/out")
  expect "first boot: the programs' output is their own" "$(<"$dir/out")" \
    "out a.exe 1"$'\n'"err a.exe 1|out b.exe 2"$'\n'"err b.exe 2"
  expect_match "... the note is on the lab's standard error, once" "$err" \
    "^lab: ready in [^"$'\n'"]*"$'\n'"$booted"$'\n'"tail\$"
  expect "... and the booted prefix is kept" "$(ls -A "$dir/pipe/prefix-standin")" \
    $'.booted\ndrive_c'
  LAB_WINE_CACHE=$dir/file "${lab_cmd[@]}" >/dev/null 2>"$dir/err"
  expect_match "first boot, the lab's standard error a plain file: it is intact" \
    "$(<"$dir/err")" $'^lab: ready in [^\n]*\ntail$'
}

main() {
  local probe=""
  if [[ ${1-} == --win-probe ]]; then
    probe=$(readlink -f "$2")
    [[ -f $probe ]] || {
      echo "selftest: $2 not found (build the lab_dns_probe target)" >&2
      exit 1
    }
  fi
  [[ $EUID -eq 0 ]] || {
    echo "selftest: needs root" >&2
    exit 1
  }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  local f standins=()
  for f in hosts resolv.conf; do
    if [[ -f /etc/$f ]]; then
      printf '# stand-in for the machine'"'"'s %s, written by the lab self-test\n' "$f" >"$work/$f"
      mount --bind "$work/$f" "/etc/$f"
      standins+=("$f")
    fi
  done

  echo "== a lab with a gateway"
  mkdir "$work/a"
  printf '127.0.0.1\tlocalhost\n192.0.2.7\tfixture.example\n' >"$work/a/hosts.in"
  local t0 status=0
  t0=$(now_ms)
  held "$work/a" -- "$lab" run --gateway --hosts "$work/a/hosts.in" --nameserver dnsmasq \
    --nameserver 127.53.0.1 -- "$BASH" "${BASH_SOURCE[0]}" __records "$work/a" "$probe" || status=$?
  expect "the command's status passes through" "$status" 0
  # About half a second on a quiet machine. The lab's own start-up limit bounds the servers;
  # this bound only catches a start that hangs, and leaves a loaded machine its room.
  if [[ -s $work/a/started ]]; then
    local startup=$(($(<"$work/a/started") - t0))
    ((startup < 120000)) && ok "start-up took ${startup} ms" || bad "start-up took ${startup} ms"
  fi
  failures=$((failures + $(cat "$work/a/failures" 2>/dev/null || echo 1)))
  expect "nothing left behind" "$(leftovers "$work/a")" ""

  echo "== a lab without a gateway"
  mkdir "$work/b"
  status=0
  held "$work/b" -- "$lab" run -- "$BASH" "${BASH_SOURCE[0]}" __plain "$work/b" || status=$?
  expect "the command's exit status 3 passes through" "$status" 3
  failures=$((failures + $(cat "$work/b/failures" 2>/dev/null || echo 1)))
  expect "nothing left behind" "$(leftovers "$work/b")" ""

  echo "== a lab ended by SIGTERM"
  mkdir "$work/c"
  status=0
  held "$work/c" --terminate -- "$lab" run -- "$BASH" -c 'echo "$LAB_ROOT" >"$2/root"
    python3 "$1" send "$2/handles" && exec sleep 1000' term "$here/lab_handles.py" "$work/c" \
    2>/dev/null || status=$?
  expect "SIGTERM gives status 143" "$status" 143
  # The command would sleep 1000 s: ending within a minute means it did not wait for it.
  local took
  took=$(cat "$work/c/left.teardown" 2>/dev/null || echo 999999)
  ((took < 60000)) && ok "teardown took ${took} ms" || bad "teardown took ${took} ms"
  expect "nothing left behind" "$(leftovers "$work/c")" ""

  echo "== the first lab_wine of a machine boots the prefix"
  first_boot "$work/e"

  echo "== the lab refuses to start"
  local entry want got
  # expected message | arguments
  local -a refusals=(
    "lab: no command given (usage: lab.sh run [options] -- command [args...])|run"
    "lab: --hosts needs a readable file|run --hosts $work/missing -- true"
    "lab: --nameserver takes an IP address or unbound, dnsmasq, gateway, silent: resolver|run --nameserver resolver -- true"
    "lab: unknown option --gw (usage: lab.sh run [options] -- command [args...])|run --gw -- true"
    "lab: lab.sh wine runs only inside a lab (lab.sh run -- command)|wine x.exe"
  )
  for entry in "${refusals[@]}"; do
    IFS='|' read -r want got <<<"$entry"
    status=0
    # shellcheck disable=SC2086 # the arguments are words
    got=$("$lab" $got 2>&1) || status=$?
    expect "refused: $want" "$status $got" "125 $want"
  done
  mkdir "$work/d"
  status=0
  got=$("$lab" run --timeout 0 -- touch "$work/d/ran" 2>&1) || status=$?
  expect_match "a server not ready in time ends the lab" "$status ${got%%$'\n'*}" \
    '^125 lab: [a-z0-9-]+ \(127\.53\.0\.[0-9]\) did not answer within 0 s; its log:$'
  expect "... without running the command" "$(ls "$work/d")" ""

  for f in "${standins[@]}"; do
    expect "the machine's /etc/$f is untouched" "$(cat "/etc/$f")" \
      "# stand-in for the machine's $f, written by the lab self-test"
  done
  [[ -n $probe ]] || echo "note: no --win-probe given, wine checks skipped"
  if ((failures)); then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}

# The run happens in a mount namespace of its own, where files that main writes lie over the
# machine's /etc/hosts and /etc/resolv.conf: the lab must leave those alone, and they are
# what "untouched" is checked on, whatever else on the machine rewrites the real ones (a
# DHCP client renews resolv.conf when it likes).
case ${1-} in
  __records) shift; inside_records "$@" ;;
  __plain) shift; inside_plain "$@" ;;
  __main) shift; main "$@" ;;
  *)
    [[ $EUID -eq 0 ]] || {
      echo "selftest: needs root" >&2
      exit 1
    }
    exec unshare --mount --propagation private -- "$BASH" "${BASH_SOURCE[0]}" __main "$@"
    ;;
esac
