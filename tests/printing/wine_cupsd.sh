#!/usr/bin/env bash
# Runs a Windows test program under wine with a private cupsd as the system's spooler: wine's
# winspool hands documents to the CUPS server that CUPS_SERVER names. The cupsd keeps its
# configuration, spool, state and logs in a temporary folder, listens only on a Unix socket there,
# and holds one raw queue whose device is a loopback listener that keeps every byte it receives.
# The program learns the queue (QUILLORA_TEST_QUEUE) and that file (QUILLORA_TEST_RECEIVED) from
# its environment.
#   tests/printing/wine_cupsd.sh <wine-run> <prefix> <program.exe> [args...]
set -euo pipefail
wine_run=$1
prefix=$2
shift 2

dir=$(mktemp -d /tmp/quillora_wine_cupsd_XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir"/etc/ppd "$dir"/spool/tmp "$dir"/cache "$dir"/state/certs "$dir"/log
chmod 755 "$dir"
cat >"$dir/etc/cupsd.conf" <<EOF
Listen $dir/cups.sock
LogLevel warn
WebInterface No
Browsing No
BrowseLocalProtocols none
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
EOF
cat >"$dir/etc/cups-files.conf" <<EOF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
FileDevice No
Sandboxing Relaxed
EOF
if [ "$(id -u)" = 0 ]; then
  # cupsd refuses to run jobs as root: its backends run as lp, which must reach these folders.
  printf 'User lp\nGroup lp\nSystemGroup root\n' >>"$dir/etc/cups-files.conf"
  chown lp:lp "$dir"/spool "$dir"/spool/tmp "$dir"/cache "$dir"/state "$dir"/state/certs "$dir"/log
  chown root:lp "$dir"/etc
else
  printf 'SystemGroup %s\n' "$(id -gn)" >>"$dir/etc/cups-files.conf"
fi

/usr/sbin/cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" 2>"$dir/log/stderr" &
pids+=($!)
export CUPS_SERVER="$dir/cups.sock"
up=0
for _ in $(seq 300); do
  if lpstat -r >/dev/null 2>&1; then
    up=1
    break
  fi
  sleep 0.1
done
if [ "$up" != 1 ]; then
  echo "o cupsd privado não respondeu:" >&2
  cat "$dir/log/error_log" "$dir/log/stderr" >&2 2>/dev/null || true
  exit 1
fi

# The printer: one connection after another, every byte appended to the file; it ends by itself.
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(4)
s.settimeout(1)
with open(sys.argv[2], "w") as f:
    f.write(str(s.getsockname()[1]))
end = time.monotonic() + 600
with open(sys.argv[1], "ab", buffering=0) as out:
    while time.monotonic() < end:
        try:
            c, _ = s.accept()
        except socket.timeout:
            continue
        c.settimeout(30)
        try:
            while (b := c.recv(65536)):
                out.write(b)
        except OSError:
            pass
        c.close()
' "$dir/received" "$dir/port.tmp" &
pids+=($!)
for _ in $(seq 300); do
  [ -s "$dir/port.tmp" ] && break
  sleep 0.1
done
port=$(cat "$dir/port.tmp")
: >>"$dir/received"

queue="Quillora_Wine_$$"
lpadmin -p "$queue" -E -v "socket://127.0.0.1:$port" -m raw

rc=0
QUILLORA_TEST_QUEUE="$queue" QUILLORA_TEST_RECEIVED="Z:$dir/received" "$wine_run" "$prefix" "$@" || rc=$?
if [ "$rc" != 0 ]; then
  echo "registro do cupsd:" >&2
  cat "$dir/log/error_log" >&2 2>/dev/null || true
fi
exit "$rc"
