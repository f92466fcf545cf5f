// node-opcua's client against ua-server, which this script starts on a free
// port of 127.0.0.1 and stops again with SIGINT: connect, GetEndpoints, an
// anonymous session, Browse, TranslateBrowsePathsToNodeIds, a service the
// server does not offer, CloseSession, disconnect. Every step prints what
// came back; any difference from what the server must answer fails the run.
// Bounded: the whole run is cut off after 60 seconds.
//
//   node node_client.js PATH_TO_UA_SERVER
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const {spawn} = require('child_process');

const interop = path.join(__dirname, '..', 'interop', 'node_modules');
function peer(name) {
    try {
        return require(path.join(interop, name));
    } catch (err) {
        console.error(`node_client: ${name} is missing; run "npm ci --prefix tests/interop" first`);
        process.exit(1);
    }
}
const {
    OPCUAClient, MessageSecurityMode, SecurityPolicy, AttributeIds, BrowseDirection, StatusCodes, makeBrowsePath,
    BrowseRequest, UserTokenType,
} = peer('node-opcua-client');
const {OPCUACertificateManager} = peer('node-opcua-certificate-manager');

const program = process.argv[2];
if (!program) {
    console.error('usage: node node_client.js PATH_TO_UA_SERVER');
    process.exit(2);
}

let failures = 0;
const cleanups = [];
function check(condition, what) {
    console.log(`${condition ? 'ok  ' : 'FAIL'} ${what}`);
    if (!condition) ++failures;
}

const server = spawn(program, ['--port', '0', '--max-connections', '8'], {stdio: ['ignore', 'pipe', 'pipe']});
let serverOut = '';
let serverErr = '';
const exited = new Promise((resolve) => server.on('exit', (code, signal) => resolve({code, signal})));
const url = new Promise((resolve, reject) => {
    server.stdout.on('data', (data) => {
        serverOut += data;
        const newline = serverOut.indexOf('\n');
        if (newline >= 0) resolve(serverOut.slice(0, newline));
    });
    server.on('exit', () => reject(new Error(`ua-server ended before it listened:\n${serverErr}`)));
});
server.stderr.on('data', (data) => (serverErr += data));

const deadline = setTimeout(() => {
    console.error('node_client: cut off after 60 s');
    server.kill('SIGKILL');
    process.exit(1);
}, 60000);

function transaction(session, request) {
    return new Promise((resolve, reject) =>
        session.performMessageTransaction(request, (err, response) => (err ? reject(err) : resolve(response))));
}

async function main() {
    const endpointUrl = await url;
    console.log(`ua-server listens at ${endpointUrl}`);
    check(/^opc\.tcp:\/\/127\.0\.0\.1:\d+$/.test(endpointUrl), 'the endpoint URL names 127.0.0.1 and a port');

    // The client's certificate goes to a scratch folder, not to the home directory.
    const pki = fs.mkdtempSync(path.join(os.tmpdir(), 'ua-server-pki-'));
    cleanups.push(() => fs.rmSync(pki, {recursive: true, force: true}));
    const client = OPCUAClient.create({
        applicationName: 'uatypes interop',
        clientCertificateManager: new OPCUACertificateManager({rootFolder: pki, automaticallyAcceptUnknownCertificate: true}),
        endpointMustExist: true,
        securityMode: MessageSecurityMode.None,
        securityPolicy: SecurityPolicy.None,
        connectionStrategy: {maxRetry: 0, initialDelay: 100, maxDelay: 200},
        keepSessionAlive: false,
    });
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

    // The handler answers no references: the result list comes back empty.
    const browse = await transaction(session, new BrowseRequest({
        nodesToBrowse: [{nodeId: 'i=85', browseDirection: BrowseDirection.Forward, includeSubtypes: true,
                         resultMask: 63}],
    }));
    console.log(`Browse i=85: serviceResult ${browse.responseHeader.serviceResult.toString()}, ` +
                `${(browse.results || []).length} results`);
    check(browse.responseHeader.serviceResult === StatusCodes.Good, 'Browse is answered with Good');
    check((browse.results || []).length === 1 && browse.results[0].statusCode === StatusCodes.BadNodeIdUnknown,
          'and one result for the node, BadNodeIdUnknown');

    const paths = [makeBrowsePath('i=84', '/Objects/Server'), makeBrowsePath('i=85', '/Server.ServerStatus')];
    const translated = await session.translateBrowsePath(paths);
    console.log(`TranslateBrowsePathsToNodeIds: ${translated.map((r) => r.statusCode.toString()).join(', ')}`);
    check(translated.length === 2 && translated.every((r) => r.statusCode === StatusCodes.BadQueryTooComplex),
          'BadQueryTooComplex for each path');
    check(translated.every((r) => (r.targets || []).length === 0), 'and no targets');

    let unsupported = null;
    try {
        await session.read({nodeId: 'i=2256', attributeId: AttributeIds.Value});
    } catch (err) {
        unsupported = err;
    }
    console.log(`Read i=2256: ${unsupported ? unsupported.message.split('\n')[0] : 'answered'}`);
    check(unsupported !== null && /BadServiceUnsupported/.test(unsupported.message), 'Read gets BadServiceUnsupported');

    // The session is still there after the fault.
    const again = await session.translateBrowsePath(paths[0]);
    check(again.statusCode === StatusCodes.BadQueryTooComplex, 'the session still answers after the fault');

    await session.close();
    console.log('CloseSession: done');
    await client.disconnect();
    console.log('disconnected');

    server.kill('SIGINT');
    const {code, signal} = await exited;
    console.log(`ua-server: exit ${code === null ? signal : code}; ${serverErr.trim()}`);
    check(code === 0, 'ua-server stops cleanly on SIGINT');
    const browsed = serverOut.split('\n').filter((line) => line.startsWith('BrowseService - nodesToBrowse=')).length;
    check(browsed === 1, `Service_Browse printed the one node to browse (${browsed} lines)`);
}

main().catch((err) => {
    console.error('node_client:', err);
    ++failures;
}).finally(async () => {
    clearTimeout(deadline);
    for (const cleanup of cleanups) cleanup();
    if (server.exitCode === null && server.signalCode === null) {
        server.kill('SIGKILL');
        await exited;
    }
    console.log(failures === 0 ? 'node_client: all checks hold' : `node_client: ${failures} check(s) failed`);
    process.exit(failures === 0 ? 0 : 1);
});
