#!/usr/bin/env bash
# Builds the release preset, makes the Debian packages (flashtally, flashtally-sim, flashtally-dbg) and checks
# them with lintian: any error or warning fails. The packages stay in build/release.
# FLASHTALLY_PACKAGE_MAINTAINER="Name <address>" names the packages' maintainer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)
maintainer=()
if [ -n "${FLASHTALLY_PACKAGE_MAINTAINER:-}" ]; then
  maintainer=(-DFLASHTALLY_PACKAGE_MAINTAINER="$FLASHTALLY_PACKAGE_MAINTAINER")
fi
cmake --preset release "${maintainer[@]}"
cmake --build --preset release -j "$jobs"
rm -f build/release/*.deb
(cd build/release && cpack -G DEB)
packages=(build/release/*.deb)
echo "== lintian ${packages[*]}"
# Info tags are shown, not counted.
lintian --fail-on error,warning --display-info "${packages[@]}"
echo "lintian: no error, no warning"
