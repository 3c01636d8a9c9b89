#!/usr/bin/env bash
# Runs the README's `export LV2_PATH=…` line in a folder laid out like a
# checkout (build/release/lv2 → the bundles built here) and checks with lv2ls
# that the project's plug-ins are found and every plug-in found without the
# line still is.
set -euo pipefail
readme=$(realpath "$1") bundles=$(realpath "$2")
line=$(grep -E '^\s*export LV2_PATH=' "$readme" | head -1 | sed -E 's/^\s*//; s/\s+#.*$//')
[ -n "$line" ] || { echo "no export LV2_PATH line in $readme"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/build/release"
ln -s "$bundles" "$tmp/build/release/lv2"
unset LV2_PATH
before=$(timeout 60 lv2ls | sort)
after=$(cd "$tmp" && eval "$line" && timeout 60 lv2ls | sort)
missing=$(comm -23 <(echo "$before") <(echo "$after"))
[ -z "$missing" ] || { echo "hidden by \"$line\":"; echo "$missing"; exit 1; }
for uri in dilatone:mono dilatone:stereo modaline:mono modaline:stereo; do
  grep -qx "urn:dilatone-modaline:$uri" <<<"$after" || { echo "not found: $uri"; exit 1; }
done
echo "ok: $(wc -l <<<"$before") plug-ins before, $(wc -l <<<"$after") after"
