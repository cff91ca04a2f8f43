#!/bin/bash
# The package's maintainer scripts on a root of their own (DPKG_ROOT), as dpkg runs them: install, the admin
# enables the gateway, upgrade, remove, reinstall, remove and purge. What is asserted is what systemd finds in
# /etc afterwards.
#   maintainer_scripts_test.sh DEBIAN_DIR DAEMON_UNIT GATEWAY_UNIT
set -euo pipefail
scripts=$1
units=("$2" "$3")
command -v deb-systemd-helper >/dev/null || { echo "needs deb-systemd-helper (Debian package init-system-helpers)"; exit 77; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/lib/systemd/system" "$root/stub"
# The user is not the scripts' business here, and no real one is made.
printf '#!/bin/sh\nexit 0\n' > "$root/stub/adduser"
chmod +x "$root/stub/adduser"
export DPKG_ROOT=$root PATH=$root/stub:$PATH DPKG_MAINTSCRIPT_PACKAGE=flashtally

failures=0
check() {
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
unpack() { cp "${units[@]}" "$root/lib/systemd/system/"; }
# dpkg takes the package's files away between prerm and postrm.
take_away() { rm -f "$root/lib/systemd/system/flashtally.service" "$root/lib/systemd/system/flashtally-doip.service"; }
run() { DPKG_MAINTSCRIPT_NAME=$1 sh "$scripts/$1" "${@:2}" >/dev/null 2>&1; }
wants() { [ -L "$root/etc/systemd/system/multi-user.target.wants/$1" ]; }
masked() { [ "$(readlink "$root/etc/systemd/system/$1" 2>/dev/null)" = /dev/null ]; }
not() { ! "$@"; }

unpack
run postinst configure ""
check "installed: the daemon enabled" wants flashtally.service
check "installed: the gateway not enabled" not wants flashtally-doip.service

deb-systemd-helper enable flashtally-doip.service >/dev/null
run prerm upgrade 0.1.0
unpack
run postinst configure 0.1.0
check "upgraded: the daemon still enabled" wants flashtally.service
check "upgraded: the admin's enable of the gateway kept" wants flashtally-doip.service

run prerm remove
take_away
run postrm remove
check "removed: the daemon's unit masked" masked flashtally.service
check "removed: the gateway's unit masked" masked flashtally-doip.service

unpack
run postinst configure ""
check "reinstalled: the daemon unmasked" not masked flashtally.service
check "reinstalled: the gateway unmasked" not masked flashtally-doip.service
check "reinstalled: the daemon enabled as before" wants flashtally.service
check "reinstalled: the gateway enabled as before" wants flashtally-doip.service

run prerm remove
take_away
run postrm remove
run postrm purge
left=$(cd "$root" && find etc var -name '*flashtally*' 2>/dev/null || true)
check "purged: no link, mask or state left ($left)" test -z "$left"

[ "$failures" -eq 0 ]
