#!/usr/bin/env bash
# Writes catalogue/statuscodes_current.csv, the status codes of the current
# standard, from node-opcua-status-code at the version that
# tests/interop/package-lock.json pins (install it first with
# npm ci --prefix tests/interop).
set -euo pipefail
cd "$(dirname "$0")/.."
out=catalogue/statuscodes_current.csv
NODE_PATH=tests/interop/node_modules node - "$out" <<'EOF'
'use strict';
const fs = require('fs');
const {StatusCodes} = require('node-opcua-status-code');
const {version} = require('node-opcua-status-code/package.json');
// The constants of the package: one per code. A combination of a code with
// info bits (GoodWithOverflowBit) is not a code of its own.
const codes = Object.getOwnPropertyNames(StatusCodes)
                  .map((key) => StatusCodes[key])
                  .filter((c) => c && typeof c.value === 'number' && typeof c.name === 'string')
                  .filter((c) => /^[A-Za-z_]+$/.test(c.name) && (c.value & 0xffff) === 0)
                  .sort((a, b) => (a.value >>> 0) - (b.value >>> 0));
const hex = (v) => '0x' + (v >>> 0).toString(16).toUpperCase().padStart(8, '0');
const lines = [
    '# The status codes of the current standard: names and values as',
    `# node-opcua-status-code ${version} (pinned in tests/interop/package.json)`,
    '# lists them, written by scripts/refresh-statuscodes.sh. The seed\'s table',
    '# (statuscodes.csv) is a part of it; the generator checks that they agree.',
    'name,value,standard name',
    ...codes.map((c) => `${c.name.toUpperCase()},${hex(c.value)},${c.name}`),
];
fs.writeFileSync(process.argv[2], lines.join('\n') + '\n');
console.log(`${codes.length} status codes from node-opcua-status-code ${version}`);
EOF
