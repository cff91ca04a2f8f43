#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need.
#   scripts/install-deps.sh          for the host's own architecture
#   scripts/install-deps.sh arm64    also the AArch64 cross toolchain, the arm64 libraries (multiarch) and
#                                    qemu-user, which runs the cross-built programs (scripts/cross.sh)
# As root it runs apt-get; otherwise it prints the exact commands and stops.
set -euo pipefail

target=${1:-}
case "$target" in
  ""|"$(dpkg --print-architecture)") target="" ;;
  arm64) ;;
  *) echo "install-deps.sh: unknown architecture $target (known: arm64)" >&2; exit 1 ;;
esac

packages=(
  build-essential cmake ninja-build pkg-config
  nlohmann-json3-dev libboost-dev libgtest-dev libgmock-dev libbenchmark-dev
  libsystemd-dev libdlt-dev zlib1g-dev dlt-daemon dlt-tools libasio-dev
  clang libclang-rt-14-dev
  tshark python3-scapy faketime systemd
  lintian
)
if [ "$target" = arm64 ]; then
  # zlib1g-dev: libdlt's pkg-config file names -lz. pkgconf: aarch64-linux-gnu-pkg-config.
  packages+=(
    crossbuild-essential-arm64 qemu-user
    pkgconf:arm64 libdlt-dev:arm64 zlib1g-dev:arm64 libsystemd-dev:arm64
    libgtest-dev:arm64 libgmock-dev:arm64 libboost-dev:arm64 libfaketime:arm64
  )
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

add_architecture=()
if [ "$target" = arm64 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  add_architecture=(dpkg --add-architecture arm64)
fi
command=(apt-get install -y --no-install-recommends "${missing[@]}")
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  if [ ${#add_architecture[@]} -gt 0 ]; then
    echo "  ${add_architecture[*]}" >&2
  fi
  echo "  apt-get update && ${command[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ ${#add_architecture[@]} -gt 0 ]; then
  "${add_architecture[@]}"
fi
# tshark asks whether non-root users may capture; keep the default (no).
echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
apt-get update -qq
"${command[@]}"
