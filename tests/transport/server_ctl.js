// Starts and stops the node-opcua server of the transport tests, for the
// set-up and clean-up steps of a CTest fixture:
//
//   node server_ctl.js start DIR [UA_CERT]
//                                  starts node_server.js in the background and
//                                  returns once DIR/url names its endpoint
//   node server_ctl.js stop DIR    stops it again
//
// The server's output goes to DIR/server.log; its process id to DIR/pid.
'use strict';
const fs = require('fs');
const path = require('path');
const {spawn} = require('child_process');

const [command, dir, ...serverArgs] = process.argv.slice(2);
if (!['start', 'stop'].includes(command) || !dir) {
    console.error('usage: node server_ctl.js start|stop DIR');
    process.exit(2);
}
const pidFile = path.join(dir, 'pid');
const urlFile = path.join(dir, 'url');
const logFile = path.join(dir, 'server.log');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function alive(pid) {
    try {
        process.kill(pid, 0);
        return true;
    } catch {
        return false;
    }
}

async function stop() {
    if (!fs.existsSync(pidFile)) return;
    const pid = Number(fs.readFileSync(pidFile, 'utf8'));
    fs.rmSync(pidFile, {force: true});
    fs.rmSync(urlFile, {force: true});
    if (!pid || !alive(pid)) return;
    process.kill(pid, 'SIGTERM');
    for (let waited = 0; waited < 10000 && alive(pid); waited += 100) await sleep(100);
    if (alive(pid)) process.kill(pid, 'SIGKILL');
}

async function start() {
    fs.mkdirSync(dir, {recursive: true});
    await stop();  // a server left over from a run that was cut short
    const log = fs.openSync(logFile, 'w');
    // Detached, with no handle on the test's output, so that CTest does not
    // wait for it; it stops on its own after five minutes at the latest.
    const child = spawn(process.execPath, [path.join(__dirname, 'node_server.js'), dir, '300', ...serverArgs],
                        {detached: true, stdio: ['ignore', log, log]});
    let exited = null;
    child.on('exit', (code) => (exited = code));
    fs.writeFileSync(pidFile, String(child.pid));
    for (let waited = 0; waited < 60000; waited += 100) {
        if (fs.existsSync(urlFile)) {
            child.unref();
            console.log(`server_ctl: node-opcua listens at ${fs.readFileSync(urlFile, 'utf8').trim()}`);
            process.exit(0);
        }
        if (exited !== null) break;
        await sleep(100);
    }
    console.error(`server_ctl: the server did not start (${exited === null ? 'no URL after 60 s' : 'exit ' + exited}):`);
    console.error(fs.readFileSync(logFile, 'utf8'));
    await stop();
    process.exit(1);
}

(command === 'start' ? start() : stop()).catch((err) => {
    console.error('server_ctl:', err);
    process.exit(1);
});
