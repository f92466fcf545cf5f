// Namespace zero of ua-server against node-opcua's server: both are started
// here on free ports of 127.0.0.1 (ua-server with --no-demo, node-opcua's
// server in a child process of this script, loaded from the same nodeset
// file) and walked alike by node-opcua's client. From the Root folder every
// reference is followed in both directions (all reference types, BrowseNext
// until each node is done), and every attribute of each node's class is read
// (Value with no timestamps). Then the two are compared: the nodes reached,
// each node's references (type, direction, target and what Browse says of
// the target), and each attribute's status code and value.
//
// The differences that must stay are listed in ns0_walk_exceptions.txt
// beside this script, one per line with its reason; those are checked as the
// line says (e.g. a live value is Good and of the same data type on both
// sides) and any other difference fails the run, as does a line that no
// longer matches a difference.
// Bounded: the whole run is cut off after 120 seconds.
//
//   node ns0_walk.js PATH_TO_UA_SERVER
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const {fork} = require('child_process');
const np = require('../support/node_peer.js');

const {
    AttributeIds, BrowseDirection, StatusCodes, NodeClass, BrowseRequest, BrowseNextRequest, ReadRequest,
    TimestampsToReturn, DataType, VariantArrayType,
} = np.peer('node-opcua-client');
const {transaction} = np;

const kLimitSeconds = 120;
// How many differences are printed (NS0_WALK_SHOW=N for more).
const kShown = Number(process.env.NS0_WALK_SHOW || 60);
const kCatalogue = path.join(__dirname, '..', '..', 'catalogue', 'Opc.Ua.NodeSet2.xml');

// ---- node-opcua's server, in the child process ---------------------------------

async function runPeer() {
    const {nodesets} = np.peer('node-opcua-nodesets');
    const {server, stop: stopWith} = np.noneServer('ns0-walk-peer-');
    const stop = () => stopWith(0);
    // Never outlives the walk, however that ends.
    process.on('disconnect', stop);
    process.on('SIGTERM', stop);
    setTimeout(stop, (kLimitSeconds + 10) * 1000).unref();
    await server.initialize();
    await server.start();
    process.send({url: server.getEndpointUrl(), nodeset: nodesets.standard});
}

// ---- Walking one server -----------------------------------------------------

// The attributes of each node class; NodeClass itself is read first.
const kCommon = ['NodeId', 'BrowseName', 'DisplayName', 'Description', 'WriteMask', 'UserWriteMask',
                 'RolePermissions', 'UserRolePermissions', 'AccessRestrictions'];
const kValue = ['Value', 'DataType', 'ValueRank', 'ArrayDimensions'];
const kClassAttributes = {
    [NodeClass.Object]: ['EventNotifier'],
    [NodeClass.Variable]: [...kValue, 'AccessLevel', 'UserAccessLevel', 'MinimumSamplingInterval', 'Historizing',
                           'AccessLevelEx'],
    [NodeClass.Method]: ['Executable', 'UserExecutable'],
    [NodeClass.ObjectType]: ['IsAbstract'],
    [NodeClass.VariableType]: [...kValue, 'IsAbstract'],
    [NodeClass.ReferenceType]: ['IsAbstract', 'Symmetric', 'InverseName'],
    [NodeClass.DataType]: ['IsAbstract', 'DataTypeDefinition'],
    [NodeClass.View]: ['ContainsNoLoops', 'EventNotifier'],
};
const kNodesPerBrowse = 50;
const kNodesPerRead = 500;

function referenceKey(r) {
    const target = r.nodeId.toString();
    return [r.referenceTypeId.toString(), r.isForward ? '->' : '<-', target, NodeClass[r.nodeClass],
            r.browseName.toString(), r.displayName.text, r.typeDefinition.toString()].join(' ');
}

// Every reference of each node, BrowseNext taken to the end. A node the
// server has no continuation point left for is browsed again alone.
async function browseBatch(side, ids, into) {
    const session = side.session;
    const request = new BrowseRequest({
        requestedMaxReferencesPerNode: 0,
        nodesToBrowse: ids.map((nodeId) => ({nodeId, browseDirection: BrowseDirection.Both, includeSubtypes: true,
                                            nodeClassMask: 0, resultMask: 63})),
    });
    const response = await transaction(session, request);
    const again = [];
    let pending = [];
    response.results.forEach((r, i) => {
        if (r.statusCode === StatusCodes.BadNoContinuationPoints && ids.length > 1) return again.push(ids[i]);
        into.set(ids[i], {status: r.statusCode.name, references: (r.references || []).map(referenceKey)});
        if (r.continuationPoint && r.continuationPoint.length > 0) pending.push({id: ids[i], point: r.continuationPoint});
    });
    while (pending.length > 0) {
        ++side.browseNexts;
        const next = await transaction(session, new BrowseNextRequest({
            releaseContinuationPoints: false, continuationPoints: pending.map((p) => p.point)}));
        const still = [];
        next.results.forEach((r, i) => {
            const node = into.get(pending[i].id);
            if (r.statusCode !== StatusCodes.Good) node.status = `BrowseNext ${r.statusCode.name}`;
            node.references.push(...(r.references || []).map(referenceKey));
            if (r.continuationPoint && r.continuationPoint.length > 0)
                still.push({id: pending[i].id, point: r.continuationPoint});
        });
        pending = still;
    }
    for (const id of again) await browseBatch(side, [id], into);
}

// The nodes reached from Root, with their references.
async function browseAll(side) {
    const nodes = new Map();
    const seen = new Set(['ns=0;i=84']);
    const frontier = ['ns=0;i=84'];
    while (frontier.length > 0) {
        const batch = frontier.splice(0, kNodesPerBrowse);
        const found = new Map();
        await browseBatch(side, batch, found);
        for (const [id, node] of found) {
            nodes.set(id, node);
            for (const key of node.references) {
                const target = key.split(' ')[2];
                if (!seen.has(target) && !/^svr=|^nsu=/.test(target)) {
                    seen.add(target);
                    frontier.push(target);
                }
            }
        }
    }
    return nodes;
}

// A value in a form that compares as text: ids and names as the client
// prints them, bytes in hex, dates in milliseconds, records by sorted field.
function canon(v) {
    if (v === null || v === undefined) return null;
    if (Buffer.isBuffer(v)) return `0x${v.toString('hex')}`;
    if (v instanceof Date) return Number.isNaN(v.getTime()) ? 'no date' : `date(${v.getTime()})`;
    if (ArrayBuffer.isView(v) || Array.isArray(v)) return Array.from(v, canon);
    if (typeof v === 'bigint') return v.toString();
    if (typeof v === 'number') return Number.isNaN(v) ? 'NaN' : Object.is(v, -0) ? '-0' : v;
    if (typeof v !== 'object') return v;
    const kind = v.constructor && v.constructor.name;
    if (kind === 'NodeId' || kind === 'ExpandedNodeId' || kind === 'QualifiedName') return `${kind}(${v.toString()})`;
    if (kind === 'ConstantStatusCode' || kind === 'StatusCode') return `StatusCode(${v.name})`;
    const out = {};
    if (kind && kind !== 'Object') out['@'] = kind;
    for (const k of Object.keys(v).sort()) if (typeof v[k] !== 'function') out[k] = canon(v[k]);
    return out;
}

function describe(dataValue) {
    const v = dataValue.value;
    const variant = v && v.dataType !== DataType.Null
        ? {type: DataType[v.dataType], array: VariantArrayType[v.arrayType], dims: canon(v.dimensions),
           value: canon(v.value)}
        : null;
    return {status: dataValue.statusCode.name, variant};
}

// Every attribute of every node's class.
async function readAll(session, ids) {
    const reads = async (items) => {
        const out = [];
        for (let i = 0; i < items.length; i += kNodesPerRead) {
            const slice = items.slice(i, i + kNodesPerRead);
            const response = await transaction(session, new ReadRequest({
                maxAge: 0, timestampsToReturn: TimestampsToReturn.Neither,
                nodesToRead: slice.map(([nodeId, attribute]) => ({nodeId, attributeId: AttributeIds[attribute]})),
            }));
            out.push(...response.results.map(describe));
        }
        return out;
    };
    const classes = await reads(ids.map((id) => [id, 'NodeClass']));
    const items = [];
    const attributes = new Map();
    ids.forEach((id, i) => {
        const values = {NodeClass: classes[i]};
        attributes.set(id, values);
        const nodeClass = classes[i].variant && classes[i].variant.value;
        for (const a of [...kCommon, ...(kClassAttributes[nodeClass] || [])]) items.push([id, a]);
    });
    const results = await reads(items);
    items.forEach(([id, a], i) => (attributes.get(id)[a] = results[i]));
    return attributes;
}

async function connect(name, endpointUrl, pki) {
    const client = np.noneClient(path.join(pki, name), {
        applicationName: 'uatypes namespace walk',
        endpointMustExist: false,
        requestedSessionTimeout: 600000,
    });
    await client.connect(endpointUrl);
    const session = await client.createSession();
    return {name, client, session, nodes: null, attributes: null, browseNexts: 0};
}

// Both servers walked from Root; a node that only one walk reached is then
// browsed on the other server too, so that each node either server has is
// compared whole. Then every attribute of every node is read on both.
async function walkBoth(sides) {
    const started = Date.now();
    await Promise.all(sides.map(async (side) => (side.nodes = await browseAll(side))));
    const all = new Set(sides.flatMap((side) => [...side.nodes.keys()]));
    await Promise.all(sides.map(async (side) => {
        const missing = [...all].filter((id) => !side.nodes.has(id));
        for (let i = 0; i < missing.length; i += kNodesPerBrowse)
            await browseBatch(side, missing.slice(i, i + kNodesPerBrowse), side.nodes);
        for (const [id, node] of side.nodes)
            if (node.status === 'BadNodeIdUnknown') side.nodes.delete(id);
        side.attributes = await readAll(side.session, [...side.nodes.keys()]);
    }));
    for (const side of sides) console.log(`${side.name}: ${side.nodes.size} nodes, ${side.browseNexts} BrowseNext calls`);
    console.log(`walked and read in ${Date.now() - started} ms`);
}

// ---- Comparing -------------------------------------------------------------------

// The listed differences, one a line: "KIND FIELDS... -- reason".
//   node NODE SIDE                     a node that SIDE (ua-server or
//                                      node-opcua) alone has
//   ref NODE TYPE DIR TARGET SIDE      a reference (DIR -> or <-) that SIDE
//                                      alone lists at NODE
//   attr NODE ATTRIBUTE OURS PEER      an attribute that differs, where
//                                      ua-server answers as OURS says and
//                                      node-opcua as PEER says
//   tree NODE                          any difference at NODE or at what it
//                                      aggregates (HasComponent, HasProperty,
//                                      HasOrderedComponent, as ua-server has
//                                      them): what node-opcua's server
//                                      rebuilds of its own Server object
// A reference to a node that one server alone has is part of that node's
// difference.
// NODE and TARGET are a node id, "*", or the start of one followed by "*".
// OURS and PEER are a status code alone (any value), or "Good:" and one of
//   null        no value
//   default     the default of its data type (zero, false, empty, null)
//   TYPE/FORM   a value of this built-in type and form (Scalar, Array, Matrix)
//   =JSON       this value, as the walk prints it
//   ~fields     (PEER only) ua-server's data type definition, once an empty
//               and a null arrayDimensions are taken as one, and so are an
//               enumeration field's display name that repeats its name and
//               none
function loadExceptions(file) {
    const shapes = {node: 2, ref: 5, attr: 4, tree: 1};
    const out = [];
    fs.readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
        const text = line.trim();
        if (text === '' || text.startsWith('#')) return;
        const [rule, reason] = text.split(' -- ');
        const [kind, ...fields] = rule.trim().split(/\s+/);
        if (!reason || shapes[kind] !== fields.length)
            throw new Error(`${path.basename(file)}:${i + 1}: not "node|ref|attr|tree FIELDS... -- reason"`);
        out.push({kind, fields, line: i + 1, used: 0});
    });
    return out;
}

function idMatches(pattern, id) {
    return pattern === id || (pattern.endsWith('*') && id.startsWith(pattern.slice(0, -1)));
}

const kDefaultTexts = new Set(['', '0x', 'NodeId(ns=0;i=0)', 'ExpandedNodeId(ns=0;i=0)', 'QualifiedName()',
                               'QualifiedName(<null>)', 'StatusCode(Good)', 'date(-11644473600000)', 'no date',
                               '00000000-0000-0000-0000-000000000000']);
function isDefault(v) {
    if (v === null || v === 0 || v === '0' || v === false) return true;
    if (typeof v === 'string') return kDefaultTexts.has(v);
    if (Array.isArray(v)) return v.length === 0 || (v.length === 2 && v[0] === 0 && v[1] === 0);  // or a 64-bit 0
    if (typeof v === 'object') return Object.keys(v).every((k) => k === '@' || isDefault(v[k]));
    return false;
}

// A data type definition with an empty and a null arrayDimensions taken as
// one, and the display name of an enumeration's field that only repeats its
// name taken as none.
const plainFields = (value) => JSON.stringify(value, (k, v) => {
    if (k === 'arrayDimensions' && v === null) return [];
    if (v && v['@'] === 'EnumField' && v.displayName && v.displayName.text === v.name)
        return {...v, displayName: {...v.displayName, text: null}};
    return v;
});

function holds(rule, read, other) {
    const [status, shape] = rule.split(/:(.*)/s);
    if (read.status !== status) return false;
    if (shape === undefined) return true;
    const v = read.variant;
    if (shape === 'null') return v === null;
    if (v === null) return false;
    if (shape === 'default') return isDefault(v.value);
    if (shape.startsWith('=')) return JSON.stringify(v.value) === shape.slice(1);
    if (shape === '~fields') return other.variant !== null && plainFields(v) === plainFields(other.variant);
    return `${v.type}/${v.array}` === shape;
}

const kAggregates = new Set(['ns=0;i=46', 'ns=0;i=47', 'ns=0;i=49']);

// The node and what it aggregates, as the side's references say.
function subtree(side, root) {
    const out = new Set([root]);
    const todo = [root];
    while (todo.length > 0) {
        const node = side.nodes.get(todo.pop());
        for (const key of node ? node.references : []) {
            const [type, dir, target] = key.split(' ');
            if (dir === '->' && kAggregates.has(type) && !out.has(target)) {
                out.add(target);
                todo.push(target);
            }
        }
    }
    return out;
}

function compare(ours, theirs, exceptions) {
    let failures = 0;
    const fail = (what) => {
        if (++failures <= kShown) console.log(`FAIL ${what}`);
    };
    const trees = exceptions.filter((e) => e.kind === 'tree').map((e) => ({e, nodes: subtree(ours, e.fields[0])}));
    // A tree that holds one of the nodes, else the first line that lists
    // the difference and holds; a line that lists it but does not hold is
    // named in the failure.
    const listed = (kind, ids, subject, check, what) => {
        const tree = trees.find((t) => ids.some((id) => t.nodes.has(id)));
        if (tree) {
            ++tree.e.used;
            return;
        }
        let near = null;
        for (const e of exceptions) {
            if (e.kind !== kind || !subject(e.fields)) continue;
            if (check(e.fields)) {
                ++e.used;
                return;
            }
            near = near || e;
        }
        fail(near ? `${what} (line ${near.line} lists it, but it does not hold)` : what);
    };
    const counts = {nodes: 0, references: 0, attributes: 0, listed: 0};
    for (const id of new Set([...ours.nodes.keys(), ...theirs.nodes.keys()])) {
        const a = ours.nodes.get(id);
        const b = theirs.nodes.get(id);
        if (!a || !b) {
            const side = a ? 'ua-server' : 'node-opcua';
            listed('node', [id], (f) => idMatches(f[0], id) && f[1] === side, () => true, `node ${id} on ${side} alone`);
            continue;
        }
        ++counts.nodes;
        if (a.status !== b.status) fail(`Browse of ${id}: ${a.status} against ${b.status}`);
        const refsA = new Set(a.references);
        const refsB = new Set(b.references);
        for (const key of new Set([...refsA, ...refsB])) {
            if (refsA.has(key) && refsB.has(key)) {
                ++counts.references;
                continue;
            }
            const [type, dir, target] = key.split(' ');
            if (ours.nodes.has(target) !== theirs.nodes.has(target)) continue;
            const side = refsA.has(key) ? 'ua-server' : 'node-opcua';
            listed('ref', [id, target],
                   (f) => idMatches(f[0], id) && f[1] === type && f[2] === dir && idMatches(f[3], target) &&
                          f[4] === side,
                   () => true, `reference ${key} of ${id} on ${side} alone`);
        }
        for (const name of Object.keys(ours.attributes.get(id))) {
            const x = ours.attributes.get(id)[name];
            const y = theirs.attributes.get(id)[name];
            if (y === undefined) {
                fail(`${id} ${name}: read on ua-server alone (the node classes differ)`);
                continue;
            }
            ++counts.attributes;
            const sx = JSON.stringify(x);
            const sy = JSON.stringify(y);
            if (sx === sy) continue;
            listed('attr', [id], (f) => idMatches(f[0], id) && f[1] === name, (f) => holds(f[2], x, y) && holds(f[3], y, x),
                   `${id} ${name}:\n    ua-server   ${sx}\n    node-opcua  ${sy}`);
        }
    }
    for (const e of exceptions) {
        counts.listed += e.used;
        if (e.used === 0) fail(`line ${e.line} of the exceptions (${e.kind} ${e.fields.join(' ')}) lists no difference`);
    }
    if (failures > kShown) console.log(`... and ${failures - kShown} more`);
    console.log(`compared ${counts.nodes} nodes, ${counts.references} references, ${counts.attributes} attributes ` +
                `alike; ${counts.listed} listed differences by ${exceptions.length} lines`);
    for (const e of exceptions) console.log(`  ${String(e.used).padStart(5)}  ${e.kind} ${e.fields.join(' ')}`);
    return failures;
}

// ---- The run ---------------------------------------------------------------------

// node-opcua's server in a child process of this script, stopped by
// disconnecting from it.
function startPeer(run) {
    const child = fork(__filename, ['--peer'], {stdio: ['ignore', 'inherit', 'inherit', 'ipc']});
    const ready = new Promise((resolve, reject) => {
        child.on('message', resolve);
        child.on('exit', () => reject(new Error("node-opcua's server ended before it listened")));
    });
    const started = {name: 'node-opcua', process: child, exited: np.exitOf(child), ready, err: ''};
    run.programs.push(started);
    return started;
}

function sha256(file) {
    return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

async function main(run, program) {
    const ours = np.startProgram(run, program, ['--port', '0', '--no-demo']);
    const theirs = startPeer(run);
    const pki = np.scratchFolder(run, 'ns0-walk-client-');
    const [url, {url: peerUrl, nodeset}] = await Promise.all([ours.url, theirs.ready]);
    np.check(run, sha256(nodeset) === sha256(kCatalogue),
             "node-opcua's server loads the same nodeset file as the catalogue's");
    const exceptions = loadExceptions(path.join(__dirname, 'ns0_walk_exceptions.txt'));
    const sides = await Promise.all([connect('ua-server', url, pki), connect('node-opcua', peerUrl, pki)]);
    await walkBoth(sides);
    run.failures += compare(sides[0], sides[1], exceptions);
    for (const side of sides) {
        await side.session.close();
        await side.client.disconnect();
    }
    await np.interrupt(run, ours);
    theirs.process.disconnect();
    await theirs.exited;
}

if (process.argv[2] === '--peer') {
    runPeer().catch((err) => {
        console.error('ns0_walk peer:', err);
        process.exit(1);
    });
} else {
    const [program] = np.argumentsOrUsage(1, 'PATH_TO_UA_SERVER');
    const run = np.startRun(kLimitSeconds);
    np.finish(run, main(run, program), 'the two agree', (n) => `${n} difference(s)`);
}
