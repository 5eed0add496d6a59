#!/usr/bin/env bash
# Installs everything the build needs on a Debian 12 machine and prepares the
# AngelScript sources (Debian's source package plus our patch) under .deps/.
# Idempotent and non-interactive; a second run with nothing to do is quick.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/.deps"
mkdir -p "$deps"

packages=(
  build-essential cmake ninja-build pkg-config ccache dpkg-dev patch
  libsdl2-dev libgl-dev libegl-dev libgl1-mesa-dri libglew-dev
  libopenal-dev libvorbis-dev libogg-dev libfreetype-dev libpng-dev zlib1g-dev
  libcurl4-openssl-dev libsqlite3-dev libsodium-dev libdw-dev libsecret-1-dev
  libcpp-httplib-dev libmicrohttpd-dev libpq-dev postgresql
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev
  angelscript-doc xvfb xdotool
  gnome-keyring dbus
  clang libclang-rt-14-dev clang-format
  vorbis-tools
  fonts-dejavu-core
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

updated=0
apt_update() {
  if [ $updated -eq 0 ]; then
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    updated=1
  fi
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_update
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- AngelScript from Debian's source package -------------------------------
as_version=2.35.1
patch_file="$root/patches/angelscript.patch"
patch_sum=none
[ -s "$patch_file" ] && patch_sum=$(sha256sum "$patch_file" | cut -c1-16)
as_dir="$deps/angelscript"
stamp="$as_dir/.mopwright-stamp"
want="$as_version $patch_sum"

if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  # deb-src entries mirror the machine's own deb entries, so no host is named here.
  src_list=/etc/apt/sources.list.d/mopwright-deb-src.sources
  if ! apt-get source --print-uris angelscript >/dev/null 2>&1; then
    tmp=$(mktemp)
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && [ "$f" != "$src_list" ] || continue
      case "$f" in *disabled*) continue ;; esac
      sed -e 's/^Types:.*/Types: deb-src/' "$f" >>"$tmp"
      echo >>"$tmp"
    done
    if [ -f /etc/apt/sources.list ]; then
      grep -E '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' >"${tmp}.list" || true
      if [ -s "${tmp}.list" ]; then
        "${sudo_cmd[@]}" cp "${tmp}.list" /etc/apt/sources.list.d/mopwright-deb-src.list
      fi
      rm -f "${tmp}.list"
    fi
    if [ -s "$tmp" ]; then "${sudo_cmd[@]}" cp "$tmp" "$src_list"; fi
    rm -f "$tmp"
    updated=0
    apt_update
  fi

  work="$deps/angelscript-src"
  rm -rf "$work" "$as_dir"
  mkdir -p "$work"
  (cd "$work" && apt-get source -qq --download-only angelscript >/dev/null 2>&1 && dpkg-source -x ./*.dsc src 2>/dev/null >/dev/null)
  src="$work/src"
  [ -d "$src/angelscript/source" ] || { echo "setup: unexpected AngelScript source layout" >&2; exit 1; }
  grep -q "\"$as_version" "$src/angelscript/include/angelscript.h" || {
    echo "setup: Debian's AngelScript is not $as_version" >&2; exit 1; }
  mv "$src" "$as_dir"
  rm -rf "$work"
  if [ -s "$patch_file" ]; then
    (cd "$as_dir" && patch -p1 --quiet <"$patch_file")
  fi
  echo "$want" >"$stamp"
  echo "setup: AngelScript $as_version ready in $as_dir"
fi
