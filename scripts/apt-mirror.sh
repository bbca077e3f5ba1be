#!/usr/bin/env bash
# Prints the address of the package mirror that this machine's own apt
# sources use for the distribution's main suite, so that the scripts can add
# a suite (backports, deb-src) at the same mirror without naming one.
#   scripts/apt-mirror.sh [ROOT] [SUITE]
# ROOT is where etc/apt lies (default /), SUITE the main suite (default the
# codename in ROOT/etc/os-release). Reads the deb822 .sources files and the
# one-line sources.list format. Exits 1, with a message, when no enabled
# "deb" entry serves SUITE with the main component.
set -euo pipefail
root=${1:-/}
suite=${2:-}
if [ -z "$suite" ]; then
  suite=$(. "$root/etc/os-release" 2>/dev/null && echo "${VERSION_CODENAME:-}")
fi
[ -n "$suite" ] || { echo "apt-mirror: cannot tell the distribution's suite (no VERSION_CODENAME in $root/etc/os-release)" >&2; exit 1; }

apt_dir="$root/etc/apt"
sources=()
[ -f "$apt_dir/sources.list" ] && sources+=("$apt_dir/sources.list")
for file in "$apt_dir"/sources.list.d/*.list "$apt_dir"/sources.list.d/*.sources; do
  [ -f "$file" ] && sources+=("$file")
done

# One line per usable entry, "URI", from either format.
entries() {
  local file
  for file in "${sources[@]}"; do
    case $file in
      *.sources)
        # Stanzas end at a blank line; fields may continue on indented lines,
        # which these fields do not need. Comment lines are skipped.
        awk -v suite="$suite" '
          function flush() {
            if (types ~ /(^| )deb( |$)/ && enabled != "no" && (" " suites " ") ~ (" " suite " ") &&
                (" " components " ") ~ / main /) {
              n = split(uris, list, " ")
              for (i = 1; i <= n; i++) print list[i]
            }
            types = uris = suites = components = ""; enabled = "yes"
          }
          BEGIN { enabled = "yes" }
          /^[ \t]*#/ { next }
          /^[ \t]*$/ { flush(); next }
          /^[A-Za-z-]+:/ {
            field = tolower(substr($0, 1, index($0, ":") - 1))
            value = substr($0, index($0, ":") + 1)
            gsub(/^[ \t]+|[ \t]+$/, "", value)
            if (field == "types") types = value
            else if (field == "uris") uris = value
            else if (field == "suites") suites = value
            else if (field == "components") components = value
            else if (field == "enabled") enabled = tolower(value)
          }
          END { flush() }' "$file" ;;
      *)
        # deb [options] URI SUITE COMPONENT...
        awk -v suite="$suite" '
          /^[ \t]*deb[ \t]/ {
            sub(/^[ \t]*deb[ \t]+/, "")
            if ($0 ~ /^\[/) sub(/^\[[^]]*\][ \t]*/, "")
            if ($2 != suite) next
            for (i = 3; i <= NF; i++) if ($i == "main") { print $1; next }
          }' "$file" ;;
    esac
  done
}

mirror=$(entries | head -n 1)
if [ -z "$mirror" ]; then
  echo "apt-mirror: no enabled 'deb' entry for suite '$suite' with component 'main' in $apt_dir; add this machine's mirror to its apt sources first" >&2
  exit 1
fi
echo "${mirror%/}"
