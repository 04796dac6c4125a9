#!/bin/sh
# Builds the boot image (default: the project's test kernel as payload; BOOT_KERNEL=FILE for
# another kernel, a raw image linked at 0x80060000) and boots it on the simulated board,
# printing the serial console. board-sim's summary goes to stderr.
set -e
kernel=""
# -m: a path that does not exist is reported by the configure step, which names it.
[ -n "${BOOT_KERNEL:-}" ] && kernel=$(realpath -m "$BOOT_KERNEL")
cd "$(dirname "$0")/.."
./scripts/setup.sh
build=${BUILD_DIR:-build}
echo "boot.sh: building the image in $build/ ..." >&2
cmake -S . -B "$build" -DBOOT_KERNEL="$kernel" >/dev/null
cmake --build "$build" -j"$(nproc)" --target image board-sim >/dev/null
exec "$build/sim/board-sim" "$build/image/boot.elf"
