// Checks the encoding ids of the catalogue against node-opcua: every record
// whose default binary encoding node-opcua knows (from the schema of its
// generated types, else from its table of namespace-zero object ids) must
// carry that id, and a record node-opcua knows none for must carry none.
//
//   node encoding_ids.js <catalogue/types.txt>
'use strict';
const fs = require('fs');
const {peer} = require('../support/node_peer.js');

const types = peer('node-opcua-types');
const {ObjectIds} = peer('node-opcua-constants');

const errors = [];
let agreed = 0;
let without = 0;
for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n')) {
    const [kind, name, index, , encoding] = line.split(/\s+/);
    if (kind !== 'record' || index === '-') continue;
    const schema = types[name] && types[name].encodingDefaultBinary;
    const peer = schema ? schema.value : ObjectIds[`${name}_Encoding_DefaultBinary`];
    const ours = encoding === undefined ? undefined : Number(encoding);
    if (ours !== peer) {
        errors.push(`${name}: the catalogue has ${ours === undefined ? 'no encoding id' : ours}, ` +
                    `node-opcua ${peer === undefined ? 'none' : peer}`);
    } else if (ours === undefined) {
        ++without;
    } else {
        ++agreed;
    }
}
for (const e of errors) console.error(`encoding_ids: ${e}`);
console.log(`encoding_ids: ${agreed} encoding ids agree with node-opcua; ${without} records have none on either side`);
process.exit(errors.length ? 1 : 0);
