// node-opcua's client against ua-server with users: ua-cert makes the
// server's certificate, two user certificates and a user file in a scratch
// folder; ua-server runs with them and without anonymous sessions; the
// client activates sessions with the right and a wrong password, an unknown
// user, a trusted and an untrusted user certificate, each checked for the
// code the server answers (node-opcua itself declines an anonymous session
// that the endpoint does not offer). The password goes encrypted
// with the server's certificate over a channel without security.
// Bounded: the whole run is cut off after 90 seconds.
//
//   node node_users.js PATH_TO_UA_SERVER PATH_TO_UA_CERT
'use strict';
const fs = require('fs');
const path = require('path');
const {spawnSync} = require('child_process');
const np = require('../support/node_peer.js');

const {UserTokenType, StatusCodes, AttributeIds} = np.peer('node-opcua-client');
const {readCertificate} = np.peer('node-opcua-crypto');

const [program, uaCert] = np.argumentsOrUsage(2, 'PATH_TO_UA_SERVER PATH_TO_UA_CERT');
const run = np.startRun(90);
const check = (condition, what) => np.check(run, condition, what);
const folder = np.scratchFolder(run, 'ua-server-users-');
const file = (name) => path.join(folder, name);

// ua-cert with ARGS and INPUT on standard input; its exit status checked.
function uaCertRun(args, input, what) {
    const r = spawnSync(uaCert, args, {input, encoding: 'utf8'});
    if (!check(r.status === 0, what)) console.log(r.stderr);
}

function makeCertificate(name, uri) {
    uaCertRun(['--uri', uri, '--name', name, '--host', '127.0.0.1', '--format', 'pem', '--certificate',
               file(`${name}.pem`), '--private-key', file(`${name}.key`)], '', `ua-cert makes ${name}'s certificate`);
}

makeCertificate('server', 'urn:uatypes:server');
makeCertificate('operator', 'urn:test:operator');
makeCertificate('stranger', 'urn:test:stranger');
uaCertRun(['user', 'add', file('users'), 'alice', '--roles', 'operator', '--iterations', '10000'],
          'alice password\n', 'ua-cert adds alice to the user file');
fs.mkdirSync(file('pki/trusted/certs'), {recursive: true});
fs.copyFileSync(file('operator.pem'), file('pki/trusted/certs/operator.pem'));

const server = np.startProgram(run, program, [
    '--port', '0', '--certificate', file('server.pem'), '--private-key', file('server.key'), '--users', file('users'),
    '--pki', file('pki'), '--no-anonymous',
]);

// Activates a session for IDENTITY: the status code of the
// refusal, or Good after a read of the server's state on the session.
async function activate(endpointUrl, identity) {
    const client = np.noneClient(file(`client-pki-${Math.random().toString(16).slice(2)}`));
    await client.connect(endpointUrl);
    try {
        const session = await client.createSession(identity);
        const state = await session.read({nodeId: 'i=2259', attributeId: AttributeIds.Value});
        await session.close();
        return state.statusCode === StatusCodes.Good ? StatusCodes.Good : state.statusCode;
    } catch (err) {
        const match = /Bad[A-Za-z]+/.exec(String(err && err.message));
        return match ? StatusCodes[match[0]] || match[0] : String(err);
    } finally {
        await client.disconnect();
    }
}

async function main() {
    const endpointUrl = await server.url;
    console.log(`ua-server listens at ${endpointUrl}`);

    const probe = np.noneClient(file('probe-pki'));
    await probe.connect(endpointUrl);
    const [endpoint] = await probe.getEndpoints();
    await probe.disconnect();
    const tokens = endpoint.userIdentityTokens.map((t) => `${UserTokenType[t.tokenType]}:${t.securityPolicyUri}`);
    console.log(`token policies: ${tokens.join(', ')}`);
    check(tokens.length === 2 && !tokens.some((t) => t.startsWith('Anonymous')), 'user name and certificate, no anonymous');
    check(endpoint.serverCertificate && endpoint.serverCertificate.length > 0, 'the endpoint carries the certificate');

    const x509 = (name) => ({
        type: UserTokenType.Certificate,
        certificateData: readCertificate(file(`${name}.pem`)),
        privateKey: fs.readFileSync(file(`${name}.key`), 'utf8'),
    });
    const cases = [
        ['right password', {type: UserTokenType.UserName, userName: 'alice', password: 'alice password'},
         StatusCodes.Good],
        ['wrong password', {type: UserTokenType.UserName, userName: 'alice', password: 'alice passwort'},
         StatusCodes.BadUserAccessDenied],
        ['unknown user', {type: UserTokenType.UserName, userName: 'mallory', password: 'alice password'},
         StatusCodes.BadUserAccessDenied],
        ['trusted user certificate', x509('operator'), StatusCodes.Good],
        ['untrusted user certificate', x509('stranger'), StatusCodes.BadIdentityTokenRejected],
    ];
    for (const [what, identity, expected] of cases) {
        const got = await activate(endpointUrl, identity);
        console.log(`${what}: ${got && got.name ? got.name : got}`);
        check(got === expected, `${what}: ${expected.name}`);
    }
    check(fs.readdirSync(file('pki/rejected/certs')).length === 1, 'the untrusted certificate is in rejected/certs');
    const log = server.err;
    check(!log.includes('alice password') && !log.includes('alice passwort'), 'no password in the server log');
    await np.interrupt(run, server);
}

np.finish(run, main());
