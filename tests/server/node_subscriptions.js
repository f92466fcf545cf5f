// node-opcua's client subscribing to ua-server, which this script starts on a
// free port of 127.0.0.1 (its demonstration events every 300 ms) and stops
// again with SIGINT: the demo's counter changes once a second and every change
// arrives once and in order; values written arrive in order; a subscription
// without changes gets keep-alives; an absolute deadband passes only the
// changes beyond it; events of the Server object pass the where clause
// (Severity above 200) and carry the fields selected.
// Bounded: the whole run is cut off after 60 seconds.
//
//   node node_subscriptions.js PATH_TO_UA_SERVER
'use strict';
const np = require('../support/node_peer.js');

const {
    ClientSubscription, TimestampsToReturn, DataChangeFilter, DataChangeTrigger, DeadbandType, constructEventFilter,
    ContentFilter, FilterOperator, SimpleAttributeOperand, LiteralOperand, Variant, DataType, AttributeIds,
} = np.peer('node-opcua-client');

const [program] = np.argumentsOrUsage(1, 'PATH_TO_UA_SERVER');
const run = np.startRun(60);
const check = (condition, what) => np.check(run, condition, what);
const server = np.startProgram(run, program, ['--port', '0', '--max-connections', '8', '--event-interval', '300']);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Resolves with what `collect` gathered once `done` holds of it, or after ms.
function gather(item, collect, done, ms) {
    return new Promise((resolve) => {
        const got = [];
        const timer = setTimeout(() => resolve(got), ms);
        item.on('changed', (v) => {
            collect(got, v);
            if (done(got)) {
                clearTimeout(timer);
                resolve(got);
            }
        });
    });
}

async function subscribe(session, keepAlive = 10) {
    return ClientSubscription.create(session, {
        requestedPublishingInterval: 100, requestedMaxKeepAliveCount: keepAlive, requestedLifetimeCount: 100,
        maxNotificationsPerPublish: 100, publishingEnabled: true, priority: 1,
    });
}

async function writeInt(session, value) {
    const status = await session.write({nodeId: 'ns=2;s=Demo.Writable', attributeId: AttributeIds.Value,
                                        value: {value: {dataType: DataType.Int32, value}}});
    check(status.isGood(), `write ${value}: ${status.toString()}`);
}

async function main() {
    const endpointUrl = await server.url;
    const client = np.noneClient(np.scratchFolder(run, 'ua-server-pki-'));
    await client.connect(endpointUrl);
    const session = await client.createSession();

    // The counter: every second once, in order.
    const sub = await subscribe(session);
    check(sub.publishingInterval === 100, `revised publishing interval ${sub.publishingInterval}`);
    const counter = await sub.monitor({nodeId: 'ns=2;s=Demo.Counter', attributeId: AttributeIds.Value},
                                      {samplingInterval: 100, queueSize: 10, discardOldest: true},
                                      TimestampsToReturn.Both);
    const counts = await gather(counter, (got, v) => got.push(Number(v.value.value)), (got) => got.length >= 4, 8000);
    console.log(`Demo.Counter: ${counts.join(' ')}`);
    check(counts.length >= 4, 'four changes of the counter within 8 s');
    check(counts.every((c, i) => i === 0 || c === counts[i - 1] + 1), 'each second once and in order');

    // Writes, in order; then an absolute deadband of 5 on the same variable.
    await writeInt(session, 0);
    const writable = await sub.monitor({nodeId: 'ns=2;s=Demo.Writable', attributeId: AttributeIds.Value},
                                       {samplingInterval: 0, queueSize: 10, discardOldest: true},
                                       TimestampsToReturn.Both);
    const written = gather(writable, (got, v) => got.push(v.value.value), (got) => got.length >= 6, 5000);
    await sleep(300);
    for (const v of [1, 2, 3, 4, 5]) await writeInt(session, v);
    const values = await written;
    console.log(`Demo.Writable: ${values.join(' ')}`);
    check(JSON.stringify(values) === '[0,1,2,3,4,5]', 'the initial value, then every write once and in order');

    await writeInt(session, 0);
    await sleep(300);
    const banded = await sub.monitor({nodeId: 'ns=2;s=Demo.Writable', attributeId: AttributeIds.Value}, {
        samplingInterval: 0, queueSize: 10, discardOldest: true,
        filter: new DataChangeFilter({trigger: DataChangeTrigger.StatusValue, deadbandType: DeadbandType.Absolute,
                                      deadbandValue: 5}),
    }, TimestampsToReturn.Both);
    const passed = gather(banded, (got, v) => got.push(v.value.value), () => false, 2500);
    await sleep(300);
    for (const v of [2, 6, 8, 12, 10]) await writeInt(session, v);
    const bandedValues = await passed;
    console.log(`deadband 5: ${bandedValues.join(' ')}`);
    check(JSON.stringify(bandedValues) === '[0,6,12]', 'only the changes of more than 5 from the last reported');

    // Keep-alives of a subscription with nothing to report.
    const quiet = await subscribe(session, 2);
    let keepAlives = 0;
    quiet.on('keepalive', () => ++keepAlives);
    await sleep(1500);
    console.log(`keep-alives in 1.5 s: ${keepAlives}`);
    check(keepAlives >= 3, 'keep-alives arrive when nothing changes (every 200 ms)');

    // Events of the Server object with Severity above 200.
    const filter = constructEventFilter(['EventId', 'SourceName', 'Message', 'Severity']);
    filter.whereClause = new ContentFilter({elements: [{
        filterOperator: FilterOperator.GreaterThan,
        filterOperands: [
            new SimpleAttributeOperand({typeDefinitionId: 'i=2041', browsePath: [{name: 'Severity'}],
                                        attributeId: AttributeIds.Value}),
            new LiteralOperand({value: new Variant({dataType: DataType.UInt16, value: 200})}),
        ],
    }]});
    const events = await sub.monitor({nodeId: 'i=2253', attributeId: AttributeIds.EventNotifier},
                                     {samplingInterval: 0, queueSize: 10, filter}, TimestampsToReturn.Neither);
    const got = await gather(events, (list, fields) => list.push(fields), (list) => list.length >= 3, 5000);
    for (const f of got)
        console.log(`event: ${f[1].value} "${f[2].value.text}" severity ${f[3].value}, id ${f[0].value.length} bytes`);
    check(got.length >= 3, 'three events within 5 s');
    check(got.every((f) => f[3].value === 500 && /^Demo event \d*[02468]$/.test(f[2].value.text)),
          'only those with Severity above 200 (the even ones), Message selected');
    check(got.every((f) => f[1].value === 'Demo' && f[0].value.length === 16), 'SourceName and a 16-byte EventId');

    await sub.terminate();
    await quiet.terminate();
    await session.close();
    await client.disconnect();
    await np.interrupt(run, server);
}

np.finish(run, main());
