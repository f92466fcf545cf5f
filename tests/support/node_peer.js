// What the node scripts share that drive node-opcua against our programs:
// loading node-opcua from the versions pinned in tests/interop, a run that
// counts its checks and is cut off after a bound, starting a program on a
// free port and reading its endpoint URL from the first line it prints,
// stopping it with SIGINT, and node-opcua's client and server for policy
// None with anonymous sessions, their certificates in a scratch folder.
//
// A run is a record the script owns: {name, failures, programs, cleanups,
// deadline}; the functions below take it and keep nothing of their own.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const {spawn} = require('child_process');

const kModules = path.join(__dirname, '..', 'interop', 'node_modules');
// The name a script's messages start with: its file name.
const kScript = path.basename(process.argv[1] || 'node', '.js');

// A module of node-opcua; without it the script stops with exit 1 and says
// how to install it.
function peer(name) {
    try {
        return require(path.join(kModules, name));
    } catch (err) {
        if (err.code !== 'MODULE_NOT_FOUND') throw err;
        console.error(`${kScript}: ${name} is missing; run "npm ci --prefix tests/interop" first`);
        process.exit(1);
    }
}

// The arguments after the script's own; without COUNT of them the script
// stops with exit 2 and prints USAGE.
function argumentsOrUsage(count, usage) {
    const args = process.argv.slice(2);
    if (args.length < count || args.slice(0, count).some((a) => !a)) {
        console.error(`usage: node ${kScript}.js ${usage}`);
        process.exit(2);
    }
    return args;
}

// A run cut off after SECONDS: every program it started is killed, its
// scratch folders are removed and the script ends with exit 1.
function startRun(seconds) {
    const run = {name: kScript, failures: 0, programs: [], cleanups: [], deadline: null};
    run.deadline = setTimeout(() => {
        console.error(`${run.name}: cut off after ${seconds} s`);
        for (const p of run.programs)
            if (running(p.process)) p.process.kill('SIGKILL');
        for (const cleanup of run.cleanups) cleanup();
        process.exit(1);
    }, seconds * 1000);
    return run;
}

// Prints the check and counts it if it does not hold.
function check(run, condition, what) {
    console.log(`${condition ? 'ok  ' : 'FAIL'} ${what}`);
    if (!condition) ++run.failures;
    return condition;
}

// A folder under the system's temporary one, removed when the run ends.
function scratchFolder(run, prefix) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    run.cleanups.push(() => fs.rmSync(folder, {recursive: true, force: true}));
    return folder;
}

function running(child) {
    return child.exitCode === null && child.signalCode === null;
}

function exitOf(child) {
    return new Promise((resolve) => child.on('exit', (code, signal) => resolve({code, signal})));
}

// Starts PROGRAM with ARGS, which make it listen on a free port and print
// its endpoint URL as the first line of standard output. The record has the
// process, promises of the URL and of the exit, and what it printed so far.
function startProgram(run, program, args) {
    const name = path.basename(program);
    const child = spawn(program, args, {stdio: ['ignore', 'pipe', 'pipe']});
    const started = {name, process: child, exited: exitOf(child), out: '', err: ''};
    child.stderr.on('data', (data) => (started.err += data));
    started.url = new Promise((resolve, reject) => {
        child.stdout.on('data', (data) => {
            started.out += data;
            const newline = started.out.indexOf('\n');
            if (newline >= 0) resolve(started.out.slice(0, newline));
        });
        child.on('exit', () => reject(new Error(`${name} ended before it listened:\n${started.err}`)));
    });
    run.programs.push(started);
    return started;
}

// Stops a started program with SIGINT; checks that it exits with 0.
async function interrupt(run, started) {
    started.process.kill('SIGINT');
    const {code, signal} = await started.exited;
    console.log(`${started.name}: exit ${code === null ? signal : code}`);
    check(run, code === 0, `${started.name} stops cleanly on SIGINT`);
    return {code, signal};
}

// Waits for WORK, counts an error it throws, kills what still runs, removes
// the scratch folders and ends the script: exit 0 if every check held. On a
// failure the programs' standard error is printed. PASSED and FAILED word
// the closing line.
async function finish(run, work, passed = 'all checks hold', failed = (n) => `${n} check(s) failed`) {
    try {
        await work;
    } catch (err) {
        console.error(`${run.name}:`, err);
        ++run.failures;
    }
    clearTimeout(run.deadline);
    for (const p of run.programs) {
        if (running(p.process)) p.process.kill('SIGKILL');
        await p.exited;
    }
    for (const cleanup of run.cleanups) cleanup();
    if (run.failures !== 0)
        for (const p of run.programs)
            if (p.err) console.log(`${p.name}'s log:\n${p.err}`);
    console.log(`${run.name}: ${run.failures === 0 ? passed : failed(run.failures)}`);
    process.exit(run.failures === 0 ? 0 : 1);
}

// node-opcua's client for policy None and anonymous sessions, its
// certificate in FOLDER; OPTIONS add to the defaults or replace them.
function noneClient(folder, options = {}) {
    const {OPCUAClient, MessageSecurityMode, SecurityPolicy} = peer('node-opcua-client');
    const {OPCUACertificateManager} = peer('node-opcua-certificate-manager');
    return OPCUAClient.create({
        applicationName: 'uatypes interop',
        clientCertificateManager: new OPCUACertificateManager({rootFolder: folder,
                                                               automaticallyAcceptUnknownCertificate: true}),
        endpointMustExist: true,
        securityMode: MessageSecurityMode.None,
        securityPolicy: SecurityPolicy.None,
        connectionStrategy: {maxRetry: 0, initialDelay: 100, maxDelay: 200},
        keepSessionAlive: false,
        ...options,
    });
}

// node-opcua's server with the standard address space on a free port of
// 127.0.0.1, policy None only and anonymous sessions, its certificates in a
// scratch folder whose name starts with PREFIX; OPTIONS add to the defaults
// or replace them. stop(code) shuts it down, removes the folder and ends
// this process with CODE; once, however often it is asked.
function noneServer(prefix, options = {}) {
    const {OPCUAServer} = peer('node-opcua-server');
    const {OPCUACertificateManager} = peer('node-opcua-certificate-manager');
    const {MessageSecurityMode} = peer('node-opcua-types');
    const {SecurityPolicy} = peer('node-opcua-secure-channel');
    const {nodesets} = peer('node-opcua-nodesets');
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    const manager = (dir) => new OPCUACertificateManager({rootFolder: path.join(folder, dir),
                                                          automaticallyAcceptUnknownCertificate: true});
    const server = new OPCUAServer({
        port: 0,
        host: '127.0.0.1',
        hostname: '127.0.0.1',
        nodeset_filename: [nodesets.standard],
        serverCertificateManager: manager('own'),
        userCertificateManager: manager('user'),
        securityModes: [MessageSecurityMode.None],
        securityPolicies: [SecurityPolicy.None],
        allowAnonymous: true,
        ...options,
    });
    let stopping = false;
    const stop = async (code) => {
        if (stopping) return;
        stopping = true;
        try {
            await server.shutdown(0);
        } finally {
            fs.rmSync(folder, {recursive: true, force: true});
            process.exit(code);
        }
    };
    return {server, stop};
}

// Sends REQUEST as it is and resolves to the response.
function transaction(session, request) {
    return new Promise((resolve, reject) =>
        session.performMessageTransaction(request, (err, response) => (err ? reject(err) : resolve(response))));
}

module.exports = {
    peer, argumentsOrUsage, startRun, check, scratchFolder, exitOf, startProgram, interrupt, finish, noneClient,
    noneServer, transaction,
};
