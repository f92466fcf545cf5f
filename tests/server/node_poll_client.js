// node-opcua's client against the example program that drives the server
// from its own poll loop (examples/poll_server), which this script starts
// on a free port of 127.0.0.1 and stops again with SIGINT: connect, an
// anonymous session, Browse of the Objects folder, Read of the Server
// object's state and of the program's Ticks twice (the program's own timer
// runs while it serves), a second client at the same time, CloseSession,
// disconnect. Any difference fails the run; bounded: cut off after 60 s.
//
//   node node_poll_client.js PATH_TO_POLL_SERVER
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
        console.error(`node_poll_client: ${name} is missing; run "npm ci --prefix tests/interop" first`);
        process.exit(1);
    }
}
const {OPCUAClient, MessageSecurityMode, SecurityPolicy, AttributeIds, BrowseDirection, StatusCodes} =
    peer('node-opcua-client');
const {OPCUACertificateManager} = peer('node-opcua-certificate-manager');

const program = process.argv[2];
if (!program) {
    console.error('usage: node node_poll_client.js PATH_TO_POLL_SERVER');
    process.exit(2);
}

let failures = 0;
function check(condition, what) {
    console.log(`${condition ? 'ok  ' : 'FAIL'} ${what}`);
    if (!condition) ++failures;
}

const server = spawn(program, ['0'], {stdio: ['ignore', 'pipe', 'pipe']});
let serverOut = '';
let serverErr = '';
const exited = new Promise((resolve) => server.on('exit', (code, signal) => resolve({code, signal})));
const url = new Promise((resolve, reject) => {
    server.stdout.on('data', (data) => {
        serverOut += data;
        const newline = serverOut.indexOf('\n');
        if (newline >= 0) resolve(serverOut.slice(0, newline));
    });
    server.on('exit', () => reject(new Error(`poll_server ended before it listened:\n${serverErr}`)));
});
server.stderr.on('data', (data) => (serverErr += data));
const pki = fs.mkdtempSync(path.join(os.tmpdir(), 'poll-server-pki-'));

const deadline = setTimeout(() => {
    console.error('node_poll_client: cut off after 60 s');
    server.kill('SIGKILL');
    process.exit(1);
}, 60000);

function makeClient() {
    return OPCUAClient.create({
        applicationName: 'uatypes interop',
        clientCertificateManager: new OPCUACertificateManager({rootFolder: pki, automaticallyAcceptUnknownCertificate: true}),
        endpointMustExist: true,
        securityMode: MessageSecurityMode.None,
        securityPolicy: SecurityPolicy.None,
        connectionStrategy: {maxRetry: 0, initialDelay: 100, maxDelay: 200},
        keepSessionAlive: false,
    });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
    const endpointUrl = await url;
    console.log(`poll_server listens at ${endpointUrl}`);
    check(/^opc\.tcp:\/\/127\.0\.0\.1:\d+$/.test(endpointUrl), 'the endpoint URL names 127.0.0.1 and a port');

    const client = makeClient();
    await client.connect(endpointUrl);
    const session = await client.createSession();
    console.log(`session ${session.sessionId.toString()}`);

    const objects = await session.browse({nodeId: 'i=85', browseDirection: BrowseDirection.Forward,
                                          includeSubtypes: true, resultMask: 63});
    const names = (objects.references || []).map((r) => r.browseName.toString());
    console.log(`Browse i=85: ${objects.statusCode.toString()}, ${names.join(', ')}`);
    check(objects.statusCode === StatusCodes.Good && names.includes('Server') && names.includes('2:Ticks'),
          'Objects organises the Server object and Ticks');

    const first = await session.read([{nodeId: 'i=2259', attributeId: AttributeIds.Value},
                                      {nodeId: 'ns=2;i=1000', attributeId: AttributeIds.Value}]);
    console.log(`State ${first[0].value.value}, Ticks ${first[1].value.value}`);
    check(first[0].statusCode === StatusCodes.Good && first[0].value.value === 0, 'the server is Running');
    check(first[1].statusCode === StatusCodes.Good && Number.isInteger(first[1].value.value), 'Ticks is read');

    // A second client while the first keeps its session.
    const other = makeClient();
    await other.connect(endpointUrl);
    const otherSession = await other.createSession();
    await sleep(500);
    const later = await otherSession.read({nodeId: 'ns=2;i=1000', attributeId: AttributeIds.Value});
    console.log(`Ticks after 500 ms, from the second client: ${later.value.value}`);
    check(later.statusCode === StatusCodes.Good && later.value.value >= first[1].value.value + 2,
          'the program\'s own timer runs while it serves');
    const missing = await session.read({nodeId: 'ns=2;i=1001', attributeId: AttributeIds.Value});
    check(missing.statusCode === StatusCodes.BadNodeIdUnknown, 'a node that is not there: BadNodeIdUnknown');
    await otherSession.close();
    await other.disconnect();

    await session.close();
    await client.disconnect();
    console.log('disconnected');

    server.kill('SIGINT');
    const {code, signal} = await exited;
    console.log(`poll_server: exit ${code === null ? signal : code}`);
    check(code === 0, 'poll_server stops cleanly on SIGINT');
    check(serverOut.trim() === endpointUrl, 'it printed its URL and nothing else on standard output');
    check(/info network: connection 2 from 127\.0\.0\.1:\d+ accepted/.test(serverErr) &&
          /info session: session ns=1;g=\S+ closed by the client/.test(serverErr),
          'and logged the connections and sessions on standard error');
}

main().catch((err) => {
    console.error('node_poll_client:', err);
    ++failures;
}).finally(async () => {
    clearTimeout(deadline);
    fs.rmSync(pki, {recursive: true, force: true});
    if (server.exitCode === null && server.signalCode === null) {
        server.kill('SIGKILL');
        await exited;
    }
    if (failures !== 0) console.log(`poll_server's log:\n${serverErr}`);
    console.log(failures === 0 ? 'node_poll_client: all checks hold' : `node_poll_client: ${failures} check(s) failed`);
    process.exit(failures === 0 ? 0 : 1);
});
