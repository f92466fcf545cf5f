// Writes the vectors that node-opcua encodes for this library to decode:
// every built-in at its range edges, then every type that both sides define
// alike with each member set to a value other than its default, then every
// type of the second table that both define alike with random values.
//   node peer_vectors.js <catalogue/types.txt> <known_differences.txt> <output> [<types_current.txt>]
// The random values come from a generator seeded with UA_INTEROP_SEED
// (default 1), which the summary prints.
// Each vector is a line "vector <label> <Type> <hex>", followed by the lines
// "field <path> <Type> <text>" that describe the value node-opcua reads back.
'use strict';
const fs = require('fs');
const lib = require('./lib.js');

const {NodeId, NodeIdType, ExpandedNodeId} = lib.requirePeer('node-opcua-nodeid');
const {LocalizedText, QualifiedName, DiagnosticInfo} = lib.requirePeer('node-opcua-data-model');
const {Variant, DataType, VariantArrayType} = lib.requirePeer('node-opcua-variant');
const {DataValue} = lib.requirePeer('node-opcua-data-value');
const {StatusCodes} = lib.requirePeer('node-opcua-status-code');
const {OpaqueStructure} = lib.requirePeer('node-opcua-extension-object');

const GUID = '72962B91-FA75-4AE6-8D28-B404DC7DAF63';

function date(ms, ticks = 0) {
    const d = new Date(ms);
    if (ticks) d.picoseconds = ticks * 100000;  // sub-millisecond part, in picoseconds
    return d;
}

const numeric = (value, ns = 0) => new NodeId(NodeIdType.NUMERIC, value, ns);

// The node id forms in turn, each written in its smallest form.
function sampleNodeId(k) {
    switch (k % 6) {
        case 0:
            return numeric(42 + (k % 200));
        case 1:
            return numeric(1000 + k, 3);
        case 2:
            return numeric(70000 + k, 7);
        case 3:
            return new NodeId(NodeIdType.STRING, `node-${k}`, 2);
        case 4:
            return new NodeId(NodeIdType.GUID, GUID, 4);
        default:
            return new NodeId(NodeIdType.BYTESTRING, Buffer.from([1, 2, k & 0xff]), 5);
    }
}

// With a URI the namespace index is 0: this library discards it (see the differences).
function sampleExpanded(k) {
    return k % 2 ? new ExpandedNodeId(NodeIdType.NUMERIC, 81 + k, 0, 'urn:peer', 2) :
                   new ExpandedNodeId(NodeIdType.STRING, `exp-${k}`, 2, null, 9);
}

function sampleBuiltin(type, k) {
    switch (type) {
        case 'Boolean':
            return true;
        case 'SByte':
            return -7 - (k % 100);
        case 'Byte':
            return 200 + (k % 50);
        case 'Int16':
            return -12345 - k;
        case 'UInt16':
            return 54321 + k;
        case 'Int32':
            return -123456789 - k;
        case 'UInt32':
            return 3000000000 + k;
        case 'Int64':
            return [0xfffffff0, 0x12345678 + k];
        case 'UInt64':
            return [0x89abcdef, 0x01234567 + k];
        case 'Float':
            return 1.5 + k;
        case 'Double':
            return -2.25e10 - k;
        case 'String':
            return `text-${k}`;
        case 'DateTime':
            return date(Date.UTC(2024, 1, 29, 12, 34, 56, 789) + k, 43);
        case 'Guid':
            return GUID;
        case 'ByteString':
            return Buffer.from([0xde, 0xad, 0xbe, 0xef, k & 0xff]);
        case 'XmlElement':
            return `<a>${k}</a>`;
        case 'NodeId':
            return sampleNodeId(k);
        case 'ExpandedNodeId':
            return sampleExpanded(k);
        case 'StatusCode':
            return k % 2 ? StatusCodes.BadNodeIdUnknown : StatusCodes.UncertainInitialValue;
        case 'QualifiedName':
            return new QualifiedName({namespaceIndex: 3, name: `qn-${k}`});
        case 'LocalizedText':
            return new LocalizedText({locale: 'de-DE', text: `lt-${k}`});
        case 'ExtensionObject':
            return new OpaqueStructure(numeric(5000 + k, 1), Buffer.from(`body-${k}`));
        case 'DataValue':
            return new DataValue({
                value: new Variant({dataType: DataType.Double, value: 3.25 + k}),
                statusCode: StatusCodes.UncertainInitialValue,
                sourceTimestamp: date(Date.UTC(2023, 0, 1) + k),
                sourcePicoseconds: 50,
                serverTimestamp: date(Date.UTC(2023, 0, 2) + k),
                serverPicoseconds: 9990,
            });
        case 'Variant':
            return new Variant({dataType: DataType.UInt16, arrayType: VariantArrayType.Array, value: [k, 65535]});
        case 'DiagnosticInfo':
            return new DiagnosticInfo({
                symbolicId: 1 + k,
                namespaceURI: 2,
                locale: 3,
                localizedText: 4,
                additionalInfo: `info-${k}`,
                innerStatusCode: StatusCodes.BadTimeout,
                innerDiagnosticInfo: new DiagnosticInfo({symbolicId: 5}),
            });
        default:
            throw new Error(`no sample for ${type}`);
    }
}

// A valid value of the enumeration other than 0.
function sampleEnum(name) {
    const values = Object.values(lib.factory.getEnumeration(name).enumValues).filter((v) => typeof v === 'number');
    return values.find((v) => v !== 0);
}

function sampleField(field, k) {
    if (field.category === 'enumeration') return sampleEnum(field.fieldType);
    if (field.category === 'complex') return sampleRecord(field.fieldType, k);
    if (field.fieldType === 'NumericRange') return `${k}:${k + 2}`;
    return sampleBuiltin(field.fieldType, k);
}

function sampleRecord(name, k) {
    const options = {};
    lib.peerFields(lib.types[name].schema).forEach((field, i) => {
        const seed = k + i;
        options[field.name] =
            field.isArray ? [sampleField(field, seed), sampleField(field, seed + 1)] : sampleField(field, seed);
    });
    return new lib.types[name](options);
}

function sampleType(entry) {
    if (entry.kind === 'enum') return sampleEnum(entry.name);
    if (entry.kind === 'alias') return Buffer.from('alias-value');
    return sampleRecord(entry.name, 1);
}

// ---- Random values ----
// A small seeded generator (mulberry32), so that a failing value comes back
// with the same seed.
function randomSource(seed) {
    let a = seed >>> 0;
    return (n) => {
        a = (a + 0x6d2b79f5) >>> 0;
        let t = a;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return (((t ^ (t >>> 14)) >>> 0) % n);
    };
}

// Random values of the forms that both sides write back unchanged (see the
// known differences): listed enumeration values, bits of an option set,
// built-ins as sampleBuiltin varies them, arrays of none to three elements.
function randomField(field, random) {
    const one = () => {
        if (field.category === 'enumeration') {
            // node-opcua adds an Invalid value (0xFFFFFFFF) that no list has.
            const values = Object.values(lib.factory.getEnumeration(field.fieldType).enumValues)
                               .filter((v) => typeof v === 'number' && v >= 0 && v !== 0xffffffff);
            return values[random(values.length)];
        }
        if (field.category === 'complex') return randomRecord(field.fieldType, random);
        if (field.fieldType === 'NumericRange') return `${random(100)}:${100 + random(100)}`;
        const type = lib.BUILTINS.includes(field.fieldType) ? field.fieldType :
                                                              lib.factory.getBuiltInType(field.fieldType).subType;
        return sampleBuiltin(type, random(1000));
    };
    return field.isArray ? Array.from({length: random(4)}, one) : one();
}

function randomRecord(name, random) {
    const options = {};
    for (const field of lib.peerFields(lib.types[name].schema)) options[field.name] = randomField(field, random);
    return new lib.types[name](options);
}

function randomType(entry, random) {
    if (entry.kind === 'enum' || entry.kind === 'optionset') {
        return randomField({category: lib.factory.hasEnumeration(entry.name) ? 'enumeration' : 'basic',
                            fieldType: entry.name}, random);
    }
    return randomRecord(entry.name, random);
}

const variant = (dataType, value, more = {}) => new Variant({dataType, value, ...more});
const array = (dataType, value) => variant(dataType, value, {arrayType: VariantArrayType.Array});
const diag = (options) => new DiagnosticInfo(options);

// The built-ins at their edges: [label, type, value].
const EDGES = [
    ['false', 'Boolean', false],
    ['true', 'Boolean', true],
    ['min', 'SByte', -128],
    ['max', 'SByte', 127],
    ['min', 'Byte', 0],
    ['max', 'Byte', 255],
    ['min', 'Int16', -32768],
    ['max', 'Int16', 32767],
    ['min', 'UInt16', 0],
    ['max', 'UInt16', 65535],
    ['min', 'Int32', -2147483648],
    ['max', 'Int32', 2147483647],
    ['min', 'UInt32', 0],
    ['max', 'UInt32', 4294967295],
    ['min', 'Int64', [0x80000000, 0]],
    ['max', 'Int64', [0x7fffffff, 0xffffffff]],
    ['minus-one', 'Int64', [0xffffffff, 0xffffffff]],
    ['min', 'UInt64', [0, 0]],
    ['max', 'UInt64', [0xffffffff, 0xffffffff]],
    ['zero', 'Float', 0],
    ['minus-zero', 'Float', -0],
    ['max', 'Float', 3.4028234663852886e38],
    ['denormal', 'Float', 1.401298464324817e-45],
    ['infinity', 'Float', Infinity],
    ['minus-infinity', 'Float', -Infinity],
    ['quiet-nan', 'Float', NaN],
    ['minus-zero', 'Double', -0],
    ['max', 'Double', Number.MAX_VALUE],
    ['denormal', 'Double', Number.MIN_VALUE],
    ['minus-infinity', 'Double', -Infinity],
    ['quiet-nan', 'Double', NaN],
    ['null', 'String', null],
    ['empty', 'String', ''],
    ['ascii', 'String', 'Hello'],
    ['utf8', 'String', 'Grüße, 世界'],
    ['zero', 'DateTime', date(Date.UTC(1601, 0, 1))],
    ['ticks', 'DateTime', date(Date.UTC(2038, 0, 19, 3, 14, 7, 999), 9999)],
    ['far', 'DateTime', date(Date.UTC(9999, 11, 31, 23, 59, 59, 999))],
    ['zero', 'Guid', '00000000-0000-0000-0000-000000000000'],
    ['value', 'Guid', GUID],
    ['ones', 'Guid', 'FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF'],
    ['null', 'ByteString', null],
    ['empty', 'ByteString', Buffer.alloc(0)],
    ['bytes', 'ByteString', Buffer.from([0, 1, 0x7f, 0x80, 0xff])],
    ['text', 'XmlElement', '<x a="1">y</x>'],
    ['empty', 'XmlElement', ''],
    ['two-byte-0', 'NodeId', numeric(0)],
    ['two-byte-255', 'NodeId', numeric(255)],
    ['four-byte-256', 'NodeId', numeric(256)],
    ['four-byte-max', 'NodeId', numeric(65535, 255)],
    ['numeric-ns256', 'NodeId', numeric(1, 256)],
    ['numeric-max', 'NodeId', numeric(4294967295, 65535)],
    ['string', 'NodeId', new NodeId(NodeIdType.STRING, 'Grüße.Tag', 1)],
    ['guid', 'NodeId', new NodeId(NodeIdType.GUID, GUID, 65535)],
    ['bytestring', 'NodeId', new NodeId(NodeIdType.BYTESTRING, Buffer.from([0, 0xff]), 2)],
    ['empty-string', 'NodeId', new NodeId(NodeIdType.STRING, '', 1)],
    ['empty-bytestring', 'NodeId', new NodeId(NodeIdType.BYTESTRING, Buffer.alloc(0), 1)],
    ['uri-and-server', 'ExpandedNodeId', new ExpandedNodeId(NodeIdType.NUMERIC, 7, 0, 'urn:a:b', 4294967295)],
    ['uri', 'ExpandedNodeId', new ExpandedNodeId(NodeIdType.STRING, 's', 0, 'http://x/', 0)],
    ['server', 'ExpandedNodeId', new ExpandedNodeId(NodeIdType.GUID, GUID, 3, null, 1)],
    ['plain', 'ExpandedNodeId', new ExpandedNodeId(NodeIdType.NUMERIC, 300, 2, null, 0)],
    ['null-name', 'QualifiedName', new QualifiedName({namespaceIndex: 0, name: null})],
    ['max-ns', 'QualifiedName', new QualifiedName({namespaceIndex: 65535, name: 'Name'})],
    ['none', 'LocalizedText', new LocalizedText({})],
    ['locale', 'LocalizedText', new LocalizedText({locale: 'fr'})],
    ['text', 'LocalizedText', new LocalizedText({text: 'only'})],
    ['both', 'LocalizedText', new LocalizedText({locale: 'ja-JP', text: '日本'})],
    ['null', 'ExtensionObject', null],
    ['opaque', 'ExtensionObject', new OpaqueStructure(new NodeId(NodeIdType.STRING, 'Enc', 3), Buffer.from([9, 8, 7]))],
    ['empty-body', 'ExtensionObject', new OpaqueStructure(numeric(9, 1), Buffer.alloc(0))],
    ['structure', 'ExtensionObject', new lib.types.AnonymousIdentityToken({policyId: 'anonymous'})],
    ['empty', 'DiagnosticInfo', diag({})],
    ['symbolic', 'DiagnosticInfo', diag({symbolicId: 2147483647})],
    ['namespace', 'DiagnosticInfo', diag({namespaceURI: 1})],
    ['locale-and-text', 'DiagnosticInfo', diag({locale: 11, localizedText: 22})],
    ['info', 'DiagnosticInfo', diag({additionalInfo: 'why'})],
    ['inner-status', 'DiagnosticInfo', diag({innerStatusCode: StatusCodes.BadInternalError})],
    [
        'nested', 'DiagnosticInfo', diag({
            symbolicId: 1,
            innerDiagnosticInfo: diag({
                localizedText: 2,
                innerDiagnosticInfo: diag({additionalInfo: 'deepest', innerStatusCode: StatusCodes.BadTimeout}),
            }),
        })
    ],
    ['null', 'Variant', new Variant()],
    ['boolean', 'Variant', variant(DataType.Boolean, true)],
    ['sbyte', 'Variant', variant(DataType.SByte, -1)],
    ['byte', 'Variant', variant(DataType.Byte, 255)],
    ['int16', 'Variant', variant(DataType.Int16, -2)],
    ['uint16', 'Variant', variant(DataType.UInt16, 3)],
    ['int32', 'Variant', variant(DataType.Int32, -4)],
    ['uint32', 'Variant', variant(DataType.UInt32, 5)],
    ['int64', 'Variant', variant(DataType.Int64, [1, 2], {arrayType: VariantArrayType.Scalar})],
    ['uint64', 'Variant', variant(DataType.UInt64, [3, 4], {arrayType: VariantArrayType.Scalar})],
    ['float', 'Variant', variant(DataType.Float, 0.5)],
    ['double', 'Variant', variant(DataType.Double, 1e300)],
    ['string', 'Variant', variant(DataType.String, 's')],
    ['datetime', 'Variant', variant(DataType.DateTime, date(Date.UTC(2000, 0, 1)))],
    ['guid', 'Variant', variant(DataType.Guid, GUID)],
    ['bytestring', 'Variant', variant(DataType.ByteString, Buffer.from([1]))],
    ['xml', 'Variant', variant(DataType.XmlElement, '<x/>')],
    ['nodeid', 'Variant', variant(DataType.NodeId, sampleNodeId(3))],
    ['expanded', 'Variant', variant(DataType.ExpandedNodeId, sampleExpanded(1))],
    ['status', 'Variant', variant(DataType.StatusCode, StatusCodes.BadTimeout)],
    ['qualifiedname', 'Variant', variant(DataType.QualifiedName, sampleBuiltin('QualifiedName', 0))],
    ['localizedtext', 'Variant', variant(DataType.LocalizedText, sampleBuiltin('LocalizedText', 0))],
    ['extensionobject', 'Variant', variant(DataType.ExtensionObject, sampleBuiltin('ExtensionObject', 0))],
    ['datavalue', 'Variant', variant(DataType.DataValue, sampleBuiltin('DataValue', 0))],
    ['diagnosticinfo', 'Variant', variant(DataType.DiagnosticInfo, sampleBuiltin('DiagnosticInfo', 0))],
    ['empty-array', 'Variant', array(DataType.Int32, [])],
    ['int32-array', 'Variant', array(DataType.Int32, [-2147483648, 0, 2147483647])],
    ['byte-array', 'Variant', array(DataType.Byte, Buffer.from([1, 2, 3]))],
    ['string-array', 'Variant', array(DataType.String, ['a', null, 'ccc'])],
    ['empty-strings', 'Variant', array(DataType.String, ['', null, ''])],
    ['double-array', 'Variant', array(DataType.Double, [0.1, -0])],
    ['nodeid-array', 'Variant', array(DataType.NodeId, [sampleNodeId(0), sampleNodeId(4)])],
    [
        'variant-array', 'Variant',
        array(DataType.Variant, [variant(DataType.Int32, 1), variant(DataType.String, 'two')])
    ],
    [
        'matrix', 'Variant',
        variant(DataType.Int32, [1, 2, 3, 4, 5, 6], {arrayType: VariantArrayType.Matrix, dimensions: [2, 3]})
    ],
    [
        'matrix-3d', 'Variant',
        variant(DataType.String, ['a', 'b', 'c', 'd'], {arrayType: VariantArrayType.Matrix, dimensions: [1, 2, 2]})
    ],
    ['empty', 'DataValue', new DataValue({})],
    ['value', 'DataValue', new DataValue({value: variant(DataType.Int32, 7)})],
    ['status', 'DataValue', new DataValue({statusCode: StatusCodes.BadNodeIdUnknown})],
    ['source', 'DataValue', new DataValue({sourceTimestamp: date(Date.UTC(2020, 5, 6)), sourcePicoseconds: 10})],
    ['server', 'DataValue', new DataValue({serverTimestamp: date(Date.UTC(2020, 5, 6)), serverPicoseconds: 10000})],
    ['all', 'DataValue', sampleBuiltin('DataValue', 3)],
    // Picoseconds in 10 ps units past 1000, up to 9999 (node-opcua keeps ten times the field).
    [
        'picoseconds', 'DataValue', new DataValue({
            sourceTimestamp: date(Date.UTC(2020, 5, 6)),
            sourcePicoseconds: 99990,
            serverTimestamp: date(Date.UTC(2020, 5, 7)),
            serverPicoseconds: 10010,
        })
    ],
    ['picoseconds-alone', 'DataValue', new DataValue({sourcePicoseconds: 50000})],
    [
        'sub-millisecond', 'DataValue',
        new DataValue({sourceTimestamp: date(Date.UTC(2020, 5, 6)), sourcePicoseconds: 4300050})
    ],
    ['nested', 'DataValue', new DataValue({value: variant(DataType.DataValue, sampleBuiltin('DataValue', 1))})],
];

// An array of two values of each built-in in a variant.
for (const type of lib.BUILTINS) {
    const element = (k) => (type === 'Variant' ? variant(DataType.Int32, k) : sampleBuiltin(type, k));
    EDGES.push([`${type}-array`, 'Variant', array(DataType[type], [element(1), element(2)])]);
}

// Random values of each type of the second table, per type.
const RANDOM_VALUES = 3;

function main([catalogueFile, differencesFile, outFile, currentFile]) {
    const catalogue = lib.readCatalogue(catalogueFile).concat(currentFile ? lib.readCatalogue(currentFile, 'current') : []);
    const {shared, skipped} = lib.compareTypes(catalogue);
    const errors = lib.checkSkips(skipped, lib.readDifferences(differencesFile).skips);
    const vectors = EDGES.map(([label, type, value]) => ({label: `${type}.${label}`, type, value}));
    const seed = Number(process.env.UA_INTEROP_SEED || 1);
    const random = randomSource(seed);
    let current = 0;
    for (const entry of shared) {
        if (entry.table === 'seed') {
            vectors.push({label: entry.name, type: entry.name, value: sampleType(entry)});
            continue;
        }
        ++current;
        for (let k = 0; k < RANDOM_VALUES; ++k)
            vectors.push({label: `${entry.name}.random-${k}`, type: entry.name, value: randomType(entry, random)});
    }

    const describe = lib.describer(catalogue);
    const lines = [];
    for (const {label, type, value} of vectors) {
        const bytes = lib.encode(type, value);
        const decoded = lib.decode(type, bytes);
        // A vector must be one that node-opcua itself reads back unchanged.
        const again = lib.encode(type, decoded);
        if (!again.equals(bytes))
            errors.push(`${label}: node-opcua reads ${bytes.toString('hex')} back as ${again.toString('hex')}`);
        lines.push(
            `vector ${label} ${type} ${bytes.toString('hex')}`, ...describe(type, decoded).map((f) => `field ${f}`));
    }
    fs.writeFileSync(outFile, lines.join('\n') + '\n');
    for (const e of errors) console.error(`interop: ${e}`);
    console.log(
        `${vectors.length} vectors written (${EDGES.length} built-in edges, ${shared.length - current} shared types ` +
        `of the seed's table, ${current} of the current table with ${RANDOM_VALUES} random values each, ` +
        `seed ${seed}), ${skipped.size} types skipped`);
    process.exit(errors.length ? 1 : 0);
}

main(process.argv.slice(2));
