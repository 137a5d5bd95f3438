#!/usr/bin/env bash
# Installs the built Debian package, starts the installed application as an ordinary
# user under its own Xvfb with a temporary home, checks its window and its sidecar,
# ends it and removes the package again.
#   install-and-start.sh PACKAGE.deb
# Exit status 77: the machine does not allow the test (not root); 0: passed.
# Test runs of several checkouts share the machine's package database, so the whole
# install-start-remove cycle holds one lock. A package that was installed before the
# test is left installed (with this build's files): removing it would break a user's
# installation.
set -euo pipefail
deb=$(realpath "$1")
wait_seconds=${LARKSPIRE_PACKAGE_WAIT:-60}
user=nobody

fail() { echo "package test: $*" >&2; exit 1; }
# Process ids of the children of $1 named $2 (procps may be missing on a bare machine).
children_named() {
  local file stat rest
  for file in /proc/[0-9]*/stat; do
    { read -r stat <"$file"; } 2>/dev/null || continue
    rest=${stat##*) }
    [[ ${stat#*\(} == "$2) "* && ${rest#* } == "$1 "* ]] && echo "${stat%% *}"
  done
  return 0
}
[[ -f $deb ]] || fail "no package at $1 (make package builds it)"
if ((EUID != 0)); then echo "package test: needs root to install a package" >&2; exit 77; fi

exec 9>/tmp/larkspire-pro-package-test.lock
flock -w 900 9 || fail "another package test holds /tmp/larkspire-pro-package-test.lock"

installed_before=false
if dpkg-query -W -f='${Status}' larkspire-pro 2>/dev/null | grep -q 'install ok installed'; then
  installed_before=true
fi

work=$(mktemp -d /tmp/larkspire-package.XXXXXX)
chmod 711 "$work" # the user reaches its home inside
xvfb_pid='' host_pid=''
cleanup() {
  local status=$?
  [[ -n $host_pid ]] && { kill -KILL "$host_pid"; wait "$host_pid"; } 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  if ! $installed_before; then
    apt-get purge -y -qq -o DPkg::Lock::Timeout=300 larkspire-pro >/dev/null ||
      echo "package test: could not remove larkspire-pro" >&2
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

# apt-get takes a path only when it contains a slash.
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=300 "$deb" >/dev/null || fail "apt-get could not install $deb"
exe=$(readlink -f /usr/bin/larkspire-pro) || fail "/usr/bin/larkspire-pro is missing"
[[ -x $exe && -x $(dirname "$exe")/api ]] || fail "host and api are not installed side by side"
dpkg -L larkspire-pro | grep -qx /usr/share/applications/larkspire-pro.desktop ||
  fail "the desktop entry is not installed"

# A home, state and runtime folder of the user's own, as a desktop session would give.
home=$work/home
mkdir -p "$home/run"
chmod 700 "$home/run"
chown -R "$user:" "$home"

# Xvfb without an authorisation file admits local clients of any user.
Xvfb -displayfd 8 -nolisten tcp -screen 0 1600x1000x24 8>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for ((i = 0; i < wait_seconds * 10; i++)); do [[ -s $work/display ]] && break; sleep 0.1; done
display=:$(head -n1 "$work/display")
[[ $display != : ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"

setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups -- \
  env -i PATH=/usr/bin:/bin DISPLAY="$display" HOME="$home" XDG_RUNTIME_DIR="$home/run" \
  DBUS_SESSION_BUS_ADDRESS=disabled: \
  /usr/bin/larkspire-pro >"$work/stdout.log" 2>"$work/stderr.log" &
host_pid=$!

window=$(DISPLAY=$display timeout "$wait_seconds" xdotool search --sync --all --pid "$host_pid" \
  --name '^Larkspire Pro$' 2>/dev/null | head -n1) ||
  fail "no window titled \"Larkspire Pro\" appeared: $(tail -n 20 "$work/stderr.log")"
props=$(DISPLAY=$display xprop -id "$window" WM_CLASS WM_NORMAL_HINTS)
grep -q 'WM_CLASS(STRING) = "larkspire-pro"' <<<"$props" || fail "window class: $props"
grep -q 'program specified minimum size: 940 by 600' <<<"$props" || fail "size hints: $props"
geometry=$(DISPLAY=$display xdotool getwindowgeometry "$window")
grep -q 'Geometry: 1200x800' <<<"$geometry" || fail "window size: $geometry"

# The sidecar: a child of the host, the installed executable beside it, running as the
# user, and listening (its runtime descriptor names the host).
api_pid=''
descriptor=$home/run/larkspire-pro/api.json
for ((i = 0; i < wait_seconds * 10; i++)); do
  api_pid=$(children_named "$host_pid" api | head -n1)
  [[ -n $api_pid && -s $descriptor ]] && grep -q "\"parent_pid\": *$host_pid\b" "$descriptor" && break
  sleep 0.1
done
[[ -n $api_pid ]] || fail "the host started no api process"
[[ $(readlink "/proc/$api_pid/exe") == "$(dirname "$exe")/api" ]] ||
  fail "api runs from $(readlink "/proc/$api_pid/exe"), not beside the host"
[[ $(stat -c %U "/proc/$api_pid") == "$user" ]] || fail "api does not run as $user"
grep -q "\"parent_pid\": *$host_pid\b" "$descriptor" 2>/dev/null ||
  fail "the sidecar wrote no runtime descriptor for the host: $(cat "$descriptor" 2>&1)"

# Ending the application ends its sidecar too.
kill -TERM "$host_pid"
timeout "$wait_seconds" tail --pid="$host_pid" -f /dev/null || fail "the host did not end on SIGTERM"
host_pid=''
for ((i = 0; i < wait_seconds * 10; i++)); do kill -0 "$api_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$api_pid" 2>/dev/null || fail "api still runs after the host ended"
log="$home/.local/state/com.larkspire.pro/logs/Larkspire Pro.log"
[[ -s $log ]] || fail "no log at $log"
echo "package test: passed ($(basename "$deb"), installed at $(dirname "$exe"))"
