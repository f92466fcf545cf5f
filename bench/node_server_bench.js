// node-opcua's server for the server benchmark (ua_server_bench): its own
// standard namespace zero and nothing else, security policy None only,
// anonymous sessions, room for a few hundred connections and sessions, on
// 127.0.0.1:PORT. Its certificate is kept in PKI (made on the first run), so
// that a start is that of a server already set up. Runs until SIGTERM or
// SIGINT, or for LIFETIME seconds at most.
//
//   node node_server_bench.js PORT PKI [LIFETIME]
'use strict';
const path = require('path');

const interop = path.join(__dirname, '..', 'tests', 'interop', 'node_modules');
function peer(name) {
    try {
        return require(path.join(interop, name));
    } catch (err) {
        console.error(`node_server_bench: ${name} is missing; run "npm ci --prefix tests/interop" first`);
        process.exit(1);
    }
}
const {OPCUAServer} = peer('node-opcua-server');
const {OPCUACertificateManager} = peer('node-opcua-certificate-manager');
const {MessageSecurityMode} = peer('node-opcua-types');
const {SecurityPolicy} = peer('node-opcua-secure-channel');
const {nodesets} = peer('node-opcua-nodesets');

const port = Number(process.argv[2]);
const pki = process.argv[3];
const lifetime = Number(process.argv[4] || 600);
if (!(port > 0) || !pki) {
    console.error('usage: node node_server_bench.js PORT PKI [LIFETIME]');
    process.exit(2);
}

async function main() {
    const limit = 512;
    const server = new OPCUAServer({
        port,
        host: '127.0.0.1',
        hostname: '127.0.0.1',
        nodeset_filename: [nodesets.standard],
        serverCertificateManager: new OPCUACertificateManager({
            rootFolder: path.join(pki, 'own'),
            automaticallyAcceptUnknownCertificate: true,
        }),
        userCertificateManager: new OPCUACertificateManager({
            rootFolder: path.join(pki, 'user'),
            automaticallyAcceptUnknownCertificate: true,
        }),
        securityModes: [MessageSecurityMode.None],
        securityPolicies: [SecurityPolicy.None],
        allowAnonymous: true,
        maxConnectionsPerEndpoint: limit,
        maxAllowedSessionNumber: limit,
        serverCapabilities: {maxSessions: limit},
    });
    let stopping = false;
    const stop = async (code) => {
        if (stopping) return;
        stopping = true;
        try {
            await server.shutdown(0);
        } finally {
            process.exit(code);
        }
    };
    process.on('SIGTERM', () => stop(0));
    process.on('SIGINT', () => stop(0));
    setTimeout(() => stop(1), lifetime * 1000).unref();
    await server.initialize();
    await server.start();
}

main().catch((err) => {
    console.error('node_server_bench:', err);
    process.exit(1);
});
