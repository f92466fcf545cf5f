// node-opcua's server for the subscription benchmark (ua_sub_bench): the
// variables of bench/sub_server.cpp, COUNT Doubles ns=N;i=1..COUNT under the
// Objects folder in the namespace urn:uatypes:bench:subscriptions, each
// written every 100 ms with the time of the write (microseconds since
// 1970, UTC) as its value and as its source timestamp. Security policy None
// only, anonymous sessions, room for a few hundred sessions and
// subscriptions, on 127.0.0.1:PORT. Runs until SIGTERM or SIGINT, or for
// LIFETIME seconds at most.
//
//   node node_sub_server.js PORT [COUNT] [LIFETIME]
'use strict';
const {peer, argumentsOrUsage, noneServer} = require('../tests/support/node_peer');

const {DataType} = peer('node-opcua-variant');
const {StatusCodes} = peer('node-opcua-status-code');

const kUri = 'urn:uatypes:bench:subscriptions';
const kChangeMs = 100;

const [portText, countText = '10000', lifetimeText = '600'] = argumentsOrUsage(1, 'PORT [COUNT] [LIFETIME]');
const port = Number(portText);
const count = Number(countText);
const lifetime = Number(lifetimeText);

async function main() {
    const limit = 512;
    const {server, stop} = noneServer('node-sub-bench-', {
        port,
        maxConnectionsPerEndpoint: limit,
        serverCapabilities: {
            maxSessions: limit,
            maxSubscriptions: limit,
            maxSubscriptionsPerSession: 10,
            maxMonitoredItems: 4 * count,
            maxMonitoredItemsPerSubscription: count,
        },
    });
    process.on('SIGTERM', () => stop(0));
    process.on('SIGINT', () => stop(0));
    setTimeout(() => stop(1), lifetime * 1000).unref();
    await server.initialize();

    const addressSpace = server.engine.addressSpace;
    const namespace = addressSpace.registerNamespace(kUri);
    const objects = addressSpace.rootFolder.objects;
    const variables = [];
    for (let i = 1; i <= count; ++i)
        variables.push(namespace.addVariable({
            organizedBy: objects,
            nodeId: `ns=${namespace.index};i=${i}`,
            browseName: `V${i}`,
            dataType: 'Double',
            minimumSamplingInterval: kChangeMs,
            value: {dataType: DataType.Double, value: 0},
        }));
    const change = () => {
        const now = new Date();
        const value = {dataType: DataType.Double, value: now.getTime() * 1000};
        for (const v of variables) v.setValueFromSource(value, StatusCodes.Good, now);
    };
    change();
    setInterval(change, kChangeMs);
    await server.start();
    console.log(`opc.tcp://127.0.0.1:${port}`);
}

main().catch((err) => {
    console.error('node_sub_server:', err);
    process.exit(1);
});
