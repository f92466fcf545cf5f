// node-opcua's client against ua-server with security: certificates made
// here with ua-cert in a scratch folder, a first connection refused as
// untrusted (its certificate then in rejected/certs), the certificate
// trusted and every policy and mode connecting with an anonymous session
// that reads, a token renewed under encryption, and a server that offers
// no None. Bounded: cut off after 120 seconds.
//
//   node node_secure_client.js PATH_TO_UA_SERVER PATH_TO_UA_CERT
'use strict';
const fs = require('fs');
const path = require('path');
const {execFileSync} = require('child_process');
const np = require('../support/node_peer.js');

const {OPCUAClient, MessageSecurityMode, SecurityPolicy, AttributeIds, StatusCodes} = np.peer('node-opcua-client');
const {OPCUACertificateManager} = np.peer('node-opcua-certificate-manager');

const [program, uacert] = np.argumentsOrUsage(2, 'PATH_TO_UA_SERVER PATH_TO_UA_CERT');
const run = np.startRun(120);
const check = (condition, what) => np.check(run, condition, what);
const scratch = np.scratchFolder(run, 'ua-server-secure-');
const kClientUri = 'urn:uatypes:test:node-client';

function makeCertificate(name, uri) {
    const certificate = path.join(scratch, `${name}_cert.pem`);
    const key = path.join(scratch, `${name}_key.pem`);
    execFileSync(uacert, ['--uri', uri, '--host', '127.0.0.1', '--host', 'localhost', '--certificate', certificate,
                          '--private-key', key, '--format', 'pem']);
    return {certificate, key};
}

function startServer(extra = []) {
    const own = path.join(scratch, 'server');
    return np.startProgram(run, program, ['--port', '0', '--no-demo', '--certificate', `${own}_cert.pem`,
                                          '--private-key', `${own}_key.pem`, '--pki', path.join(scratch, 'pki'),
                                          ...extra]);
}

function client(mode, policy, options = {}) {
    return OPCUAClient.create({
        applicationName: 'uatypes secure interop',
        applicationUri: kClientUri,
        certificateFile: path.join(scratch, 'client_cert.pem'),
        privateKeyFile: path.join(scratch, 'client_key.pem'),
        clientCertificateManager: new OPCUACertificateManager({rootFolder: path.join(scratch, 'node-pki'),
                                                               automaticallyAcceptUnknownCertificate: true}),
        endpointMustExist: false,
        securityMode: mode,
        securityPolicy: policy,
        connectionStrategy: {maxRetry: 0, initialDelay: 100, maxDelay: 200},
        keepSessionAlive: false,
        defaultSecureTokenLifetime: 10000,
        ...options,
    });
}

// Connects, creates an anonymous session and reads the server's state;
// the code of the first step that fails, or Good.
async function session(mode, policy, options = {}) {
    const c = client(mode, policy, options);
    try {
        await c.connect(await options.url);
        const s = await c.createSession();
        const value = await s.read({nodeId: 'i=2259', attributeId: AttributeIds.Value});
        await s.close();
        return value.statusCode === StatusCodes.Good ? 'Good' : value.statusCode.name;
    } catch (err) {
        return String(err.message || err);
    } finally {
        await c.disconnect();
    }
}

const kCombinations = [];
for (const policy of ['Basic256Sha256', 'Aes128_Sha256_RsaOaep', 'Aes256_Sha256_RsaPss'])
    for (const mode of ['Sign', 'SignAndEncrypt'])
        kCombinations.push({policy: SecurityPolicy[policy], mode: MessageSecurityMode[mode], name: `${policy} ${mode}`});

async function main() {
    makeCertificate('server', 'urn:uatypes:test:server');
    makeCertificate('client', kClientUri);

    // An empty store trusts nobody: the certificate lands in rejected/certs.
    let server = startServer();
    let url = server.url;
    const refused = await session(MessageSecurityMode.SignAndEncrypt, SecurityPolicy.Basic256Sha256, {url});
    console.log(`untrusted client: ${refused}`);
    check(refused !== 'Good', 'an untrusted client certificate is refused');
    check(/BadCertificateUntrusted|BadSecurityChecksFailed|closed|socket|ECONNRESET|terminated/i.test(refused),
          'with the channel ended');
    const rejected = path.join(scratch, 'pki', 'rejected', 'certs');
    const files = fs.existsSync(rejected) ? fs.readdirSync(rejected) : [];
    check(files.length === 1, 'its certificate is in rejected/certs');
    await np.interrupt(run, server);

    // Trusted, it connects under every policy and mode.
    for (const f of files)
        fs.renameSync(path.join(rejected, f), path.join(scratch, 'pki', 'trusted', 'certs', f));
    server = startServer();
    url = server.url;
    const c = client(MessageSecurityMode.None, SecurityPolicy.None);
    await c.connect(await url);
    const endpoints = await c.getEndpoints();
    await c.disconnect();
    console.log(`GetEndpoints: ${endpoints.map((e) => `${e.securityPolicyUri.split('#')[1]}/${MessageSecurityMode[e.securityMode]}`).join(', ')}`);
    check(endpoints.length === 7, 'None and two modes under three policies');
    check(endpoints.every((e) => e.securityMode === MessageSecurityMode.None || e.serverCertificate.length > 0),
          'the secured endpoints carry the server certificate');
    for (const {policy, mode, name} of kCombinations) {
        const result = await session(mode, policy, {url});
        console.log(`${name}: ${result}`);
        check(result === 'Good', `${name}: session and Read`);
    }

    // A token renewed under encryption: a lifetime of 1 s makes node-opcua renew it.
    {
        const r = client(MessageSecurityMode.SignAndEncrypt, SecurityPolicy.Aes256_Sha256_RsaPss,
                         {defaultSecureTokenLifetime: 1000});
        await r.connect(await url);
        const s = await r.createSession();
        let renewed = 0;
        r._secureChannel.on('security_token_renewed', () => ++renewed);
        let good = true;
        // The server revises the lifetime up to its minimum of 10 s; node-opcua renews at three quarters of it.
        const until = Date.now() + 9000;
        while (Date.now() < until) {
            const v = await s.read({nodeId: 'i=2258', attributeId: AttributeIds.Value});
            good = good && v.statusCode === StatusCodes.Good;
            await new Promise((resolve) => setTimeout(resolve, 100));
        }
        await s.close();
        await r.disconnect();
        console.log(`renewals: ${renewed}`);
        check(renewed >= 1 && good, 'the token is renewed and reads go on under the new keys');
    }

    await np.interrupt(run, server);

    // A server without a None endpoint takes None channels for discovery alone.
    server = startServer(['--security', 'signandencrypt']);
    url = server.url;
    const discovery = client(MessageSecurityMode.None, SecurityPolicy.None);
    await discovery.connect(await url);
    const offered = await discovery.getEndpoints();
    await discovery.disconnect();
    console.log(`GetEndpoints over None: ${offered.map((e) => MessageSecurityMode[e.securityMode]).join(', ')}`);
    check(offered.length === 3 && offered.every((e) => e.securityMode === MessageSecurityMode.SignAndEncrypt),
          'GetEndpoints over None lists SignAndEncrypt under the three policies alone');
    const secured = await session(MessageSecurityMode.SignAndEncrypt, SecurityPolicy.Basic256Sha256, {url});
    console.log(`SignAndEncrypt there: ${secured}`);
    check(secured === 'Good', 'and SignAndEncrypt still serves');
    await np.interrupt(run, server);
}

np.finish(run, main());
