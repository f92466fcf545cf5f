// Shared parts of the interop scripts: loading node-opcua, reading the type
// catalogue and the list of known differences, deciding which types both
// sides define alike, and encoding or decoding a value by its type name.
'use strict';
const fs = require('fs');

const {peer: requirePeer} = require('../support/node_peer.js');

const types = requirePeer('node-opcua-types');
const {BinaryStream} = requirePeer('node-opcua-binary-stream');
const {getStandardDataTypeFactory} = requirePeer('node-opcua-factory');
const {DataType} = requirePeer('node-opcua-variant');
const factory = getStandardDataTypeFactory();

const BUILTINS = [
    'Boolean',         'SByte',      'Byte',    'Int16',          'UInt16',     'Int32',         'UInt32',
    'Int64',           'UInt64',     'Float',   'Double',         'String',     'DateTime',      'Guid',
    'ByteString',      'XmlElement', 'NodeId',  'ExpandedNodeId', 'StatusCode', 'QualifiedName', 'LocalizedText',
    'ExtensionObject', 'DataValue',  'Variant', 'DiagnosticInfo',
];

// catalogue/types.txt: "<kind> <Name> <index|-> <id|-> ..." lines (built-ins and
// some records carry more fields, not needed here), members indented below.
// The second table's catalogue (types_current.txt, written by nodesetgen)
// has the same form; its option sets name the built-in they are carried as
// ("optionset <Name> <index> <id> <Base>"), and a record's member that an
// encoding mask or a union's switch selects says so after its type.
function readCatalogue(file, table = 'seed') {
    const entries = [];
    for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
        if (!line.trim() || line.trim().startsWith('#')) continue;
        const words = line.trim().split(/\s+/);
        if (/^\S/.test(line)) {
            const entry = {kind: words[0], name: words[1], indexed: words[2] !== '-', members: [], table};
            if (entry.kind === 'optionset') entry.base = words[4];
            if (entry.kind === 'record' && words[5]) entry.form = words[5];
            entries.push(entry);
        } else {
            const array = words[1].endsWith('[]');
            const selected = words.length > 2;
            entries.at(-1).members.push({name: words[0], type: words[1].replace('[]', ''), array, selected});
        }
    }
    return entries;
}

// known_differences.txt: "diff <here|peer> <Type> <input hex> <output hex> <reason>"
// and "skip <Type> <reason>" lines.
function readDifferences(file) {
    const diffs = [];
    const skips = new Map();
    for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
        const words = line.trim().split(/\s+/);
        if (words[0] === 'diff') {
            const [, side, type, input, output, ...reason] = words;
            diffs.push({side, type, input, output, reason: reason.join(' ')});
        } else if (words[0] === 'skip') {
            skips.set(words[1], words.slice(2).join(' '));
        }
    }
    return {diffs, skips};
}

// The members of a node-opcua structure, those of its base types first.
function peerFields(schema) {
    const base = schema.baseType && types[schema.baseType] && types[schema.baseType].schema;
    return (base ? peerFields(base) : []).concat(schema.fields);
}

// The type a node-opcua field has on the wire: aliases such as NumericRange
// are written as the built-in they stand for.
function wireType(field) {
    if (field.category !== 'basic' || BUILTINS.includes(field.fieldType)) return field.fieldType;
    return factory.getBuiltInType(field.fieldType).subType || field.fieldType;
}

function describeMembers(list) {
    return list.map((m) => `${m.name} ${m.type}${m.array ? '[]' : ''}`).join(', ') || 'no members';
}

// Option sets travel as the built-in they are carried as; node-opcua knows
// some as enumerations, some as built-ins.
let optionSets = new Map();

function optionSetDifference(entry) {
    if (factory.hasEnumeration(entry.name)) return null;
    if (!factory.hasBuiltInType(entry.name)) return 'node-opcua lacks it';
    const sub = factory.getBuiltInType(entry.name).subType;
    return sub === entry.base ? null : `node-opcua carries it as ${sub}, here as ${entry.base}`;
}

// Why node-opcua's definition of a catalogue type differs, or null if both
// have the same members in the same order (names compared without case).
function differenceOf(entry) {
    if (entry.kind === 'enum') return factory.hasEnumeration(entry.name) ? null : 'node-opcua lacks it';
    if (entry.kind === 'optionset') return optionSetDifference(entry);
    if (entry.kind === 'alias') {
        if (!factory.hasBuiltInType(entry.name)) return 'node-opcua lacks it';
        const sub = factory.getBuiltInType(entry.name).subType;
        return sub === 'ByteString' ? null : `node-opcua defines it as ${sub}, here it is a ByteString`;
    }
    const peer = types[entry.name];
    if (!peer || !peer.schema) return 'node-opcua lacks it';
    if (peer.schema.bitFields && peer.schema.bitFields.length) return 'node-opcua gives it optional fields';
    const theirs = peerFields(peer.schema).map((f) => ({
                                                   name: f.name,
                                                   type: f.switchBit !== undefined || f.switchValue !== undefined ?
                                                       `optional ${onWire(wireType(f))}` :
                                                       onWire(wireType(f)),
                                                   array: !!f.isArray,
                                               }));
    const ours = entry.members.map((m) => ({...m, type: m.selected ? `optional ${onWire(m.type)}` : onWire(m.type)}));
    const same = ours.length === theirs.length &&
        ours.every(
            (m, i) => m.name.toLowerCase() === theirs[i].name.toLowerCase() && m.type === theirs[i].type &&
                m.array === theirs[i].array,
        );
    return same ? null : `here: ${describeMembers(ours)}; node-opcua: ${describeMembers(theirs)}`;
}

// A type as it travels: an option set as its built-in.
function onWire(type) {
    return optionSets.get(type) || type;
}

// Splits the catalogue's table types (built-ins aside) into those both
// implementations define alike and those skipped, with the computed reason.
function compareTypes(catalogue) {
    optionSets = new Map(catalogue.filter((e) => e.kind === 'optionset').map((e) => [e.name, e.base]));
    const shared = [];
    const skipped = new Map();
    for (const entry of catalogue) {
        if (!entry.indexed || entry.kind === 'builtin' || entry.kind === 'invalid') continue;
        const why = differenceOf(entry);
        if (why)
            skipped.set(entry.name, why);
        else
            shared.push(entry);
    }
    // A record that holds a record of a skipped type differs as well.
    for (let changed = true; changed;) {
        changed = false;
        for (let i = shared.length - 1; i >= 0; --i) {
            const inner = shared[i].members.find((m) => skipped.has(m.type));
            if (!inner) continue;
            skipped.set(shared[i].name, `it holds ${inner.type}, which the two sides define otherwise`);
            shared.splice(i, 1);
            changed = true;
        }
    }
    return {shared, skipped};
}

// Every computed skip must be listed with its reason, and every listed skip
// must still be one.
function checkSkips(skipped, listed) {
    const errors = [];
    for (const [name, why] of skipped)
        if (!listed.has(name)) errors.push(`skip of ${name} is not listed in the differences: ${why}`);
    for (const name of listed.keys())
        if (!skipped.has(name)) errors.push(`${name} is listed as skipped but both sides now define it alike`);
    return errors;
}

function kindOf(typeName) {
    if (BUILTINS.includes(typeName)) return 'builtin';
    if (factory.hasEnumeration(typeName)) return optionSets.has(typeName) ? 'optionset' : 'enum';
    if (types[typeName] && types[typeName].schema) return 'record';
    return 'alias';
}

function encode(typeName, value) {
    const stream = new BinaryStream(1 << 16);
    switch (kindOf(typeName)) {
        case 'record':
            value.encode(stream);
            break;
        case 'enum':
            stream.writeUInt32(value);
            break;
        case 'optionset':
            factory.getBuiltInType(optionSets.get(typeName)).encode(value, stream);
            break;
        default:
            factory.getBuiltInType(typeName).encode(value, stream);
    }
    return Buffer.from(stream.buffer.subarray(0, stream.length));
}

// Decodes the whole buffer; throws if bytes are left over.
function decode(typeName, bytes) {
    const stream = new BinaryStream(bytes);
    let value;
    switch (kindOf(typeName)) {
        case 'record':
            value = new types[typeName]();
            value.decode(stream);
            break;
        case 'enum':
            value = stream.readUInt32();
            break;
        case 'optionset':
            value = factory.getBuiltInType(optionSets.get(typeName)).decode(stream);
            break;
        default:
            value = factory.getBuiltInType(typeName).decode(stream);
    }
    if (stream.length !== bytes.length) throw new Error(`${bytes.length - stream.length} bytes left over`);
    return value;
}

// Decodes and re-encodes; returns the hex that node-opcua writes back.
function reencode(typeName, hex) { return encode(typeName, decode(typeName, Buffer.from(hex, 'hex'))).toString('hex'); }

// ---- Values as text ----
// Both sides describe a value as "<path> <Type> <text>" lines, one for each
// built-in inside it, in member order; the texts below match those the C++
// driver writes (strings as hex of their bytes, numbers in decimal, floats
// as their bit patterns, absent parts as "-").

const hexOf = (buffer) => (buffer.length ? buffer.toString('hex') : '-');
// Index ranges are Strings in the catalogue and NumericRange objects in node-opcua.
const plain = (s) => (s && typeof s.toEncodeableString === 'function' ? s.toEncodeableString() : s);
const textOf = (s) => (plain(s) === null || plain(s) === undefined ? 'null' : hexOf(Buffer.from(plain(s), 'utf8')));
const bytesOf = (b) => (b === null || b === undefined ? 'null' : hexOf(Buffer.from(b)));

function int64Of([high, low], signed) {
    const raw = (BigInt(high >>> 0) << 32n) | BigInt(low >>> 0);
    return (signed ? BigInt.asIntN(64, raw) : raw).toString();
}

// 100-nanosecond ticks since 1601 from a Date and the picoseconds beyond it.
function ticksOf(date, picoseconds) {
    const ms = BigInt(date.getTime()) + 11644473600000n;
    return (ms * 10000n + BigInt(Math.floor((picoseconds || 0) / 100000))).toString();
}

function bitsOf(value, width) {
    const b = Buffer.alloc(width);
    if (width === 4)
        b.writeFloatBE(value);
    else
        b.writeDoubleBE(value);
    return b.toString('hex');
}

// node-opcua's identifier types: 1 numeric, 2 string, 3 Guid, 4 byte string.
function nodeIdOf(id) {
    switch (id.identifierType) {
        case 2:
            return `${id.namespace};s=${textOf(id.value)}`;
        case 3:
            return `${id.namespace};g=${id.value.toUpperCase()}`;
        case 4:
            return `${id.namespace};b=${bytesOf(id.value)}`;
        default:
            return `${id.namespace};i=${id.value}`;
    }
}

function extensionObjectOf(x) {
    if (!x) return '0;i=0:0';
    if (x.buffer && x.nodeId) return `${nodeIdOf(x.nodeId)}:1:${bytesOf(x.buffer)}`;
    return `${nodeIdOf(x.schema.encodingDefaultBinary)}:1:${bytesOf(encode(x.schema.name, x))}`;
}

function variantOf(v) {
    if (!v || v.dataType === DataType.Null) return 'null';
    const type = DataType[v.dataType];
    if (v.arrayType === 0) return `${type}=${textFor(type, v.value)}`;
    const items = Array.from(v.value || [], (e) => textFor(type, e));
    const dims = v.arrayType === 2 ? `/${v.dimensions.join('x')}` : '';
    return `${type}[${items.length}]=${items.join(',')}${dims}`;
}

function dataValueOf(d) {
    const wirePs = (p) => Math.floor((p % 100000) / 10);  // node-opcua keeps picoseconds, the wire 10 ps units
    const at = (date, p) => (date ? ticksOf(date, p) : '-');
    const ps = (p) => (wirePs(p) ? String(wirePs(p)) : '-');
    return [
        d.value && d.value.dataType !== 0 ? variantOf(d.value) : '-',
        d.statusCode.value !== 0 ? String(d.statusCode.value) : '-',
        at(d.sourceTimestamp, d.sourcePicoseconds),
        ps(d.sourcePicoseconds),
        at(d.serverTimestamp, d.serverPicoseconds),
        ps(d.serverPicoseconds),
    ].join(';');
}

function diagnosticInfoOf(d) {
    const int = (n) => (n >= 0 ? String(n) : '-');
    const status = d.innerStatusCode ? d.innerStatusCode.value : 0;
    const fields = [
        int(d.symbolicId), int(d.namespaceURI), int(d.locale), int(d.localizedText),
        d.additionalInfo ? textOf(d.additionalInfo) : '-', status ? String(status) : '-'
    ];
    return fields.join(',') + (d.innerDiagnosticInfo ? `/${diagnosticInfoOf(d.innerDiagnosticInfo)}` : '');
}

function textFor(type, v) {
    switch (type) {
        case 'Boolean':
            return v ? '1' : '0';
        case 'Int64':
            return int64Of(v, true);
        case 'UInt64':
            return int64Of(v, false);
        case 'Float':
            return bitsOf(v, 4);
        case 'Double':
            return bitsOf(v, 8);
        case 'DateTime':
            return ticksOf(v, v.picoseconds);
        case 'StatusCode':
            return String(v.value);
        case 'String':
        case 'XmlElement':
            return textOf(v);
        case 'ByteString':
            return bytesOf(v);
        case 'Guid':
            return v.toUpperCase();
        case 'NodeId':
            return nodeIdOf(v);
        case 'ExpandedNodeId':
            return `${nodeIdOf(v)};uri=${textOf(v.namespaceUri)};srv=${v.serverIndex || 0}`;
        case 'QualifiedName':
            return `${v.namespaceIndex}:${textOf(v.name)}`;
        case 'LocalizedText':
            return `${textOf(v.locale)}|${textOf(v.text)}`;
        case 'ExtensionObject':
            return extensionObjectOf(v);
        case 'DataValue':
            return dataValueOf(v);
        case 'Variant':
            return variantOf(v);
        case 'DiagnosticInfo':
            return diagnosticInfoOf(v);
        default:
            return String(v);  // the other integers
    }
}

// A member of a node-opcua object by its catalogue name, compared without case.
function memberOf(object, name) {
    const key = Object.keys(object).find((k) => k.toLowerCase() === name.toLowerCase());
    if (key === undefined) throw new Error(`no member ${name}`);
    return object[key];
}

// The description lines of a value, walking the catalogue's member lists.
function describer(catalogue) {
    const byName = new Map(catalogue.map((e) => [e.name, e]));
    const describe = (type, v, path, out) => {
        const entry = byName.get(type);
        if (entry && entry.kind === 'record') {
            for (const m of entry.members) {
                const sub = path === '.' ? m.name : `${path}.${m.name}`;
                const value = memberOf(v, m.name);
                if (!m.array) {
                    describe(m.type, value, sub, out);
                    continue;
                }
                out.push(`${sub}[] UInt32 ${value ? value.length : 0}`);
                Array.from(value || [], (e, i) => describe(m.type, e, `${sub}[${i}]`, out));
            }
        } else if (entry && entry.kind === 'enum') {
            out.push(`${path} UInt32 ${v}`);
        } else if (entry && entry.kind === 'optionset') {
            out.push(`${path} ${entry.base} ${textFor(entry.base, typeof v === 'object' ? v.value : v)}`);
        } else {
            const builtin = entry && entry.kind === 'alias' ? 'ByteString' : type;
            out.push(`${path} ${builtin} ${textFor(builtin, v)}`);
        }
        return out;
    };
    return (type, value) => describe(type, value, '.', []);
}

module.exports = {
    requirePeer,
    types,
    factory,
    BUILTINS,
    readCatalogue,
    readDifferences,
    compareTypes,
    checkSkips,
    peerFields,
    encode,
    decode,
    reencode,
    describer,
};
