#!/usr/bin/env bash
# Fetches Debian's source package PACKAGE, of the release this machine runs,
# and unpacks it with Debian's patches applied into
# build/cache/debian-source/PACKAGE/source (printed at the end), for a cross
# build that compiles a library Debian ships for Linux only. Once unpacked it
# is left alone, so a later run needs no network.
#
# The source entries are made from the machine's own Debian entries
# (/etc/apt/sources.list, /etc/apt/sources.list.d/debian.sources), with
# deb-src for deb, in a private apt folder beside the sources: the system's
# apt set-up is not changed, and apt checks the files against the signed
# index as it does for binary packages.
#
#   scripts/debian-source.sh PACKAGE      (scripts/setup.sh: yaml-cpp, snappy)
set -euo pipefail

if [ "$#" -ne 1 ] || [[ ! "$1" =~ ^[a-z0-9][a-z0-9.+-]+$ ]]; then
  echo "usage: $0 PACKAGE (a Debian source package's name)" >&2
  exit 2
fi
package=$1
cd "$(dirname "$0")/.."
cache="$PWD/build/cache/debian-source"
destination="$cache/$package"
stamp="$destination/source/.unpacked"

if [ -e "$stamp" ]; then
  echo "$destination/source"
  exit 0
fi

apt_root="$cache/apt"
mkdir -p "$apt_root/sources.list.d" "$apt_root/lists/partial" "$apt_root/archives/partial"
: >"$apt_root/sources.list"
# One-line entries: "deb [options] address suite components" gives the same with deb-src.
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt_root/sources.list"
fi
# Stanzas (deb822): each stanza whose Types name deb, with Types: deb-src.
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  awk 'BEGIN { RS = ""; ORS = "" }
       {
         n = split($0, lines, "\n"); binary = 0; stanza = ""
         for (i = 1; i <= n; i++) {
           if (lines[i] ~ /^#/) continue
           if (lines[i] ~ /^Types:/) {
             if (lines[i] ~ /[[:space:]]deb([[:space:]]|$)/) binary = 1
             lines[i] = "Types: deb-src"
           }
           stanza = stanza lines[i] "\n"
         }
         if (binary) print stanza "\n"
       }' /etc/apt/sources.list.d/debian.sources >"$apt_root/sources.list.d/debian-source.sources"
fi
if [ ! -s "$apt_root/sources.list" ] && [ ! -s "$apt_root/sources.list.d/debian-source.sources" ]; then
  echo "$0: no Debian entry in /etc/apt/sources.list or /etc/apt/sources.list.d/debian.sources" >&2
  exit 1
fi

apt_options=(
  -o "Dir::Etc::SourceList=$apt_root/sources.list"
  -o "Dir::Etc::SourceParts=$apt_root/sources.list.d"
  -o "Dir::State::Lists=$apt_root/lists"
  -o "Dir::Cache=$apt_root"
  -o "Dir::Cache::Archives=$apt_root/archives"
  # Downloads run as this user, who owns the private folder.
  -o "APT::Sandbox::User=$(id -un)"
)
# Runs a step quietly, showing what it said when it fails.
quietly() {
  local output
  if ! output=$("$@" 2>&1); then
    echo "$output" >&2
    echo "$0: failed: $*" >&2
    exit 1
  fi
}
echo "Fetching Debian's source package $package" >&2
quietly apt-get "${apt_options[@]}" -q update
rm -rf "$destination"
mkdir -p "$destination"
(cd "$destination" && quietly apt-get "${apt_options[@]}" -q --download-only source "$package")
dsc=$(find "$destination" -maxdepth 1 -name '*.dsc' | head -n 1)
if [ -z "$dsc" ]; then
  echo "$0: apt-get source $package left no .dsc in $destination" >&2
  exit 1
fi
# dpkg-source checks the files against the .dsc and applies Debian's patches. It cannot
# check the .dsc's signature without Debian's developer keys, which it says: apt has
# already checked every file against the index that the archive's key signs.
quietly dpkg-source -x "$dsc" "$destination/source"
touch "$stamp"
echo "$destination/source"
