#!/usr/bin/env bash
# A package from ELF files: merges the bootloader's and the system's ELF files
# (their addresses and sizes from the memory-layout header) into OUT/fw.elf,
# then turns that into OUT/fw.binpkg, and prints the package's path.
#
#   examples/package_from_elf.sh MEM_H OUT BL_ELF AP_ELF [more -m options...]
#
# -g removes its input (OUT/fw.elf) and the ELF files it unpacks beside it, so
# OUT is a folder of its own, apart from BL_ELF and AP_ELF. BRENKO names the
# packer (build/bin/brenko by default); objdump and objcopy are Debian's ARM
# tools. The package is one of the draw road: a package of the regeneration
# road carries the product-manager file and the product's base file, which
# -m cannot take (no ELF files), so it is made with brenko -M from binaries.
set -euo pipefail
if [ $# -lt 4 ]; then
  sed -n '2,14s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
brenko=${BRENKO:-$top/build/bin/brenko}
mem_h=$1 out=$2 bl=$3 ap=$4
shift 4

mkdir -p "$out"
"$brenko" -m -input "$bl" -addrname BL_ADDR -flashsize BL_SIZE \
    -input "$ap" -addrname AP_ADDR -flashsize AP_SIZE -def "$mem_h" -outfile "$out/fw.elf" "$@"
"$brenko" -g "$out/fw.elf" /usr/bin/arm-none-eabi-objdump /usr/bin/arm-none-eabi-objcopy
echo "$out/fw.binpkg"
