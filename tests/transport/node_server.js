// A node-opcua server for the transport tests: the standard address space
// and a few nodes of its own namespace (ns=1) for the client's services (a
// writable Double ns=1;s=Setpoint, an object ns=1;s=Calculator with a method
// ns=1;s=Calculator.Add (a Double and an Int32 in, their sum out), which
// the object both has as a component and organizes; for subscriptions an
// object ns=1;s=Changing with the components UInt32 ns=1;s=Counter that
// counts up by one every 100 ms and Double ns=1;s=Constant that never
// changes, and an event of BaseEventType from
// the Server object every 250 ms, severity 100, 200 or 300 in turn, source
// name "Ticker", message "tick N" with N counting up),
// at most 4 browse continuation points per session, security policy None only, anonymous sessions, listening on a free port of
// the loopback interface. Given ua-cert, it also offers Sign and
// SignAndEncrypt under Basic256Sha256, Aes128_Sha256_RsaOaep and
// Aes256_Sha256_RsaPss with a certificate ua-cert makes for 127.0.0.1
// (DIR/server_cert.pem, its DER in DIR/server_cert.der), and trusts any
// client certificate. Given "-" for ua-cert, it takes the certificate and
// key the caller left in DIR/server_cert.pem and DIR/server_key.pem as they
// are. When DIR/users.json names users ({"name": "password", ...}), those
// user names with their passwords are accepted too, and any user
// certificate. It writes its endpoint URL to DIR/url once it
// listens and runs until SIGTERM or SIGINT, or for LIFETIME seconds at most,
// so that it never outlives a test run that was cut short.
//
//   node node_server.js DIR [LIFETIME [UA_CERT|-]]
'use strict';
const fs = require('fs');
const path = require('path');
const np = require('../support/node_peer.js');

const {DataType, Variant} = np.peer('node-opcua-variant');
const {StatusCodes} = np.peer('node-opcua-status-code');

const [dir, lifetimeArg, uacert] = np.argumentsOrUsage(1, 'DIR [LIFETIME [UA_CERT]]');
const lifetime = Number(lifetimeArg || 300);
const secure = Boolean(uacert);
const kSecureUri = 'urn:uatypes:test:node-server';

// The server's certificate and key, made by ua-cert for the loopback address.
function makeCertificate() {
    const certificateFile = path.join(dir, 'server_cert.pem');
    const privateKeyFile = path.join(dir, 'server_key.pem');
    if (uacert === '-') return {certificateFile, privateKeyFile};
    require('child_process').execFileSync(uacert, [
        '--uri', kSecureUri, '--host', '127.0.0.1', '--host', 'localhost', '--certificate', certificateFile,
        '--private-key', privateKeyFile, '--format', 'pem', '--force']);
    return {certificateFile, privateKeyFile};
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
    addChanging(addressSpace, ns, objects);
}

// The nodes of the subscription tests; their timers never keep the process alive.
function addChanging(addressSpace, ns, objects) {
    const changing = ns.addObject({organizedBy: objects, browseName: 'Changing', nodeId: 's=Changing'});
    const counter = ns.addVariable({
        componentOf: changing,
        browseName: 'Counter',
        nodeId: 's=Counter',
        dataType: 'UInt32',
        minimumSamplingInterval: 0,  // every change is reported as it is made
    });
    let count = 0;
    counter.setValueFromSource(new Variant({dataType: DataType.UInt32, value: count}));
    setInterval(() => {
        count += 1;
        counter.setValueFromSource(new Variant({dataType: DataType.UInt32, value: count}));
    }, 100).unref();
    ns.addVariable({
        componentOf: changing,
        browseName: 'Constant',
        nodeId: 's=Constant',
        dataType: 'Double',
        minimumSamplingInterval: 0,
        value: {dataType: DataType.Double, value: 7},
    });
    const serverObject = addressSpace.rootFolder.objects.server;
    let tick = 0;
    setInterval(() => {
        tick += 1;
        serverObject.raiseEvent('BaseEventType', {
            sourceName: {dataType: DataType.String, value: 'Ticker'},
            message: {dataType: DataType.LocalizedText, value: {text: `tick ${tick}`}},
            severity: {dataType: DataType.UInt16, value: 100 * (1 + (tick % 3))},
        });
    }, 250).unref();
}

async function main() {
    const {MessageSecurityMode} = np.peer('node-opcua-types');
    const {SecurityPolicy} = np.peer('node-opcua-secure-channel');
    const security = secure ? {
        ...makeCertificate(),
        serverInfo: {applicationUri: kSecureUri},
        securityModes: [MessageSecurityMode.None, MessageSecurityMode.Sign, MessageSecurityMode.SignAndEncrypt],
        securityPolicies: [SecurityPolicy.None, SecurityPolicy.Basic256Sha256, SecurityPolicy.Aes128_Sha256_RsaOaep,
                           SecurityPolicy.Aes256_Sha256_RsaPss],
    } : {};
    const usersFile = path.join(dir, 'users.json');
    const users = fs.existsSync(usersFile) ? JSON.parse(fs.readFileSync(usersFile, 'utf8')) : null;
    const userManager = users ? {userManager: {isValidUser: (name, password) => users[name] === password}} : {};
    const {server, stop} = np.noneServer('ua-transport-pki-', {
        ...userManager,
        // Few, so that a client that keeps its points runs out of them.
        serverCapabilities: {maxBrowseContinuationPoints: 4},
        ...security,
    });
    process.on('SIGTERM', () => stop(0));
    process.on('SIGINT', () => stop(0));
    setTimeout(() => {
        console.error(`node_server: stopping after ${lifetime} s`);
        stop(1);
    }, lifetime * 1000).unref();

    await server.initialize();
    addNodes(server.engine.addressSpace);
    await server.start();
    if (secure) fs.writeFileSync(path.join(dir, 'server_cert.der'), server.getCertificate());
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
