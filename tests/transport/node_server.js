// A node-opcua server for the transport tests: the standard address space
// and a few nodes of its own namespace (ns=1) for the client's services (a
// writable Double ns=1;s=Setpoint, an object ns=1;s=Calculator with a method
// ns=1;s=Calculator.Add (a Double and an Int32 in, their sum out), which
// the object both has as a component and organizes),
// at most 4 browse continuation points per session, security policy None only, anonymous sessions, listening on a free port of
// the loopback interface. It writes its endpoint URL to DIR/url once it
// listens and runs until SIGTERM or SIGINT, or for LIFETIME seconds at most,
// so that it never outlives a test run that was cut short.
//
//   node node_server.js DIR [LIFETIME]
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const interop = path.join(__dirname, '..', 'interop', 'node_modules');
function peer(name) {
    try {
        return require(path.join(interop, name));
    } catch (err) {
        console.error(`node_server: ${name} is missing; run "npm ci --prefix tests/interop" first`);
        process.exit(1);
    }
}
const {OPCUAServer} = peer('node-opcua-server');
const {OPCUACertificateManager} = peer('node-opcua-certificate-manager');
const {MessageSecurityMode} = peer('node-opcua-types');
const {SecurityPolicy} = peer('node-opcua-secure-channel');
const {nodesets} = peer('node-opcua-nodesets');
const {DataType, Variant} = peer('node-opcua-variant');
const {StatusCodes} = peer('node-opcua-status-code');

const dir = process.argv[2];
const lifetime = Number(process.argv[3] || 300);
if (!dir) {
    console.error('usage: node node_server.js DIR [LIFETIME]');
    process.exit(2);
}

function addNodes(addressSpace) {
    const ns = addressSpace.getOwnNamespace();
    const objects = addressSpace.rootFolder.objects;
    let setpoint = 1.5;
    ns.addVariable({
        organizedBy: objects,
        browseName: 'Setpoint',
        nodeId: 's=Setpoint',
        dataType: 'Double',
        accessLevel: 'CurrentRead | CurrentWrite',
        userAccessLevel: 'CurrentRead | CurrentWrite',
        minimumSamplingInterval: 100,
        value: {
            get: () => new Variant({dataType: DataType.Double, value: setpoint}),
            set: (v) => {
                setpoint = v.value;
                return StatusCodes.Good;
            },
        },
    });
    const calculator = ns.addObject({organizedBy: objects, browseName: 'Calculator', nodeId: 's=Calculator'});
    const add = ns.addMethod(calculator, {
        browseName: 'Add',
        nodeId: 's=Calculator.Add',
        inputArguments: [
            {name: 'a', dataType: DataType.Double},
            {name: 'b', dataType: DataType.Int32},
        ],
        outputArguments: [{name: 'sum', dataType: DataType.Double}],
    });
    add.bindMethod((inputs, context, callback) => {
        const sum = inputs[0].value + inputs[1].value;
        callback(null, {statusCode: StatusCodes.Good, outputArguments: [{dataType: DataType.Double, value: sum}]});
    });
    // A second hierarchical reference to the method, for a tree that meets a node twice.
    calculator.addReference({referenceType: 'Organizes', nodeId: add.nodeId});
}

async function main() {
    const pki = fs.mkdtempSync(path.join(os.tmpdir(), 'ua-transport-pki-'));
    const server = new OPCUAServer({
        port: 0,
        host: '127.0.0.1',
        hostname: '127.0.0.1',
        nodeset_filename: [nodesets.standard],
        serverCertificateManager: new OPCUACertificateManager({rootFolder: path.join(pki, 'own'), automaticallyAcceptUnknownCertificate: true}),
        userCertificateManager: new OPCUACertificateManager({rootFolder: path.join(pki, 'user'), automaticallyAcceptUnknownCertificate: true}),
        securityModes: [MessageSecurityMode.None],
        securityPolicies: [SecurityPolicy.None],
        allowAnonymous: true,
        // Few, so that a client that keeps its points runs out of them.
        serverCapabilities: {maxBrowseContinuationPoints: 4},
    });
    let stopping = false;
    const stop = async (code) => {
        if (stopping) return;
        stopping = true;
        try {
            await server.shutdown(0);
        } finally {
            fs.rmSync(pki, {recursive: true, force: true});
            process.exit(code);
        }
    };
    process.on('SIGTERM', () => stop(0));
    process.on('SIGINT', () => stop(0));
    setTimeout(() => {
        console.error(`node_server: stopping after ${lifetime} s`);
        stop(1);
    }, lifetime * 1000).unref();

    await server.initialize();
    addNodes(server.engine.addressSpace);
    await server.start();
    const url = server.getEndpointUrl();
    // Written whole under another name first, so that a reader never sees half a URL.
    fs.writeFileSync(path.join(dir, 'url.tmp'), url + '\n');
    fs.renameSync(path.join(dir, 'url.tmp'), path.join(dir, 'url'));
    console.log(`node_server: listening at ${url}`);
}

main().catch((err) => {
    console.error('node_server:', err);
    process.exit(1);
});
