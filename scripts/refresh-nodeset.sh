#!/usr/bin/env bash
# Refreshes catalogue/Opc.Ua.NodeSet2.xml, the standard's namespace zero,
# from a named version of the npm package node-opcua-nodesets, and records
# what it took in catalogue/nodeset.txt.
#
#   bash scripts/refresh-nodeset.sh VERSION [SHA256]
#       fetches node-opcua-nodesets@VERSION with npm, takes its
#       nodesets/Opc.Ua.NodeSet2.xml unchanged and refuses it when its sha256
#       differs from SHA256 (when given);
#   bash scripts/refresh-nodeset.sh --check
#       verifies that the committed file has the sha256 recorded for it.
set -euo pipefail
cd "$(dirname "$0")/.."

file=catalogue/Opc.Ua.NodeSet2.xml
record=catalogue/nodeset.txt

recorded() { sed -n "s/^$1: //p" "$record"; }
sha_of() { sha256sum "$1" | cut -d' ' -f1; }

if [ "${1:-}" = "--check" ]; then
  expected=$(recorded sha256)
  actual=$(sha_of "$file")
  if [ "$actual" != "$expected" ]; then
    echo "refresh-nodeset: $file has sha256 $actual, $record records $expected" >&2
    exit 1
  fi
  echo "refresh-nodeset: $file is the recorded one (sha256 $actual)"
  exit 0
fi

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: bash scripts/refresh-nodeset.sh VERSION [SHA256] | --check" >&2
  exit 2
fi
version=$1
want=${2:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# npm checks the package against the integrity the registry publishes.
(cd "$work" && npm pack --silent "node-opcua-nodesets@$version" >/dev/null)
tar -xzf "$work"/node-opcua-nodesets-"$version".tgz -C "$work" package/nodesets/Opc.Ua.NodeSet2.xml package/LICENSE
fetched=$work/package/nodesets/Opc.Ua.NodeSet2.xml
sha=$(sha_of "$fetched")
if [ -n "$want" ] && [ "$sha" != "$want" ]; then
  echo "refresh-nodeset: node-opcua-nodesets@$version has Opc.Ua.NodeSet2.xml of sha256 $sha, expected $want" >&2
  exit 1
fi
if ! grep -q "OPC Foundation MIT License 1.00" "$fetched"; then
  echo "refresh-nodeset: the fetched file does not carry the OPC Foundation MIT License 1.00 notice" >&2
  exit 1
fi

# The model's own version and publication date, from its Model element.
model=$(grep -m1 -o '<Model [^>]*>' "$fetched")
attribute() { printf '%s\n' "$model" | sed -n "s/.* $1=\"\([^\"]*\)\".*/\1/p"; }

cp "$fetched" "$file"
cp "$work/package/LICENSE" catalogue/node-opcua-nodesets.LICENSE
cat >"$record" <<EOF
# The standard's namespace zero as published by the OPC Foundation, kept
# unchanged in Opc.Ua.NodeSet2.xml (its header comment carries the OPC
# Foundation MIT License 1.00). Taken from the npm package named below, whose
# own licence is node-opcua-nodesets.LICENSE; written by
# scripts/refresh-nodeset.sh, which --check verifies against this sha256.
package: node-opcua-nodesets@$version
file: nodesets/Opc.Ua.NodeSet2.xml
model version: $(attribute Version)
publication date: $(attribute PublicationDate)
sha256: $sha
EOF
echo "refresh-nodeset: $file from node-opcua-nodesets@$version, sha256 $sha"
