#!/usr/bin/env bash
# Builds the release preset, makes the Debian packages (flashtally, flashtally-sim, flashtally-dbg) and checks
# them with lintian: any error or warning fails. The packages stay in build/release.
#   scripts/package.sh [ARCHITECTURE]   the host's architecture (default), or arm64: cross-built with the
#                                        preset release-aarch64, the packages in build/release-aarch64
# FLASHTALLY_PACKAGE_MAINTAINER="Name <address>" names the packages' maintainer.
set -euo pipefail
cd "$(dirname "$0")/.."

architecture=${1:-$(dpkg --print-architecture)}
case "$architecture" in
  "$(dpkg --print-architecture)") preset=release; scripts/install-deps.sh ;;
  arm64) preset=release-aarch64; scripts/install-deps.sh arm64 ;;
  *) echo "package.sh: unknown architecture $architecture (known: $(dpkg --print-architecture), arm64)" >&2; exit 1 ;;
esac
build=build/$preset
# JOBS: how many compile jobs at once; all cores by default.
jobs=${JOBS:-$(nproc)}
maintainer=()
if [ -n "${FLASHTALLY_PACKAGE_MAINTAINER:-}" ]; then
  maintainer=(-DFLASHTALLY_PACKAGE_MAINTAINER="$FLASHTALLY_PACKAGE_MAINTAINER")
fi
cmake --preset "$preset" "${maintainer[@]}"
cmake --build --preset "$preset" -j "$jobs"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)
packages=("$build"/*.deb)
echo "== lintian ${packages[*]}"
# Info tags are shown, not counted.
lintian --fail-on error,warning --display-info "${packages[@]}"
echo "lintian: no error, no warning"
