// Decodes with node-opcua the vectors this library wrote: node-opcua must
// find the values described with each vector and write the same bytes back.
// Then checks the "diff peer" lines of the known differences.
//   node check_ours.js <catalogue/types.txt> <known_differences.txt> <our vectors> [<types_current.txt>]
'use strict';
const fs = require('fs');
const lib = require('./lib.js');

// The messages that must be among the checked vectors.
const REPRESENTATIVE =
    ('RequestHeader ResponseHeader ViewDescription BrowseDescription ReferenceDescription BrowseResult ' +
     'BrowsePath BrowsePathResult BrowseRequest BrowseResponse BrowseNextRequest BrowseNextResponse ' +
     'TranslateBrowsePathsToNodeIdsRequest TranslateBrowsePathsToNodeIdsResponse RegisterNodesRequest ' +
     'RegisterNodesResponse UnregisterNodesRequest UnregisterNodesResponse ReadRequest ReadResponse ' +
     'WriteRequest WriteResponse CreateSessionRequest CreateSessionResponse ActivateSessionRequest ' +
     'ActivateSessionResponse PublishRequest PublishResponse CreateMonitoredItemsRequest ' +
     'CreateMonitoredItemsResponse CallRequest CallResponse')
        .split(' ');

function readOurVectors(file) {
    const vectors = [];
    for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
        const [kind, ...rest] = line.split(' ');
        if (kind === 'vector')
            vectors.push({type: rest[1], hex: rest[2], fields: []});
        else if (kind === 'field')
            vectors.at(-1).fields.push(rest.join(' '));
    }
    return vectors;
}

function checkVector({type, hex, fields}, describe) {
    const value = lib.decode(type, Buffer.from(hex, 'hex'));
    const problems = [];
    const again = lib.encode(type, value).toString('hex');
    if (again !== hex) problems.push(`node-opcua re-encodes it as ${again}`);
    const found = describe(type, value);
    const i = found.findIndex((f, k) => f !== fields[k]);
    if (i >= 0 || found.length !== fields.length) {
        const k = i >= 0 ? i : Math.min(found.length, fields.length);
        problems.push(`expected "${fields[k]}", node-opcua decoded "${found[k]}"`);
    }
    return problems;
}

function main([catalogueFile, differencesFile, oursFile, currentFile]) {
    const catalogue = lib.readCatalogue(catalogueFile).concat(currentFile ? lib.readCatalogue(currentFile, 'current') : []);
    const describe = lib.describer(catalogue);
    const shared = lib.compareTypes(catalogue).shared;
    const sharedNames = new Set(shared.map((e) => e.name));
    const currentNames = new Set(shared.filter((e) => e.table === 'current').map((e) => e.name));
    const vectors = readOurVectors(oursFile).filter((v) => sharedNames.has(v.type));
    const peerDiffs = lib.readDifferences(differencesFile).diffs.filter((d) => d.side === 'peer');
    let passed = 0;
    let failed = 0;
    const report = (label, problems) => {
        if (problems.length === 0) return passed++;
        failed++;
        for (const p of problems) console.log(`FAIL ${label}: ${p}`);
    };
    const attempt = (label, check) => {
        try {
            report(label, check());
        } catch (err) {
            report(label, [`node-opcua cannot decode it: ${err.message}`]);
        }
    };
    for (const v of vectors) attempt(`${v.type} ${v.hex}`, () => checkVector(v, describe));
    const checked = new Set(vectors.map((v) => v.type));
    report('representative set', REPRESENTATIVE.filter((t) => !checked.has(t)).map((t) => `no vector of ${t}`));
    for (const d of peerDiffs) {
        attempt(`difference ${d.type} ${d.input}`, () => {
            if (d.input === d.output) return ['lists no difference'];
            const again = lib.reencode(d.type, d.input);
            return again === d.output ? [] : [`node-opcua re-encodes it as ${again}, listed ${d.output}`];
        });
    }
    const values = vectors.reduce((n, v) => n + v.fields.length, 0);
    const current = vectors.filter((v) => currentNames.has(v.type)).length;
    console.log(
        `interop us to peer: ${vectors.length} vectors of shared types (${values} values described), ` +
        `${current} of them of the ${currentNames.size} types of the current table both define, ` +
        `${peerDiffs.length} listed differences`);
    console.log(`${passed} passed, ${failed} failed`);
    process.exit(failed === 0 && vectors.length > 0 ? 0 : 1);
}

main(process.argv.slice(2));
