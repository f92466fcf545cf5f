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
const np = require('../support/node_peer.js');

const {AttributeIds, BrowseDirection, StatusCodes} = np.peer('node-opcua-client');

const [program] = np.argumentsOrUsage(1, 'PATH_TO_POLL_SERVER');
const run = np.startRun(60);
const check = (condition, what) => np.check(run, condition, what);
const server = np.startProgram(run, program, ['0']);
const pki = np.scratchFolder(run, 'poll-server-pki-');
const makeClient = () => np.noneClient(pki);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
    const endpointUrl = await server.url;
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

    await np.interrupt(run, server);
    check(server.out.trim() === endpointUrl, 'it printed its URL and nothing else on standard output');
    check(/info network: connection 2 from 127\.0\.0\.1:\d+ accepted/.test(server.err) &&
          /info session: session ns=1;g=\S+ closed by the client/.test(server.err),
          'and logged the connections and sessions on standard error');
}

np.finish(run, main());
