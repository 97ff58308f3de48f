#!/usr/bin/env bash
# Builds the two Debian packages (cmake --workflow --preset package), checks
# them with lintian and desktop-file-validate, installs them with apt, runs
# the installed program headless with HOME in a temporary folder, and removes
# and purges them again, checking that only the user's own files are left.
#
# Installing needs root (or sudo). Safe to run again: packages that an earlier
# run left installed are removed first, and they are removed on any failure.
set -euo pipefail

cd "$(dirname "$0")/.."

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

version=$(sed -n 's/^project(zarvo_desktop VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
deb_dir=build/package/deb
main_deb=$deb_dir/zarvo-desktop_${version}_${arch}.deb
window_deb=$deb_dir/zarvo-desktop-window_${version}_${arch}.deb
packages=(zarvo-desktop-window zarvo-desktop)
# What the packages install; none of it may outlive their removal.
installed_paths=(/usr/lib/zarvo-desktop /usr/bin/zarvo-desktop
  /usr/share/applications/zarvo-desktop.desktop
  /usr/share/icons/hicolor/scalable/apps/zarvo-desktop.svg
  /usr/share/man/man1/zarvo-desktop.1.gz
  /usr/share/doc/zarvo-desktop /usr/share/doc/zarvo-desktop-window)

fail() {
  echo "package-test: $*" >&2
  exit 1
}

apt_get() {
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 -y -q "$@"
}

# dpkg's word for the package's state; empty when dpkg has never heard of it.
package_status() {
  dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true
}

# The packages that dpkg still knows, installed or with files left to purge.
known_packages() {
  local package status_text
  for package in "${packages[@]}"; do
    status_text=$(package_status "$package")
    if [ -n "$status_text" ] && [ "$status_text" != not-installed ]; then
      echo "$package"
    fi
  done
}

# Purges what dpkg still knows; apt cannot name a package that it has
# forgotten (one without maintainer scripts is forgotten at its removal).
purge_packages() {
  local known
  mapfile -t known < <(known_packages)
  if [ "${#known[@]}" -gt 0 ]; then
    apt_get purge "${known[@]}"
  fi
}

# Removes, then purges, whichever of the packages dpkg still knows.
remove_packages() {
  local known
  mapfile -t known < <(known_packages)
  if [ "${#known[@]}" -gt 0 ]; then
    apt_get remove "${known[@]}"
  fi
  purge_packages
}

home=""
agent_pid=""
cleanup() {
  if [ -n "$agent_pid" ]; then
    kill "$agent_pid" 2>/dev/null || true
    wait "$agent_pid" 2>/dev/null || true
  fi
  remove_packages >/dev/null 2>&1 || true
  if [ -n "$home" ]; then
    rm -rf "$home"
  fi
}
trap cleanup EXIT

echo "--- build the packages"
rm -f "$deb_dir"/*.deb
cmake --workflow --preset package
[ -f "$main_deb" ] || fail "$main_deb was not built"
[ -f "$window_deb" ] || fail "$window_deb was not built"

echo "--- control fields"
main_depends=$(dpkg-deb -f "$main_deb" Depends)
window_depends=$(dpkg-deb -f "$window_deb" Depends)
grep -q 'zarvo-desktop-window' <<<"$(dpkg-deb -f "$main_deb" Recommends)" ||
  fail "zarvo-desktop does not recommend zarvo-desktop-window"
if grep -Eq 'webkit|gtk' <<<"$main_depends"; then
  fail "zarvo-desktop depends on the window libraries: $main_depends"
fi
grep -q 'libcurl4' <<<"$main_depends" || fail "zarvo-desktop lacks libcurl4: $main_depends"
grep -q 'libwebkit2gtk-4.1' <<<"$window_depends" ||
  fail "zarvo-desktop-window lacks WebKitGTK: $window_depends"
grep -q "zarvo-desktop (= $version)" <<<"$window_depends" ||
  fail "zarvo-desktop-window does not depend on its zarvo-desktop: $window_depends"

echo "--- lintian"
lintian_status=0
lintian_output=$(lintian --fail-on error --tag-display-limit 0 "$main_deb" "$window_deb" 2>&1) ||
  lintian_status=$?
grep -v 'running with root privileges' <<<"$lintian_output" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors"

echo "--- desktop-file-validate"
desktop-file-validate packaging/zarvo-desktop.desktop

echo "--- install"
remove_packages
apt_get install "./$main_deb" "./$window_deb"
[ "$(readlink -f /usr/bin/zarvo-desktop)" = /usr/lib/zarvo-desktop/zarvo-desktop ] ||
  fail "/usr/bin/zarvo-desktop does not lead to /usr/lib/zarvo-desktop/zarvo-desktop"
[ "$(readlink /usr/bin/zarvo-desktop)" = ../lib/zarvo-desktop/zarvo-desktop ] ||
  fail "/usr/bin/zarvo-desktop is not a relative link"
[ -f /usr/lib/zarvo-desktop/zarvo-desktop-window.so ] || fail "the window module is missing"
[ -f /usr/share/icons/hicolor/scalable/apps/zarvo-desktop.svg ] || fail "the icon is missing"
[ -f /usr/share/doc/zarvo-desktop/prometheus/agent.yml ] || fail "the Prometheus set-up is missing"
desktop-file-validate /usr/share/applications/zarvo-desktop.desktop
[ "$(man -w zarvo-desktop)" = /usr/share/man/man1/zarvo-desktop.1.gz ] ||
  fail "man -w zarvo-desktop finds $(man -w zarvo-desktop 2>&1)"

echo "--- run the installed program"
home=$(mktemp -d)
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
HOME=$home /usr/bin/zarvo-desktop --no-window --port "$port" 2>"$home/stderr" &
agent_pid=$!
python3 - "$port" <<'EOF'
"""The installed agent answers its state and serves the page with every file it loads."""
import json
import re
import sys
import time
import urllib.request

base = f"http://127.0.0.1:{sys.argv[1]}"


def get(path):
    with urllib.request.urlopen(base + path, timeout=5) as answer:
        return answer.status, answer.read()


deadline = time.monotonic() + 15
while True:
    try:
        state = json.loads(get("/api/state")[1])
        if state["running"] and state["latest_reading"]:
            break
    except OSError:
        pass
    if time.monotonic() > deadline:
        sys.exit("no host reading in /api/state within 15 s")
    time.sleep(0.2)
assert state["agent_version"] and "cpu_percent" in state["latest_reading"], state

status, page = get("/")
page = page.decode()
assert status == 200 and "<html" in page.lower(), page[:200]
# The page's own files, and every module its scripts import, transitively.
pending = re.findall(r'(?:src|href)="([^"#:]+)"', page)
assert "vendor/uPlot.iife.min.js" in pending and "vendor/uPlot.min.css" in pending, pending
seen = set()
while pending:
    path = pending.pop()
    if path in seen:
        continue
    seen.add(path)
    status, body = get("/" + path)
    assert status == 200 and body, path
    if path.endswith(".js"):
        folder = path.rsplit("/", 1)[0] + "/" if "/" in path else ""
        for module in re.findall(r'^import .* from "\./([^"]+)";', body.decode(), re.M):
            pending.append(folder + module)
assert any(p.startswith("js/") and p != "js/main.js" for p in seen), seen

status, metrics = get("/metrics")
assert status == 200 and b"\nzarvo_up 1\n" in metrics, metrics[:300]
print(f"served /api/state, /metrics and {len(seen)} files of the page")
EOF
kill -TERM "$agent_pid"
status=0
wait "$agent_pid" || status=$?
agent_pid=""
[ "$status" -eq 0 ] || fail "the agent ended with status $status after SIGTERM: $(cat "$home/stderr")"
user_files=("$home/.zarvo/config.yaml" "$home/.local/share/zarvo-desktop/logs/zarvo-desktop.log")
for file in "${user_files[@]}"; do
  [ -f "$file" ] || fail "the agent did not write $file"
done

echo "--- remove and purge"
apt_get remove "${packages[@]}"
for path in "${installed_paths[@]}"; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is left after apt-get remove"
done
purge_packages
for package in "${packages[@]}"; do
  status_text=$(package_status "$package")
  [ -z "$status_text" ] || [ "$status_text" = not-installed ] ||
    fail "$package is still known to dpkg as $status_text"
done
for file in "${user_files[@]}"; do
  [ -f "$file" ] || fail "removing the packages took the user's $file"
done
echo "package-test: passed"
