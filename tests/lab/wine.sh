# shellcheck shell=bash disable=SC2154 # _lab_wine and _lab_die come from lab.sh
# Sourced by lab.sh: "lab.sh wine", wine inside a running lab. The lab already holds a
# private /tmp/.wine-<uid>, and TMPDIR points into its tmpfs, so the wineserver starts here
# and its sockets live in the lab's network namespace.

_lab_cmd_wine() {
  set -euo pipefail
  [[ -n ${LAB_ROOT-} && -f $LAB_ROOT/.netns && $(<"$LAB_ROOT/.netns") == "$(readlink /proc/self/ns/net)" ]] ||
    _lab_die "lab.sh wine runs only inside a lab (lab.sh run -- command)"
  local prefix=${WINEPREFIX-} init=0
  while (($#)); do
    case $1 in
      --prefix)
        [[ $# -ge 2 ]] || _lab_die "--prefix needs a directory"
        prefix=$2
        shift 2
        ;;
      --init) init=1; shift ;;
      --) shift; break ;;
      *) break ;;
    esac
  done
  ((init || $#)) || _lab_die "usage: lab.sh wine [--prefix DIR] (--init | program.exe [args...])"
  [[ -x $_lab_wine ]] || _lab_die "$_lab_wine not found"
  # This wine keeps its server socket under $TMPDIR (in a directory named in the prefix's
  # "wineserver" file): inside the lab's tmpfs it cannot meet a server of the machine.
  export TMPDIR=$LAB_ROOT/tmp WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [[ -z $prefix ]]; then
    prefix=$(_lab_wine_scratch) || exit 125
  fi
  export WINEPREFIX=$prefix
  _lab_wine_warm || exit 125
  if ((init)); then
    echo "$WINEPREFIX"
    exit 0
  fi
  exec "$_lab_wine" "$@"
}

# The wineserver and wine's service processes inherit the standard streams of the wine run
# that starts them; a caller reading that run's output through a pipe would wait until they
# end. So the first run per prefix starts them with /dev/null, and the server stays up
# until the lab ends.
_lab_wine_warm() {
  mkdir -p "$WINEPREFIX"
  local mark
  mark=$LAB_ROOT/wine/warm-$(stat -c %d-%i "$WINEPREFIX")
  [[ -e $mark ]] && return 0
  (
    flock 9
    if [[ ! -e $mark ]]; then
      "$(dirname "$_lab_wine")/wineserver" -p </dev/null >/dev/null 2>&1 9>&- || true
      "$_lab_wine" cmd /c exit </dev/null >/dev/null 2>&1 9>&- ||
        _lab_die "wine does not start in $WINEPREFIX"
      touch "$mark"
    fi
  ) 9>"$LAB_ROOT/wine/.lock"
}

# One booted prefix per wine version, made once (inside a lab, so sealed) and kept on disk;
# each lab gets a writable overlay of it that vanishes with the lab.
_lab_wine_booted() {
  local cache=${LAB_WINE_CACHE:-/tmp/tavik-lab-wine-$EUID} version booted
  version=$("$_lab_wine" --version 2>/dev/null | tr -c 'A-Za-z0-9.\n' '_')
  booted=$cache/prefix-$version
  if [[ ! -f $booted/.booted ]]; then
    mkdir -p "$cache"
    (
      flock 9
      if [[ ! -f $booted/.booted ]]; then
        _lab_note "booting a wine prefix once into $booted"
        fresh=$(mktemp -d "$cache/boot.XXXXXX")
        # wineserver -w returns once the registry is saved and the server has ended.
        if ! WINEPREFIX=$fresh "$BASH" -c \
          '"$0" wineboot --init && "$(dirname "$0")/wineserver" -w' "$_lab_wine" \
          </dev/null >"$cache/boot.log" 2>&1 9>&-; then
          rm -rf "$fresh"
          echo "lab: wineboot failed, see $cache/boot.log" >&2
          exit 1
        fi
        touch "$fresh/.booted"
        rm -rf "$booted"
        mv "$fresh" "$booted"
      fi
    ) 9>"$cache/boot.lock" || return 1
  fi
  echo "$booted"
}

# _lab_note TEXT: a message of the lab itself, on the lab's standard error. A regular file
# opened without O_APPEND is left alone: a second writer there would overwrite what the
# command writes at the shared offset; such notes go to the lab's log instead.
_lab_note() {
  local sink=$LAB_ROOT/.stderr flags
  if [[ -p $sink || -c $sink ]]; then
    echo "lab: $1" 2>/dev/null >>"$sink" && return 0
  elif [[ -f $sink ]]; then
    flags=$(sed -n 's/^flags:[[:space:]]*//p' "$(readlink "$sink" | sed 's|/fd/|/fdinfo/|')")
    if [[ -n $flags ]] && ((8#$flags & 8#2000)); then
      echo "lab: $1" 2>/dev/null >>"$sink" && return 0
    fi
  fi
  echo "lab: $1" >>"$LAB_LOG/lab.log"
}

_lab_wine_scratch() {
  local booted dir=$LAB_ROOT/wine
  booted=$(_lab_wine_booted) || return 1
  (
    flock 9
    if ! mountpoint -q "$dir/prefix"; then
      mkdir -p "$dir/upper" "$dir/work" "$dir/prefix"
      mount -t overlay tavik-lab-prefix \
        -o "lowerdir=$booted,upperdir=$dir/upper,workdir=$dir/work" "$dir/prefix"
    fi
  ) 9>"$dir/.lock" || return 1
  echo "$dir/prefix"
}
