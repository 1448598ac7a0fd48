#!/usr/bin/env bash
# Runs the test command on a fresh Debian 13 (trixie), from this machine:
# a minimal Debian 13 root made with debootstrap from Debian's archive, a
# fresh clone of the commit checked out here, tools/setup.sh and
# tools/test.sh inside it. The exit status is the test command's there.
#
# The root is made once and kept under $T29_DEBIAN13_CACHE (default
# /var/cache/t29flash/debian13), with the packages that setup.sh fetched;
# each run works on a copy of it, so every run starts from a bare minbase
# root. Needs root (or sudo), debootstrap (installed when missing) and
# Debian's archive.
set -eu
if [ "$(id -u)" -ne 0 ]; then exec sudo -- "$0" "$@"; fi
cd "$(dirname "$0")/.."
repo=$PWD
commit=$(git rev-parse HEAD)
cache=${T29_DEBIAN13_CACHE:-/var/cache/t29flash/debian13}
mirror=${T29_DEBIAN_MIRROR:-http://deb.debian.org/debian}
base=$cache/root        # the bare root, as debootstrap left it
archives=$cache/apt     # the packages setup.sh fetched, kept for the next run
complete=$base/.t29-complete

command -v debootstrap >/dev/null || {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
}
mkdir -p "$cache" "$archives"

# One run at a time: two would make the root, or fetch packages, together.
exec 9>"$cache/lock"
flock 9

# The marker is written last, once debootstrap has finished and the root
# runs its own apt: a root without it was cut short and is made again. A
# root older than a month is made again too, so that it follows the point
# releases.
if [ -f "$complete" ] && [ -n "$(find "$complete" -mtime +30)" ]; then rm -f "$complete"; fi
if [ ! -f "$complete" ]; then
  echo "making a Debian 13 root in $base"
  rm -rf "$base"
  debootstrap --variant=minbase trixie "$base" "$mirror" >"$cache/debootstrap.log" 2>&1 || {
    tail -20 "$cache/debootstrap.log"
    exit 1
  }
  chroot "$base" apt-get --version >/dev/null
  date -u +%FT%TZ >"$complete"
fi

work=$(mktemp -d /var/tmp/t29-debian13.XXXXXX)
root=$work/root
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  # Whatever is still mounted there is the host's: then nothing is removed.
  if grep -q " $work/" /proc/self/mounts; then
    echo "left $work in place: something is still mounted in it" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
bind() {  # bind SOURCE TARGET [mount options...]
  local target=$2
  mkdir -p "$target"
  mount "${@:3}" "$1" "$target"
  mounted+=("$target")
}

cp -a "$base" "$root"
rm -f "$root/.t29-complete"
cp /etc/resolv.conf "$root/etc/resolv.conf"
bind proc "$root/proc" -t proc
bind /dev "$root/dev" --bind
bind /dev/pts "$root/dev/pts" --bind
bind "$archives" "$root/var/cache/apt/archives" --bind

# /srv, not root's home: the tests run some of t29board as nobody, who must
# reach the clone.
git clone -q --no-local --no-checkout "$repo" "$root/srv/t29"
git -C "$root/srv/t29" fetch -q "$repo" HEAD  # a detached commit too
git -C "$root/srv/t29" checkout -q --detach "$commit"
chmod 755 "$root/srv" "$root/srv/t29"
echo "testing $commit on Debian $(cat "$root/etc/debian_version") in $root"
chroot "$root" /usr/bin/env -i HOME=/srv PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  bash -c 'cd /srv/t29 && tools/setup.sh && tools/test.sh'
