#!/usr/bin/env bash
# Builds the container image from this checkout with podman, without any
# registry, and runs it: --version, secrets refused for their mode and their
# owner with a message that says what to do, then a base and a rover
# relaying exact bytes through the caster, which runs as the image's own
# user with a mounted config, the clients file as a secret and a volume it
# records to; SIGHUP reloads it, and podman stop ends it with its stopped
# line and status 0. Prints the image's size, which must stay within 10 MB.
#
# Runs as root (rootful podman with runc: crun refuses a hybrid cgroup
# layout) and needs podman, runc, debootstrap, openssl and python3. The
# Containerfile's Debian base is made here with debootstrap from the
# package mirror, the only network the build needs, and kept under
# build/container for the next run. The caster's run happens in network
# and mount namespaces of this script's own (.ci/isolated), the container
# on their host network.
#
# Usage: packaging/check-container.sh [--base]
# --base only makes the base image (network and disk, little CPU), so CI
# can do that early and build the image later, where the cores are free.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

fail() { echo "check-container: FAIL: $*" >&2; exit 1; }
note() { echo "check-container: $*"; }

[ "$(id -u)" -eq 0 ] || fail "rootful podman needs root"
for tool in podman runc debootstrap openssl python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (apt-get install $tool)"
done

work=$root/build/container
image=localhost/corvanel:check
name=corvanel-check
# podman's defaults that this machine refuses: crun, and a nofile limit
# (1048576) above the hard limit. Both for the build's RUN steps as for the
# caster.
mkdir -p "$work"
export CONTAINERS_CONF=$work/containers.conf
hardFiles=$(ulimit -Hn)
files=16384
[ "$hardFiles" = unlimited ] || [ "$hardFiles" -ge "$files" ] || files=$hardFiles
cat >"$CONTAINERS_CONF" <<EOF
[containers]
default_ulimits = ["nofile=$files:$files", "nproc=4096:4096"]
[engine]
runtime = "runc"
EOF

if [ "${1:-}" != --run ]; then
  started=$SECONDS
  # The base the Containerfile names, made as Debian makes its own.
  base=$(sed -n 's/^FROM \([^ ]*\) AS build$/\1/p' Containerfile)
  [ -n "$base" ] || fail "the Containerfile names no build stage"
  if ! podman image exists "$base"; then
    tree=$work/debian-base
    if [ ! -e "$tree.done" ]; then
      rm -rf "$tree"
      debootstrap --variant=minbase bookworm "$tree" http://deb.debian.org/debian >"$work/debootstrap.log" ||
        fail "debootstrap failed: $(tail -n3 "$work/debootstrap.log")"
      touch "$tree.done"
    fi
    tar -C "$tree" -c . | podman import - "$base" >/dev/null
    note "imported the Debian tree as $base in $((SECONDS - started)) s"
  fi
  [ "${1:-}" != --base ] || exit 0
  started=$SECONDS
  # The last run's image, which would otherwise be left without a name.
  podman rmi "$image" >/dev/null 2>&1 || true
  # On the machine's network, for the package mirror. The build stage's
  # image is not kept (--layers=false): a checkout rebuilds it anyway.
  podman build --pull=never --network=host --layers=false -t "$image" -f Containerfile . \
    >"$work/build.log" 2>&1 || fail "podman build failed: $(tail -n20 "$work/build.log")"
  note "built $image in $((SECONDS - started)) s"
  size=$(podman image inspect "$image" --format '{{.Size}}')
  note "image size: $size bytes ($((size / 1000)) kB)"
  [ "$size" -le 10000000 ] || fail "the image is larger than 10 MB"
  exec .ci/isolated "$0" --run
fi

run=$work/run
rm -rf "$run"
mkdir -p "$run/etc"
cleanup() {
  status=$?
  podman rm -f "$name" >/dev/null 2>&1 || true
  podman rm -f "$name-refused" >/dev/null 2>&1 || true
  podman secret rm clients-check >/dev/null 2>&1 || true
  podman volume rm corvanel-check-data >/dev/null 2>&1 || true
  exit "$status"
}
trap cleanup EXIT
trap "exit 1" INT TERM

version=$(sed -n 's/^project(corvanel VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
got=$(podman run --rm --network=host "$image" --version)
[ "$got" = "corvanel $version" ] || fail "--version printed '$got', not 'corvanel $version'"
note "--version: $got"
user=$(podman image inspect "$image" --format '{{.Config.User}}')
[ "$user" = 10001:10001 ] || fail "the image's user is '$user', not 10001:10001"

cat >"$run/etc/corvanel.conf" <<'EOF'
clients_file = '/run/secrets/clients'
record_dir = '/var/lib/corvanel/recordings'
log = 'operator'
EOF
sourcePassword=check-source-pw
printf 'rover:%s\n' "$(openssl passwd -6 rover-pw)" >"$run/clients"
podman secret create clients-check "$run/clients" >/dev/null
podman volume rm corvanel-check-data >/dev/null 2>&1 || true
caster=(--network=host -v "$run/etc:/etc/corvanel:ro" -v corvanel-check-data:/var/lib/corvanel
        -e CORVANEL_SOURCE_PASSWORD="$sourcePassword")

# A secret the caster may not use stops it before it opens any port, with
# status 2 and a message that says what to do.
refusedWith() {  # SECRET-OPTION
  local said status=0
  # Bounded: a caster that took the secret would run on.
  said=$(timeout 20 podman run --rm --name "$name-refused" "${caster[@]}" \
           --secret "clients-check,target=clients,$1" "$image" 2>&1) || status=$?
  [ "$status" = 2 ] || fail "with the secret's $1 the caster ended with status $status: $said"
  printf '%s' "$said"
}
# podman's own mode for a secret (0444) lets everyone read it.
refused=$(refusedWith uid=10001)
[[ "$refused" == *"/run/secrets/clients: others may read or change it (mode 0444)"*"mode="* ]] ||
  fail "a secret readable by all is refused with: $refused"
note "a secret readable by all: refused, saying what to do"
# Its owner's alone, but the owner is not the caster's user.
refused=$(refusedWith mode=0400)
[[ "$refused" == *"/run/secrets/clients: Permission denied; "*"uid=10001,mode=0400"* ]] ||
  fail "a secret of another owner is refused with: $refused"
note "a secret of another owner: refused, saying what to do"

podman run -d --name "$name" "${caster[@]}" \
  --secret clients-check,target=clients,uid=10001,mode=0400 "$image" >/dev/null
# Waits for a line of the caster's log, within a bound.
waitLine() {  # TEXT
  local i
  for i in $(seq 100); do
    podman logs "$name" 2>&1 | grep -qF "$1" && return 0
    [ "$(podman inspect "$name" --format '{{.State.Running}}')" = true ] ||
      fail "the caster ended: $(podman logs "$name" 2>&1)"
    sleep 0.1
  done
  fail "no line '$1' within 10 s: $(podman logs "$name" 2>&1)"
}
waitLine "Clients listening on port 1103"
pid=$(podman inspect "$name" --format '{{.State.Pid}}')
uids=$(awk '/^Uid:/ { print $2, $3 }' "/proc/$pid/status")
[ "$uids" = "10001 10001" ] || fail "the caster runs as uid '$uids', not 10001"
note "the caster runs as uid 10001"

relayed=$(python3 packaging/check-container-relay.py "$sourcePassword" rover rover-pw) ||
  fail "the relay through the container: $(podman logs "$name" 2>&1 | tail -n 20)"
echo "$relayed"
sent=${relayed#relay-check: }
sent=${sent%% *}

podman kill --signal HUP "$name" >/dev/null
waitLine "clients file reloaded, 1 account"
note "SIGHUP: the clients file reloaded"

podman stop -t 10 "$name" >/dev/null
status=$(podman inspect "$name" --format '{{.State.ExitCode}}')
log=$(podman logs "$name" 2>&1)
[ "$status" = 0 ] || fail "podman stop ended it with status $status: $log"
last=$(tail -n1 <<<"$log")
[[ "$last" == *"Corvanel stopped" ]] || fail "the caster's last line is not its stopped line: $log"
note "podman stop: status 0, last line '$last'"

# The image's user writes its volume: the stream's hour file holds what the
# base sent.
volume=$(podman volume inspect corvanel-check-data --format '{{.Mountpoint}}')
recorded=$(find "$volume/recordings/CHECK" -name 'CHECK-*.rtcm3' -user 10001 -printf '%s\n' |
           awk '{ total += $1 } END { print total + 0 }')
[ "$recorded" = "$sent" ] || fail "the volume holds $recorded bytes of the stream, not $sent"
note "the volume holds the recorded stream, written by uid 10001"
