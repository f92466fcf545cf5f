// ua-server's demonstration namespace, "urn:uatypes:demo": under the folder
// Demo of the Objects folder, a folder Scalars with one variable of each
// built-in type, a folder Arrays with an array of three of each, a 2 x 3
// matrix of doubles, a writable Int32, a counter of the seconds since the
// start and a sine of it (both computed from the clock when read), and an
// object Calculator whose method Add adds two doubles. Node ids are strings:
// "Demo", "Demo.Scalars.Int32", "Demo.Arrays.Int32", "Demo.Matrix",
// "Demo.Writable", "Demo.Counter", "Demo.Sine", "Demo.Calculator",
// "Demo.Calculator.Add". Every eventInterval ms (a timer of the server's
// loop) the Server object raises an event of BaseEventType from the folder
// Demo, "Demo event N", its severity 100 for odd N and 500 for even N.
#pragma once

#include "ua_server.h"

struct Demo {
    UA_DateTime start;                // the counter counts the seconds since
    UA_UInt16 ns;                     // the namespace's index
    UA_UInt32 eventInterval = 10000;  // ms between its events
    UA_UInt32 events = 0;             // raised so far
};

// Adds the namespace and its nodes to the started server; *demo must live
// as long as the server. A bad code when the address space refused a node.
UA_StatusCode add_demo(UA_Server* server, Demo* demo);
