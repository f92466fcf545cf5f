// The server's address space through the library's client on loopback: the
// application's nodes browsed, read, written (held and through callbacks)
// and called, the error paths of each as tables, the live Server object,
// continuation points kept per session, and the operation limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "server_fixture.h"
#include "ua_version.h"

namespace {

using srv::Client;
using srv::numeric_id;
using srv::ServerThread;

// Indexes 0 and 1 are taken by the OPC UA namespace and the server's own URI, as the test of the
// live Server object reads them back.
constexpr UA_UInt16 kApp = 2;                                // the first namespace the application adds
constexpr UA_StatusCode kBadTooManyArguments = 0x80E50000u;  // newer than the generated list of codes

// Borrows the characters instead of copying them: s must outlive the result, and the result must
// not be passed to a function that frees its members.
UA_String text(const char* s) {
    return UA_String{static_cast<UA_Int32>(std::strlen(s)), reinterpret_cast<UA_Byte*>(const_cast<char*>(s))};
}

// A null string, which OPC UA gives the length -1, and an empty one both become "".
std::string str(const UA_String& s) {
    return s.length > 0 ? std::string(reinterpret_cast<const char*>(s.data), static_cast<std::size_t>(s.length)) : "";
}

// A variable whose value the application gives through callbacks; a
// failure code it returns goes to the client.
struct Probe {
    UA_Int32 value = 7;
    UA_StatusCode failure = UA_STATUSCODE_GOOD;
};

UA_StatusCode probe_read(void* context, const UA_NodeId*, UA_DataValue* out) {
    const auto* p = static_cast<const Probe*>(context);
    if (p->failure != UA_STATUSCODE_GOOD) return p->failure;
    // The mask says which parts of the data value are present; without the variant bit the value
    // set below would not count as there.
    out->encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT;
    return UA_Variant_copySetValue(&out->value, UA_INT32, &p->value) == UA_RETVAL_OK ? UA_STATUSCODE_GOOD
                                                                                     : UA_STATUSCODE_BADOUTOFMEMORY;
}

// A set failure returns before the store, so a refused write leaves value as it was. The cast
// relies on the data type populate declares for the node, Int32.
UA_StatusCode probe_write(void* context, const UA_NodeId*, const UA_DataValue* in) {
    auto* p = static_cast<Probe*>(context);
    if (p->failure != UA_STATUSCODE_GOOD) return p->failure;
    p->value = *static_cast<const UA_Int32*>(in->value.data[0]);
    return UA_STATUSCODE_GOOD;
}

// Takes two inputs without looking at the counts; it relies on the server to refuse a call that
// does not match the two arguments declared in populate. The call table tests that with one input
// and with three.
UA_StatusCode add_doubles(void*, const UA_NodeId*, const UA_NodeId*, UA_Int32, UA_Variant* const* in, UA_Int32,
                          UA_Variant* const* out) {
    const UA_Double sum = *static_cast<UA_Double*>(in[0]->data[0]) + *static_cast<UA_Double*>(in[1]->data[0]);
    return UA_Variant_copySetValue(out[0], UA_DOUBLE, &sum) == UA_RETVAL_OK ? UA_STATUSCODE_GOOD
                                                                            : UA_STATUSCODE_BADOUTOFMEMORY;
}

// Builds the part of an add request that the nodes share. The parent has its own namespace index
// because Plant hangs under a node of namespace 0 and the others under nodes of kApp. The browse
// name borrows name, which must live until the add is done. The type definition stays null unless
// the caller sets one.
UA_NodeToAdd place(UA_UInt32 id, UA_UInt32 parent, UA_UInt16 parent_ns, UA_UInt32 reference, const char* name) {
    UA_NodeToAdd in;
    in.requestedNewNodeId = numeric_id(id, kApp);
    in.parentNodeId = numeric_id(parent, parent_ns);
    in.referenceTypeId = numeric_id(reference);
    in.browseName = UA_QualifiedName{kApp, text(name)};
    UA_NodeId_init(&in.typeDefinition);
    return in;
}

// Namespace 2: the folder Plant (ns=2;i=1) under Objects with a held
// writable Double (i=2), a read-only Int32 (i=3), the probe (i=4) and the
// object Calculator (i=5) whose method Add (i=6) adds two doubles.
void populate(UA_Server& server, Probe* probe) {
    UA_UInt16 ns = 0;
    ASSERT_EQ(UA_Server_addNamespace(&server, "urn:test:plant", &ns), UA_STATUSCODE_GOOD);
    ASSERT_EQ(ns, kApp);
    UA_AddressSpace* as = UA_Server_addressSpace(&server);
    ASSERT_NE(as, nullptr);
    UA_ObjectAttributes o;
    UA_ObjectAttributes_init(&o);
    // Objects, node 85, is in namespace 0, hence the parent namespace 0 here and kApp for the
    // nodes below Plant.
    UA_NodeToAdd in = place(1, 85, 0, 35, "Plant");
    in.typeDefinition = numeric_id(61);
    ASSERT_EQ(UA_AddressSpace_addObject(as, &in, &o, nullptr), UA_STATUSCODE_GOOD);

    struct Added {
        UA_UInt32 id;
        const char* name;
        UA_Int32 type;
        UA_Byte access;
        const UA_ValueCallbacks* callbacks;
    };
    // The probe becomes the context pointer that probe_read and probe_write cast back.
    const UA_ValueCallbacks cb{&probe_read, &probe_write, probe};
    const Added added[] = {
        {2, "Setpoint", UA_DOUBLE, UA_ACCESSLEVEL_CURRENTREAD | UA_ACCESSLEVEL_CURRENTWRITE, nullptr},
        {3, "Serial", UA_INT32, UA_ACCESSLEVEL_CURRENTREAD, nullptr},
        {4, "Probe", UA_INT32, UA_ACCESSLEVEL_CURRENTREAD | UA_ACCESSLEVEL_CURRENTWRITE, &cb},
    };
    for (const Added& s : added) {
        UA_VariableAttributes a;
        UA_VariableAttributes_init(&a);
        a.specifiedAttributes = UA_NODEATTRIBUTESMASK_DATATYPE | UA_NODEATTRIBUTESMASK_VALUERANK |
                                UA_NODEATTRIBUTESMASK_ACCESSLEVEL | UA_NODEATTRIBUTESMASK_USERACCESSLEVEL;
        // The library numbers its built-in types from 0, the node ids of the standard data types
        // start at 1. UA_DOUBLE thus becomes id 11, the same id the arguments of Add use below.
        a.dataType = numeric_id(static_cast<UA_UInt32>(s.type) + 1);
        a.valueRank = -1;
        a.accessLevel = a.userAccessLevel = s.access;
        // Eight zero bytes cover the larger of the two held types, the Double; an Int32 uses four
        // of them.
        const UA_UInt64 zero = 0;  // as a double or an int: all bits zero
        // A variable with callbacks gets no initial value and its value bit stays clear, as the
        // value comes from the probe.
        if (s.callbacks == nullptr) {
            a.specifiedAttributes |= UA_NODEATTRIBUTESMASK_VALUE;
            // The variant points at zero instead of copying it, so zero has to stay in scope until
            // the deleteMembers call at the end of the loop body.
            ASSERT_EQ(UA_Variant_borrowSetValue(&a.value, s.type, &zero), UA_RETVAL_OK);
        }
        in = place(s.id, 1, kApp, 47, s.name);
        // EXPECT and not ASSERT, so that a failure still reaches the cleanup below and the
        // remaining variables are tried.
        EXPECT_EQ(UA_AddressSpace_addVariable(as, &in, &a, s.callbacks, nullptr), UA_STATUSCODE_GOOD) << s.name;
        UA_Variant_deleteMembers(&a.value);
    }

    in = place(5, 1, kApp, 47, "Calculator");
    ASSERT_EQ(UA_AddressSpace_addObject(as, &in, &o, nullptr), UA_STATUSCODE_GOOD);
    // One array holds all three arguments: the first two are the inputs, the last is the output.
    // They get the same type and rank, so one loop fills them.
    UA_Argument args[3];
    UA_Argument* inputs[2] = {&args[0], &args[1]};
    UA_Argument* outputs[1] = {&args[2]};
    for (UA_Argument& a : args) {
        UA_Argument_init(&a);
        a.dataType = numeric_id(11);
        a.valueRank = -1;
    }
    UA_MethodAttributes m;
    UA_MethodAttributes_init(&m);
    in = place(6, 5, kApp, 47, "Add");
    // The counts 2 and 1 are what a call is checked against; add_doubles reads in[0], in[1] and
    // out[0] to match.
    ASSERT_EQ(UA_AddressSpace_addMethod(as, &in, &m, 2, inputs, 1, outputs, &add_doubles, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
}

// ---- Requests through the client ----

struct Browsed {
    UA_StatusCode service = UA_STATUSCODE_GOOD;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    std::vector<std::string> names;
    std::vector<UA_Byte> point;  // the continuation point
};

// Sends one node and copies the answer into plain C++ values. A max_references of 0 sets no limit;
// a small one makes the server stop early and hand out a continuation point.
Browsed browse(Client& client, UA_NodeId node, UA_UInt32 max_references = 0) {
    UA_BrowseRequest request;
    UA_BrowseResponse response;
    UA_BrowseRequest_init(&request);
    UA_BrowseResponse_init(&response);
    request.requestedMaxReferencesPerNode = max_references;
    // Allocated by the library, because UA_BrowseRequest_deleteMembers frees the array together
    // with the request.
    UA_Array_new(reinterpret_cast<void***>(&request.nodesToBrowse), 1, UA_BROWSEDESCRIPTION);
    request.nodesToBrowseSize = 1;
    UA_BrowseDescription& d = *request.nodesToBrowse[0];
    d.nodeId = node;        // numeric: nothing to release
    d.browseDirection = 0;  // forward, hierarchical
    d.referenceTypeId = numeric_id(33);
    d.includeSubtypes = UA_TRUE;
    d.resultMask = 63;
    Browsed out;
    out.service = UA_Client_service(&client.c, UA_BROWSEREQUEST, &request, UA_BROWSERESPONSE, &response);
    // Names and point are copied here since the response owns the originals and is released before
    // the return.
    if (out.service == UA_STATUSCODE_GOOD && response.resultsSize == 1) {
        const UA_BrowseResult& r = *response.results[0];
        out.status = r.statusCode;
        for (UA_Int32 k = 0; k < r.referencesSize; ++k) out.names.push_back(str(r.references[k]->browseName.name));
        // An empty point means the server has nothing left to deliver, and out.point stays empty.
        if (r.continuationPoint.length > 0)
            out.point.assign(r.continuationPoint.data, r.continuationPoint.data + r.continuationPoint.length);
    }
    UA_BrowseRequest_deleteMembers(&request);
    UA_BrowseResponse_deleteMembers(&response);
    return out;
}

// Continues a browse from the point an earlier answer gave. With release set, the server is asked
// to drop the point instead of sending more references. The point must hold at least one byte; the
// test asserts that before it calls.
Browsed browse_next(Client& client, const std::vector<UA_Byte>& point, bool release = false) {
    UA_BrowseNextRequest request;
    UA_BrowseNextResponse response;
    UA_BrowseNextRequest_init(&request);
    UA_BrowseNextResponse_init(&response);
    request.releaseContinuationPoints = release;
    UA_Array_new(reinterpret_cast<void***>(&request.continuationPoints), 1, UA_BYTESTRING);
    request.continuationPointsSize = 1;
    UA_ByteString_newMembers(request.continuationPoints[0], static_cast<UA_Int32>(point.size()));
    // The request gets its own copy of the bytes, because its deleteMembers call frees them while
    // the caller's vector is used again.
    std::memcpy(request.continuationPoints[0]->data, point.data(), point.size());
    Browsed out;
    out.service = UA_Client_service(&client.c, UA_BROWSENEXTREQUEST, &request, UA_BROWSENEXTRESPONSE, &response);
    if (out.service == UA_STATUSCODE_GOOD && response.resultsSize == 1) {
        out.status = response.results[0]->statusCode;
        const UA_BrowseResult& r = *response.results[0];
        for (UA_Int32 k = 0; k < r.referencesSize; ++k) out.names.push_back(str(r.references[k]->browseName.name));
        if (r.continuationPoint.length > 0)
            out.point.assign(r.continuationPoint.data, r.continuationPoint.data + r.continuationPoint.length);
    }
    UA_BrowseNextRequest_deleteMembers(&request);
    UA_BrowseNextResponse_deleteMembers(&response);
    return out;
}

// The status of a one-node Read, and the value as an Int32 or a Double.
struct ReadOne {
    UA_StatusCode service, status;
    UA_Int32 int32 = 0;
    UA_Double real = 0;
};

// Reads one attribute of one node and brings the two levels of failure together in one struct:
// service for the request, status for the node.
ReadOne read_one(Client& client, UA_NodeId node, UA_UInt32 attribute = UA_ATTRIBUTEID_VALUE) {
    UA_ReadResponse r;
    // status starts as an error and keeps it unless exactly one result arrives. r is not
    // initialised here, so client.read has to do it even when it fails: the cleanup below runs in
    // either case.
    ReadOne out{client.read({{node, attribute}}, &r), UA_STATUSCODE_BADUNEXPECTEDERROR};
    if (out.service == UA_STATUSCODE_GOOD && r.resultsSize == 1) {
        const UA_DataValue& dv = *r.results[0];
        // A good status is left out of the encoding, so a missing status bit counts as good.
        out.status = (dv.encodingMask & UA_DATAVALUE_ENCODINGMASK_STATUSCODE) ? dv.status : UA_STATUSCODE_GOOD;
        // The mask removes the array bits and leaves the type id, which is the library's index
        // plus 1. An absent value has the id 0 and matches neither branch, so its data is not
        // touched.
        const UA_Byte type = dv.value.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_TYPEID_MASK;
        if (type == UA_INT32 + 1) out.int32 = *static_cast<UA_Int32*>(dv.value.data[0]);
        if (type == UA_DOUBLE + 1) out.real = *static_cast<UA_Double*>(dv.value.data[0]);
    }
    UA_ReadResponse_deleteMembers(&r);
    return out;
}

// Writes one Value and returns a single code: that of the service if it failed, otherwise that of
// the one result. value must point at an object of the given type.
UA_StatusCode write_one(Client& client, UA_NodeId node, UA_Int32 type, const void* value) {
    UA_WriteRequest request;
    UA_WriteResponse response;
    UA_WriteRequest_init(&request);
    UA_WriteResponse_init(&response);
    UA_Array_new(reinterpret_cast<void***>(&request.nodesToWrite), 1, UA_WRITEVALUE);
    request.nodesToWriteSize = 1;
    UA_WriteValue& w = *request.nodesToWrite[0];
    w.nodeId = node;
    w.attributeId = UA_ATTRIBUTEID_VALUE;
    w.value.encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT;
    // Copied, so that deleteMembers frees the request's own value and the caller's variable is
    // left alone.
    UA_Variant_copySetValue(&w.value.value, type, value);
    UA_StatusCode status = UA_Client_service(&client.c, UA_WRITEREQUEST, &request, UA_WRITERESPONSE, &response);
    if (status == UA_STATUSCODE_GOOD)
        status = response.resultsSize == 1 ? *response.results[0] : UA_STATUSCODE_BADUNEXPECTEDERROR;
    UA_WriteRequest_deleteMembers(&request);
    UA_WriteResponse_deleteMembers(&response);
    return status;
}

// Calls a method with Double inputs; the result's status and first output.
std::pair<UA_StatusCode, UA_Double> call(Client& client, UA_NodeId object, UA_NodeId method,
                                         const std::vector<UA_Double>& inputs) {
    // As in write_one, the first member of the pair is the service's code or, after a good
    // service, the method's. The second stays 0 unless the method returned exactly one output.
    UA_CallRequest request;
    UA_CallResponse response;
    UA_CallRequest_init(&request);
    UA_CallResponse_init(&response);
    UA_Array_new(reinterpret_cast<void***>(&request.methodsToCall), 1, UA_CALLMETHODREQUEST);
    request.methodsToCallSize = 1;
    UA_CallMethodRequest& m = *request.methodsToCall[0];
    m.objectId = object;
    m.methodId = method;
    const auto n = static_cast<UA_Int32>(inputs.size());
    // With no inputs no array is allocated; the pointer stays as the init call left it and goes
    // with a size of 0.
    if (n > 0) UA_Array_new(reinterpret_cast<void***>(&m.inputArguments), n, UA_VARIANT);
    m.inputArgumentsSize = n;
    for (UA_Int32 i = 0; i < n; ++i)
        UA_Variant_copySetValue(m.inputArguments[i], UA_DOUBLE, &inputs[static_cast<std::size_t>(i)]);
    std::pair<UA_StatusCode, UA_Double> out{
        UA_Client_service(&client.c, UA_CALLREQUEST, &request, UA_CALLRESPONSE, &response), 0};
    if (out.first == UA_STATUSCODE_GOOD && response.resultsSize == 1) {
        const UA_CallMethodResult& r = *response.results[0];
        out.first = r.statusCode;
        // Read as a Double without a type check, which fits the one output Add declares.
        if (r.outputArgumentsSize == 1) out.second = *static_cast<UA_Double*>(r.outputArguments[0]->data[0]);
    }
    UA_CallRequest_deleteMembers(&request);
    UA_CallResponse_deleteMembers(&response);
    return out;
}

// ---- The tests ----

TEST(ServerAddressSpace, TheApplicationsNodesThroughAClient) {
    // Declared before the server, so it is destroyed after it and the callbacks do not see a dead
    // probe.
    Probe probe;
    ServerThread server(nullptr, [&](UA_Server& s) { populate(s, &probe); });
    Client client(server.url());
    ASSERT_EQ(client.connected, UA_STATUSCODE_GOOD);

    const Browsed objects = browse(client, numeric_id(85));
    EXPECT_EQ(objects.status, UA_STATUSCODE_GOOD);
    EXPECT_NE(std::find(objects.names.begin(), objects.names.end(), "Plant"), objects.names.end());
    const Browsed plant = browse(client, numeric_id(1, kApp));
    // The children come in the order populate added them. Add is absent because its parent is
    // Calculator, not Plant.
    EXPECT_EQ(plant.names, (std::vector<std::string>{"Setpoint", "Serial", "Probe", "Calculator"}));

    // The tables below keep addresses of these variables, since write_one takes its value by
    // pointer.
    const UA_Double setpoint = 21.5;
    const UA_Int32 reading = 99;
    const UA_Int32 serial = 5;
    const UA_String word = text("no");
    const UA_Byte level = 1;
    EXPECT_EQ(write_one(client, numeric_id(2, kApp), UA_DOUBLE, &setpoint), UA_STATUSCODE_GOOD);
    EXPECT_EQ(read_one(client, numeric_id(2, kApp)).real, 21.5) << "held by the store";
    EXPECT_EQ(write_one(client, numeric_id(4, kApp), UA_INT32, &reading), UA_STATUSCODE_GOOD);
    // Looks at the probe itself, then the next line goes back through the client, so both
    // callbacks are checked on their own.
    EXPECT_EQ(probe.value, 99) << "handed to the write callback";
    EXPECT_EQ(read_one(client, numeric_id(4, kApp)).int32, 99) << "from the read callback";

    // The values have the type of their target except in the mismatch row. Serial, an Int32, gets
    // an Int32, so the refusal there must come from its access level.
    struct WriteCase {
        const char* name;
        UA_NodeId node;
        UA_Int32 type;
        const void* value;
        UA_StatusCode expected;
    } writes[] = {
        {"a read-only variable", numeric_id(3, kApp), UA_INT32, &serial, UA_STATUSCODE_BADNOTWRITABLE},
        {"a value of another type", numeric_id(2, kApp), UA_STRING, &word, UA_STATUSCODE_BADTYPEMISMATCH},
        {"an unknown node", numeric_id(99, kApp), UA_INT32, &serial, UA_STATUSCODE_BADNODEIDUNKNOWN},
        {"a live variable of the Server object", numeric_id(2267), UA_BYTE, &level, UA_STATUSCODE_BADNOTWRITABLE},
    };
    for (const WriteCase& k : writes) EXPECT_EQ(write_one(client, k.node, k.type, k.value), k.expected) << k.name;

    // The rows tell an unknown node from an attribute the node does not have. Node 2 is a variable
    // and node 5 an object, so the same Value attribute is valid on one and not on the other.
    struct ReadCase {
        const char* name;
        UA_NodeId node;
        UA_UInt32 attribute;
        UA_StatusCode expected;
    } reads[] = {
        {"an unknown node", numeric_id(99, kApp), UA_ATTRIBUTEID_VALUE, UA_STATUSCODE_BADNODEIDUNKNOWN},
        {"an attribute variables lack", numeric_id(2, kApp), UA_ATTRIBUTEID_ISABSTRACT,
         UA_STATUSCODE_BADATTRIBUTEIDINVALID},
        {"an attribute that is none", numeric_id(2, kApp), 99, UA_STATUSCODE_BADATTRIBUTEIDINVALID},
        {"a Value of an object", numeric_id(5, kApp), UA_ATTRIBUTEID_VALUE, UA_STATUSCODE_BADATTRIBUTEIDINVALID},
    };
    for (const ReadCase& k : reads) EXPECT_EQ(read_one(client, k.node, k.attribute).status, k.expected) << k.name;
    // Set after the good round trip, as from here on both callbacks refuse. The client must get
    // this exact code, not a general one.
    probe.failure = UA_STATUSCODE_BADDEVICEFAILURE;
    EXPECT_EQ(read_one(client, numeric_id(4, kApp)).status, UA_STATUSCODE_BADDEVICEFAILURE) << "the callback's code";
    EXPECT_EQ(write_one(client, numeric_id(4, kApp), UA_INT32, &reading), UA_STATUSCODE_BADDEVICEFAILURE);

    const UA_NodeId calculator = numeric_id(5, kApp), add = numeric_id(6, kApp);
    // 1.25, 2 and 3.25 are exact in binary, so the sum can be compared with plain equality.
    EXPECT_EQ(call(client, calculator, add, {1.25, 2}), std::make_pair(UA_STATUSCODE_GOOD, 3.25));
    // In the last row both nodes exist, but Add was placed under Calculator and not under Plant,
    // node 1.
    struct CallCase {
        const char* name;
        UA_NodeId object, method;
        std::vector<UA_Double> inputs;
        UA_StatusCode expected;
    } calls[] = {
        {"an input missing", calculator, add, {1}, UA_STATUSCODE_BADARGUMENTSMISSING},
        {"an input too many", calculator, add, {1, 2, 3}, kBadTooManyArguments},
        {"an unknown object", numeric_id(99, kApp), add, {1, 2}, UA_STATUSCODE_BADNODEIDUNKNOWN},
        {"a method not of the object", numeric_id(1, kApp), add, {1, 2}, UA_STATUSCODE_BADMETHODINVALID},
    };
    for (const CallCase& k : calls) EXPECT_EQ(call(client, k.object, k.method, k.inputs).first, k.expected) << k.name;
}

// Sets limits and adds a namespace, then reads the Server object to see that its variables follow
// the configuration and the running state rather than fixed defaults.
TEST(ServerAddressSpace, TheServerObjectIsLive) {
    ServerThread server(
        [](UA_ServerConfig& c) {
            // Below the 1000 operations a request may hold by default, so this limit is the one to
            // be shown.
            c.addressSpace.maxNodesPerRead = 500;
            c.maxSessions = 7;
        },
        [](UA_Server& s) {
            UA_UInt16 ns = 0;
            ASSERT_EQ(UA_Server_addNamespace(&s, "urn:test:plant", &ns), UA_STATUSCODE_GOOD);
        });
    Client client(server.url());
    ASSERT_EQ(client.connected, UA_STATUSCODE_GOOD);
    EXPECT_EQ(read_one(client, numeric_id(2259)).int32, 0) << "State: Running";

    UA_ReadResponse r;
    // The results come in the order of this list, and the indexes below are positions in it: 0 for
    // the namespaces, 7 for MaxSessions, 8 for the diagnostics flag. A node inserted in the middle
    // shifts them.
    ASSERT_EQ(client.read({{numeric_id(2255), UA_ATTRIBUTEID_VALUE},
                           {numeric_id(2254), UA_ATTRIBUTEID_VALUE},
                           {numeric_id(11705), UA_ATTRIBUTEID_VALUE},
                           {numeric_id(11710), UA_ATTRIBUTEID_VALUE},
                           {numeric_id(2257), UA_ATTRIBUTEID_VALUE},
                           {numeric_id(2258), UA_ATTRIBUTEID_VALUE},
                           {numeric_id(2256), UA_ATTRIBUTEID_VALUE},
                           {numeric_id(24095), UA_ATTRIBUTEID_VALUE},
                           {numeric_id(2294), UA_ATTRIBUTEID_VALUE}},
                          &r),
              UA_STATUSCODE_GOOD);
    ASSERT_EQ(r.resultsSize, 9);
    EXPECT_EQ(*static_cast<UA_UInt32*>(r.results[7]->value.data[0]), 7u) << "MaxSessions";
    // The type is checked before the cast, since an expected false could otherwise be read from a
    // value of another type.
    ASSERT_EQ(r.results[8]->value.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_TYPEID_MASK, UA_BOOLEAN + 1);
    EXPECT_FALSE(*static_cast<UA_Boolean*>(r.results[8]->value.data[0])) << "ServerDiagnostics.EnabledFlag";
    const UA_Variant& namespaces = r.results[0]->value;
    ASSERT_EQ(namespaces.arrayLength, 3);
    EXPECT_EQ(str(*static_cast<UA_String*>(namespaces.data[0])), "http://opcfoundation.org/UA/");
    EXPECT_EQ(str(*static_cast<UA_String*>(namespaces.data[1])), "urn:uatypes:server");
    EXPECT_EQ(str(*static_cast<UA_String*>(namespaces.data[2])), "urn:test:plant") << "added after the start";
    ASSERT_EQ(r.results[1]->value.arrayLength, 1);
    EXPECT_EQ(str(*static_cast<UA_String*>(r.results[1]->value.data[0])), "urn:uatypes:server");
    // The smaller of two limits is shown: 500 against 1000 here. The next node has no lower limit
    // of its own set, so it shows 1000.
    EXPECT_EQ(*static_cast<UA_UInt32*>(r.results[2]->value.data[0]), 500u) << "the service's own limit, lower";
    EXPECT_EQ(*static_cast<UA_UInt32*>(r.results[3]->value.data[0]), 1000u) << "maxOperationsPerRequest, lower";
    const UA_DateTime start = *static_cast<UA_DateTime*>(r.results[4]->value.data[0]);
    const UA_DateTime now = *static_cast<UA_DateTime*>(r.results[5]->value.data[0]);
    EXPECT_GT(start, 0);
    EXPECT_GE(now, start);
    // Server and test run on the same machine, so the time read earlier cannot be later than the
    // clock now.
    EXPECT_LE(now, UA_DateTime_now());
    // The whole status as a ServerStatusDataType in binary encoding.
    const auto* status = static_cast<const UA_ExtensionObject*>(r.results[6]->value.data[0]);
    // The type id names the encoding of the body, so it is checked before the bytes are decoded as
    // that structure.
    EXPECT_EQ(status->typeId.identifier.numeric, 864u);
    UA_ServerStatusDataType decoded;
    UA_Int32 pos = 0;
    ASSERT_EQ(UA_ServerStatusDataType_decodeBinary(&status->body, &pos, &decoded), UA_RETVAL_OK);
    // The structure and the single variable were read in one request and must agree on the start
    // time.
    EXPECT_EQ(decoded.startTime, start);
    EXPECT_EQ(decoded.state, 0u);
    EXPECT_EQ(str(decoded.buildInfo.softwareVersion), UA_version());
    // The decoded structure owns its strings apart from the response, so both are released.
    UA_ServerStatusDataType_deleteMembers(&decoded);
    UA_ReadResponse_deleteMembers(&r);
}

// Follows one continuation point through its life: handed out, refused to others, used, replaced
// by a new one, released, and its slot taken again. The steps build on each other, so their order
// must stay.
TEST(ServerAddressSpace, ContinuationPointsAreTheSessions) {
    // With room for a single point per session, one unfinished browse is enough to fill it.
    ServerThread server([](UA_ServerConfig& c) { c.maxBrowseContinuationPoints = 1; });
    Client a(server.url()), b(server.url());
    // Good is 0, so the two codes joined by OR are good only if both are.
    ASSERT_EQ(a.connected | b.connected, UA_STATUSCODE_GOOD);
    const Browsed first = browse(a, numeric_id(85), 1);
    ASSERT_EQ(first.names.size(), 1u);
    ASSERT_FALSE(first.point.empty());
    // This browse also stops after one reference and needs a point, but the one from the first
    // browse is still held.
    EXPECT_EQ(browse(a, numeric_id(84), 1).status, UA_STATUSCODE_BADNOCONTINUATIONPOINTS) << "one per session";
    EXPECT_EQ(browse(b, numeric_id(84), 1).status, UA_STATUSCODE_GOOD) << "the other session has its own";

    // One flipped bit in the last byte keeps the length, so the server has to compare the content.
    std::vector<UA_Byte> forged = first.point;
    forged.back() ^= 0x01;
    struct Case {
        const char* name;
        Client* session;
        const std::vector<UA_Byte>* point;
        UA_StatusCode expected;
    } cases[] = {
        {"from another session", &b, &first.point, UA_STATUSCODE_BADCONTINUATIONPOINTINVALID},
        {"forged", &a, &forged, UA_STATUSCODE_BADCONTINUATIONPOINTINVALID},
    };
    // Neither refusal may use up the point: session a continues from the very same bytes right
    // after the loop.
    for (const Case& k : cases) EXPECT_EQ(browse_next(*k.session, *k.point).status, k.expected) << k.name;
    const Browsed second = browse_next(a, first.point);
    EXPECT_EQ(second.status, UA_STATUSCODE_GOOD) << "its own session goes on";
    EXPECT_EQ(second.names.size(), 1u);
    ASSERT_FALSE(second.point.empty()) << "Objects has more references";
    // The second answer brought a new point in place of the first, which must not work again.
    EXPECT_EQ(browse_next(a, first.point).status, UA_STATUSCODE_BADCONTINUATIONPOINTINVALID) << "once used";
    EXPECT_EQ(browse_next(a, second.point, true).status, UA_STATUSCODE_GOOD) << "released";
    EXPECT_EQ(browse_next(a, second.point).status, UA_STATUSCODE_BADCONTINUATIONPOINTINVALID) << "once released";
    // The same request failed above while the slot was taken. Its answer leaves session a with a
    // point held when it closes.
    EXPECT_EQ(browse(a, numeric_id(84), 1).status, UA_STATUSCODE_GOOD) << "its slot is free again";

    // A session closed with a continuation point held releases it (the
    // leak check of the sanitizer build sees to that); the server goes on.
    ASSERT_EQ(UA_Client_closeSession(&a.c), UA_STATUSCODE_GOOD);
    // Session b still holds the point from its own limited browse. This one sets no limit, so it
    // needs no second point.
    EXPECT_EQ(browse(b, numeric_id(85)).status, UA_STATUSCODE_GOOD);
}

// With the default configuration a request holds 1000 operations at most,
// and MaxNodesPerRead says so.
TEST(ServerAddressSpace, TheDefaultLimitOfOperationsIsTheOneShown) {
    ServerThread server;
    Client client(server.url());
    ASSERT_EQ(client.connected, UA_STATUSCODE_GOOD);
    // The limit itself, one above it, and far above it.
    struct Case {
        UA_Int32 nodes;
        UA_StatusCode expected;
    } cases[] = {{1000, UA_STATUSCODE_GOOD},
                 {1001, UA_STATUSCODE_BADTOOMANYOPERATIONS},
                 {10000, UA_STATUSCODE_BADTOOMANYOPERATIONS}};
    for (const Case& k : cases) {
        // The same read repeated, so the count is all that differs between the cases.
        const std::vector<Client::ReadOf> what(static_cast<std::size_t>(k.nodes), {numeric_id(11705), 13});
        UA_ReadResponse r;
        EXPECT_EQ(client.read(what, &r), k.expected) << k.nodes;
        if (k.expected == UA_STATUSCODE_GOOD) {
            ASSERT_EQ(r.resultsSize, k.nodes);
            // The last result is checked, which shows the request was answered to its end at the
            // full 1000.
            EXPECT_EQ(*static_cast<UA_UInt32*>(r.results[k.nodes - 1]->value.data[0]), 1000u) << "MaxNodesPerRead";
        }
        UA_ReadResponse_deleteMembers(&r);
    }
}

// The blocks a connection keeps between messages (the request's body, the
// response's encoding and its chunks) serve messages of any size in turn:
// with chunks of 8192 bytes, requests and responses of several chunks
// alternate with single-chunk ones, and each answer is the right one.
TEST(ServerAddressSpace, KeptBuffersServeMessagesOfEverySizeInTurn) {
    ServerThread server;
    Client client;
    // The sizes have to be set before connect, which is why the client is built without a URL
    // here.
    client.c.config.connection.receiveBufferSize = 8192;
    client.c.config.connection.sendBufferSize = 8192;
    ASSERT_EQ(client.connect(server.url()), UA_STATUSCODE_GOOD);
    const UA_NodeId max_nodes_per_read = numeric_id(11705);
    // Large and small messages alternate, so a kept block is used for a short message right after
    // a long one and the other way round. Leftover bytes or a wrong length would then show up.
    for (const UA_Int32 nodes : {1000, 1, 1000, 2, 600, 1, 1000}) {
        SCOPED_TRACE(nodes);
        std::vector<Client::ReadOf> what;
        // Even positions ask for a name, odd ones for a number. Neighbouring answers differ in
        // type, so results shifted by one place are noticed.
        for (UA_Int32 i = 0; i < nodes; ++i)
            what.push_back({max_nodes_per_read,
                            static_cast<UA_UInt32>(i % 2 == 0 ? UA_ATTRIBUTEID_DISPLAYNAME : UA_ATTRIBUTEID_VALUE)});
        UA_ReadResponse r;
        ASSERT_EQ(client.read(what, &r), UA_STATUSCODE_GOOD);
        ASSERT_EQ(r.resultsSize, nodes);
        for (UA_Int32 i = 0; i < nodes; ++i) {
            const UA_Variant& v = r.results[i]->value;
            // Checked first because the lines below read data[0]. The failure is not fatal, so the
            // other results are still looked at and the response is released.
            if (v.arrayLength < 1 || v.data == nullptr) {
                ADD_FAILURE() << "no value at " << i;
                continue;
            }
            if (i % 2 == 0) {
                EXPECT_EQ(str(static_cast<UA_LocalizedText*>(v.data[0])->text), "MaxNodesPerRead") << i;
            } else {
                EXPECT_EQ(*static_cast<UA_UInt32*>(v.data[0]), 1000u) << i;
            }
        }
        // 500 names of 15 characters and 500 numbers of 4 bytes make 9500 bytes before any
        // overhead, more than one chunk of 8192 can hold.
        if (nodes == 1000) {
            EXPECT_GT(client.c.lastChunkCount, 1u) << "the response came in several chunks";
        }
        UA_ReadResponse_deleteMembers(&r);
    }
}

// Raises the limit for the whole request to 20000, so the lower limits per service decide: 10000
// nodes for a Read and 2 methods for a Call.
TEST(ServerAddressSpace, OperationLimitsHoldBeforeTheRequestIsRead) {
    ServerThread server([](UA_ServerConfig& c) {
        c.maxOperationsPerRequest = 20000;
        c.addressSpace.maxNodesPerRead = 10000;
        c.addressSpace.maxMethodsPerCall = 2;
    });
    Client client(server.url());
    ASSERT_EQ(client.connected, UA_STATUSCODE_GOOD);
    // 10001 is within the 20000 operations of a request, so a refusal can come only from
    // maxNodesPerRead.
    struct Case {
        UA_Int32 nodes;
        UA_StatusCode expected;
    } cases[] = {{10000, UA_STATUSCODE_GOOD}, {10001, UA_STATUSCODE_BADTOOMANYOPERATIONS}};
    for (const Case& k : cases) {
        const std::vector<Client::ReadOf> what(static_cast<std::size_t>(k.nodes), {numeric_id(2267), 13});
        UA_ReadResponse r;
        EXPECT_EQ(client.read(what, &r), k.expected) << k.nodes;
        if (k.expected == UA_STATUSCODE_GOOD) {
            ASSERT_EQ(r.resultsSize, k.nodes);
            EXPECT_EQ(*static_cast<UA_Byte*>(r.results[k.nodes - 1]->value.data[0]), 255) << "ServiceLevel";
        }
        UA_ReadResponse_deleteMembers(&r);
    }
    UA_CallRequest request;
    UA_CallResponse response;
    UA_CallRequest_init(&request);
    UA_CallResponse_init(&response);
    // Three entries against a limit of 2. They are left without object or method ids: the count
    // alone must refuse the request, with a code for the whole service and not one per method.
    UA_Array_new(reinterpret_cast<void***>(&request.methodsToCall), 3, UA_CALLMETHODREQUEST);
    request.methodsToCallSize = 3;
    EXPECT_EQ(UA_Client_service(&client.c, UA_CALLREQUEST, &request, UA_CALLRESPONSE, &response),
              UA_STATUSCODE_BADTOOMANYOPERATIONS);
    UA_CallRequest_deleteMembers(&request);
    UA_CallResponse_deleteMembers(&response);
}

}  // namespace
