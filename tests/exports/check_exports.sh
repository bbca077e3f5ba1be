#!/bin/sh
# Compares the symbols that a built library exports with its designed list.
#   check_exports.sh elf|pe TOOL LIBRARY EXPECTED [NAME=TYPE]...
# TOOL is nm (elf) or the target's objdump (pe). EXPECTED lists demangled
# names, one a line; @NAME@ stands for a platform's type, given as NAME=TYPE;
# a line that a substitution starts with "-" belongs to another platform.
set -eu
format=$1 tool=$2 library=$3 expected=$4
shift 4

actual=$(mktemp) wanted=$(mktemp) script=$(mktemp)
trap 'rm -f "$actual" "$wanted" "$script"' EXIT
printf '/^#/d\n' > "$script"
for pair in "$@"; do
  printf 's/@%s@/%s/g\n' "${pair%%=*}" "${pair#*=}" >> "$script"
done
printf '/^$/d\n' >> "$script"  # also what an empty substitution leaves
printf '/^-/d\n' >> "$script"  # lines of the other platform (@WINDOWS@ or @LINUX@ made "-")

case $format in
  elf)
    "$tool" -D --defined-only --format=posix "$library" |
      awk '$2 ~ /^[TWDBRVu]$/ { print $1 }' ;;
  pe)
    # The export name table: lines "\t[ n] name" after its heading.
    "$tool" -p "$library" |
      awk '/\[Ordinal\/Name Pointer\] Table/ { in_table = 1; next }
           in_table && /^\t\[/ { print $NF; next }
           in_table { in_table = 0 }' ;;
  *) echo "unknown format $format" >&2; exit 2 ;;
esac | c++filt | LC_ALL=C sort -u > "$actual"

sed -f "$script" "$expected" | LC_ALL=C sort -u > "$wanted"

if ! diff -u "$wanted" "$actual"; then
  echo "exports of $library differ from $expected (- designed, + exported)" >&2
  exit 1
fi
echo "exports of $(basename "$library") match the design ($(wc -l < "$wanted") symbols)"
