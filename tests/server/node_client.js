// node-opcua's client against ua-server, which this script starts on a free
// port of 127.0.0.1 and stops again with SIGINT: connect, GetEndpoints, an
// anonymous session, Browse of the Objects folder, TranslateBrowsePathsToNodeIds,
// Read of the live Server object and of attributes, Write of the demo's
// writable variable, Call of its method, the error paths as a table, a
// continuation point taken to another session, CloseSession, disconnect.
// Every step prints what came back; any difference from what the server must
// answer fails the run.
// Bounded: the whole run is cut off after 60 seconds.
//
//   node node_client.js PATH_TO_UA_SERVER
'use strict';
const np = require('../support/node_peer.js');

const {
    MessageSecurityMode, SecurityPolicy, AttributeIds, BrowseDirection, StatusCodes, makeBrowsePath, BrowseRequest,
    BrowseNextRequest, UserTokenType, DataType,
} = np.peer('node-opcua-client');

const [program] = np.argumentsOrUsage(1, 'PATH_TO_UA_SERVER');
const run = np.startRun(60);
const check = (condition, what) => np.check(run, condition, what);
const server = np.startProgram(run, program, ['--port', '0', '--max-connections', '8']);
const {transaction} = np;

async function main() {
    const endpointUrl = await server.url;
    console.log(`ua-server listens at ${endpointUrl}`);
    check(/^opc\.tcp:\/\/127\.0\.0\.1:\d+$/.test(endpointUrl), 'the endpoint URL names 127.0.0.1 and a port');

    // The client's certificate goes to a scratch folder, not to the home directory.
    const client = np.noneClient(np.scratchFolder(run, 'ua-server-pki-'));
    await client.connect(endpointUrl);
    console.log('connected');

    const endpoints = await client.getEndpoints();
    console.log(`GetEndpoints: ${endpoints.length} endpoint(s)`);
    check(endpoints.length === 1, 'one endpoint');
    const e = endpoints[0];
    console.log(`  ${e.endpointUrl} ${e.securityPolicyUri} mode ${MessageSecurityMode[e.securityMode]} ` +
                `tokens ${e.userIdentityTokens.map((t) => `${t.policyId}:${UserTokenType[t.tokenType]}`).join(',')}`);
    check(e.endpointUrl === endpointUrl, 'its URL is the one printed');
    check(e.securityPolicyUri === SecurityPolicy.None && e.securityMode === MessageSecurityMode.None, 'policy None');
    check(e.userIdentityTokens.length === 1 && e.userIdentityTokens[0].tokenType === UserTokenType.Anonymous,
          'one anonymous token policy');
    check(e.transportProfileUri === 'http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary',
          'the binary TCP transport profile');

    const session = await client.createSession();  // CreateSession and ActivateSession, anonymous
    console.log(`CreateSession/ActivateSession: session ${session.sessionId.toString()}, timeout ${session.timeout} ms`);
    check(/^ns=1;g=[0-9A-F-]{36}$/i.test(session.sessionId.toString()), 'a GUID session id of namespace 1');

    // Objects organises the Server object and the demo's folder.
    const objects = await session.browse({nodeId: 'i=85', browseDirection: BrowseDirection.Forward,
                                          includeSubtypes: true, resultMask: 63});
    const names = (objects.references || []).map((r) => r.browseName.toString());
    console.log(`Browse i=85: ${objects.statusCode.toString()}, ${names.join(', ')}`);
    check(objects.statusCode === StatusCodes.Good, 'Browse of Objects is Good');
    check(names.includes('Server') && names.includes('2:Demo'),
          'and lists Server and the demo folder');

    const paths = [makeBrowsePath('i=84', '/Objects/Server'), makeBrowsePath('i=85', '/Server.ServerStatus'),
                   makeBrowsePath('i=85', '/NoSuchChild')];
    const translated = await session.translateBrowsePath(paths);
    console.log(`TranslateBrowsePathsToNodeIds: ${translated.map((r) => r.statusCode.toString()).join(', ')}`);
    const target = (r) => ((r.targets || [])[0] || {targetId: {toString: () => ''}}).targetId.toString();
    check(translated[0].statusCode === StatusCodes.Good && target(translated[0]) === 'ns=0;i=2253',
          'Root/Objects/Server is i=2253');
    check(translated[1].statusCode === StatusCodes.Good && target(translated[1]) === 'ns=0;i=2256',
          'Objects/Server.ServerStatus is i=2256');
    check(translated[2].statusCode === StatusCodes.BadNoMatch, 'a child that is not there: BadNoMatch');

    // The live Server object.
    const live = await session.read([
        {nodeId: 'i=2256', attributeId: AttributeIds.Value}, {nodeId: 'i=2255', attributeId: AttributeIds.Value},
        {nodeId: 'i=2267', attributeId: AttributeIds.Value}, {nodeId: 'i=11705', attributeId: AttributeIds.Value},
        {nodeId: 'i=2264', attributeId: AttributeIds.Value}, {nodeId: 'i=2258', attributeId: AttributeIds.Value},
    ]);
    const status = live[0].value.value;
    console.log(`ServerStatus: state ${status && status.state}, start ${status && status.startTime.toISOString()}, ` +
                `namespaces ${live[1].value.value.join(' ')}, level ${live[2].value.value}, ` +
                `MaxNodesPerRead ${live[3].value.value}, version ${live[4].value.value}`);
    check(status && status.state === 0 && status.startTime.getTime() <= status.currentTime.getTime() &&
          Math.abs(status.currentTime.getTime() - Date.now()) < 60000, 'ServerStatus: Running, start and current time');
    check(status && status.buildInfo.softwareVersion === live[4].value.value, 'BuildInfo gives the library version');
    check(live[1].value.value[0] === 'http://opcfoundation.org/UA/' && live[1].value.value.includes('urn:uatypes:demo'),
          'NamespaceArray: namespace zero and the demo');
    check(live[2].value.value === 255 && live[3].value.value === 1000, 'ServiceLevel and MaxNodesPerRead');
    check(live[5].value.value instanceof Date, 'CurrentTime is a date');

    const attributes = await session.read([
        {nodeId: 'i=2253', attributeId: AttributeIds.BrowseName},
        {nodeId: 'i=2253', attributeId: AttributeIds.NodeClass},
        {nodeId: 'i=2256', attributeId: AttributeIds.DataType},
        {nodeId: 'ns=2;s=Demo.Matrix', attributeId: AttributeIds.ArrayDimensions},
    ]);
    console.log(`attributes: ${attributes.map((d) => d.value.value && d.value.value.toString()).join(' | ')}`);
    check(attributes[0].value.value.name === 'Server' && attributes[1].value.value === 1, 'Server: its name, Object');
    check(attributes[2].value.value.toString() === 'ns=0;i=862', 'ServerStatus: ServerStatusDataType');
    check(Array.from(attributes[3].value.value || []).join('x') === '2x3', 'the matrix is 2 x 3');

    // Write and read back the writable variable; call Add.
    const wrote = await session.write({nodeId: 'ns=2;s=Demo.Writable', attributeId: AttributeIds.Value,
                                       value: {value: {dataType: DataType.Int32, value: 42}}});
    const back = await session.read({nodeId: 'ns=2;s=Demo.Writable', attributeId: AttributeIds.Value});
    console.log(`Write Demo.Writable 42: ${wrote.toString()}, reads ${back.value.value}`);
    check(wrote === StatusCodes.Good && back.value.value === 42, 'the writable variable takes 42');
    const sum = await session.call({objectId: 'ns=2;s=Demo.Calculator', methodId: 'ns=2;s=Demo.Calculator.Add',
                                    inputArguments: [{dataType: DataType.Double, value: 2.5},
                                                     {dataType: DataType.Double, value: 4}]});
    console.log(`Call Add(2.5, 4): ${sum.statusCode.toString()} ${sum.outputArguments.map((v) => v.value)}`);
    check(sum.statusCode === StatusCodes.Good && sum.outputArguments[0].value === 6.5, 'Add(2.5, 4) is 6.5');

    // Error paths: each case names what the server must answer.
    const reads = [
        ['an unknown node', {nodeId: 'ns=2;s=NoSuchNode', attributeId: AttributeIds.Value}, StatusCodes.BadNodeIdUnknown],
        ['an attribute the class lacks', {nodeId: 'ns=2;s=Demo.Writable', attributeId: AttributeIds.IsAbstract},
         StatusCodes.BadAttributeIdInvalid],
        ['an attribute id that is none', {nodeId: 'i=2253', attributeId: 999}, StatusCodes.BadAttributeIdInvalid],
    ];
    const readResults = await session.read(reads.map((k) => k[1]));
    reads.forEach((k, i) => check(readResults[i].statusCode === k[2],
                                  `Read of ${k[0]}: ${readResults[i].statusCode.toString()}`));
    const writes = [
        ['the counter', 'ns=2;s=Demo.Counter', {dataType: DataType.UInt32, value: 1}, StatusCodes.BadNotWritable],
        ['the live ServerArray', 'i=2254', {dataType: DataType.String, value: 'x'}, StatusCodes.BadNotWritable],
        ['a namespace-zero constant', 'i=11702', {dataType: DataType.UInt32, value: 1}, StatusCodes.BadNotWritable],
        ['a value of the wrong type', 'ns=2;s=Demo.Writable', {dataType: DataType.String, value: 'x'},
         StatusCodes.BadTypeMismatch],
        ['an unknown node', 'ns=2;s=NoSuchNode', {dataType: DataType.Int32, value: 1}, StatusCodes.BadNodeIdUnknown],
    ];
    const writeResults = await session.write(writes.map((k) => ({nodeId: k[1], attributeId: AttributeIds.Value,
                                                                 value: {value: k[2]}})));
    writes.forEach((k, i) => check(writeResults[i] === k[3], `Write of ${k[0]}: ${writeResults[i].toString()}`));
    const calls = [
        ['too few arguments', 'ns=2;s=Demo.Calculator', [{dataType: DataType.Double, value: 1}],
         StatusCodes.BadArgumentsMissing],
        ['an unknown object', 'ns=2;s=NoSuchObject', [], StatusCodes.BadNodeIdUnknown],
    ];
    for (const k of calls) {
        const r = await session.call({objectId: k[1], methodId: 'ns=2;s=Demo.Calculator.Add', inputArguments: k[2]});
        check(r.statusCode === k[3], `Call with ${k[0]}: ${r.statusCode.toString()}`);
    }

    // A continuation point is its session's alone.
    const paged = await transaction(session, new BrowseRequest({
        requestedMaxReferencesPerNode: 1,
        nodesToBrowse: [{nodeId: 'i=85', browseDirection: BrowseDirection.Both, includeSubtypes: true, resultMask: 63}],
    }));
    const point = paged.results[0].continuationPoint;
    check(paged.results[0].references.length === 1 && point && point.length > 0, 'one reference and a continuation point');
    const other = await client.createSession();
    const stolen = await transaction(other, new BrowseNextRequest({releaseContinuationPoints: false,
                                                                   continuationPoints: [point]}));
    console.log(`BrowseNext from another session: ${stolen.results[0].statusCode.toString()}`);
    check(stolen.results[0].statusCode === StatusCodes.BadContinuationPointInvalid,
          'another session cannot use it: BadContinuationPointInvalid');
    await other.close();
    const next = await transaction(session, new BrowseNextRequest({releaseContinuationPoints: false,
                                                                   continuationPoints: [point]}));
    check(next.results[0].statusCode === StatusCodes.Good && next.results[0].references.length === 1,
          'its own session goes on with it');

    await session.close();
    console.log('CloseSession: done');
    await client.disconnect();
    console.log('disconnected');

    await np.interrupt(run, server);
    check(server.out.trim() === endpointUrl, 'ua-server printed its URL and nothing else');
}

np.finish(run, main());
