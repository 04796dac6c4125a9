#!/bin/sh
# Builds the boot image (default: the project's test kernel as payload; set BOOT_KERNEL=FILE for
# another kernel) and boots it on the simulated board, printing the serial console.
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DBOOT_KERNEL="${BOOT_KERNEL:-}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target image board-sim >/dev/null
exec "$build/sim/board-sim" "$build/image/boot.elf"
