// The address-space services called as functions: Read, Write, Browse,
// BrowseNext, TranslateBrowsePathsToNodeIds, RegisterNodes and Call, over
// namespace zero and a small namespace of the application, with their error
// paths as tables of cases and every allocation failure swept.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "addrspace/store.h"
#include "services/current_codes.h"
#include "sweep.h"
#include "test_support.h"
#include "ua_services_addressspace.h"

namespace {

using test::AllocationRun;
using test::fail_each_allocation;

// ---- Building values and requests -------------------------------------------

UA_String str(const char* s) {
    // Borrows the text and casts away const, so the result must be neither written through nor
    // released. The terminating zero is not counted.
    return UA_String{static_cast<UA_Int32>(std::strlen(s)), reinterpret_cast<UA_Byte*>(const_cast<char*>(s))};
}
std::string text(const UA_String& s) {
    // A null string, whose length is negative, and an empty one both give the empty text. Where
    // the difference matters, the length has to be checked first.
    return s.length > 0 ? std::string(reinterpret_cast<const char*>(s.data), static_cast<std::size_t>(s.length)) : "";
}
UA_NodeId num(UA_UInt16 ns, UA_UInt32 n) {
    return ua::numeric_id(ns, n);
}
UA_NodeId sid(const char* s) {  // a string id of the plant namespace
    // The id borrows s, and copies made by plain assignment share that text. What is to be
    // released with deleteMembers needs a copy made by UA_NodeId_copy.
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.encodingByte = UA_NODEIDTYPE_STRING;
    id.namespace_ = 2;
    id.identifier.string = str(s);
    return id;
}
// Arrays here are blocks of pointers, one to each element, hence the three stars. The ASSERT
// leaves the function before the size is set, so a failed allocation never leaves a count without
// its array.
template <typename T>
void new_array(T*** block, UA_Int32* size, UA_Int32 n, UA_Int32 type) {
    ASSERT_EQ(UA_Array_new(reinterpret_cast<void***>(block), n, type), UA_RETVAL_OK);
    *size = n;
}
UA_Byte type_of(const UA_Variant& v) {
    // Drops the array and dimensions bits and keeps the built-in type id. That id is one more than
    // the index of the type, as in UA_INT32 + 1 in the tables below.
    return v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_TYPEID_MASK;
}

// A variant that owns a copy of a scalar or of an array of doubles, ints, ...
template <typename T>
UA_Variant owned(UA_Int32 type, std::vector<T> values, bool array) {
    // For a scalar only the first of the values is copied, so the vector must hold at least one.
    UA_Variant v;
    UA_Variant_init(&v);
    const UA_Int32 rc =
        array ? UA_Variant_copySetArray(&v, type, static_cast<UA_Int32>(values.size()), sizeof(T), values.data())
              : UA_Variant_copySetValue(&v, type, values.data());
    if (rc != UA_RETVAL_OK) {  // refused by the heap: no value
        // Frees what a half-made copy left behind and empties the variant again, so the caller may
        // release it a second time. The missing data is how build_plant notices the failure.
        UA_Variant_deleteMembers(&v);
        UA_Variant_init(&v);
    }
    return v;
}

// ---- The address space of the tests -------------------------------------------

struct Calculator {
    // The context handed to the method callback. The count tells whether the service let a call
    // through to it, and a result other than Good makes the callback fail with that code.
    int calls = 0;
    UA_StatusCode result = UA_STATUSCODE_GOOD;
};

UA_StatusCode add_numbers(void* context, const UA_NodeId*, const UA_NodeId*, UA_Int32 inputSize,
                          UA_Variant* const* inputs, UA_Int32 outputSize, UA_Variant* const* outputs) {
    auto* c = static_cast<Calculator*>(context);
    // Counted before anything is refused, so a test can tell a call stopped by the service from
    // one refused in here.
    ++c->calls;
    if (c->result != UA_STATUSCODE_GOOD) return c->result;
    // The method Start is registered without arguments but with this callback, so calling it ends
    // here. The call test takes this code as proof that Start was reached.
    if (inputSize != 2 || outputSize != 1) return UA_STATUSCODE_BADINTERNALERROR;
    // The inputs are read as doubles without a look at their types. This rests on the service
    // having checked them against the declared arguments.
    const UA_Double sum = *static_cast<UA_Double*>(inputs[0]->data[0]) + *static_cast<UA_Double*>(inputs[1]->data[0]);
    // A copy that fails is reported and not dropped, because the allocation sweep expects each
    // refusal to show up in a response.
    return UA_Variant_copySetValue(outputs[0], UA_DOUBLE, &sum) == UA_RETVAL_OK ? UA_STATUSCODE_GOOD
                                                                                : UA_STATUSCODE_BADOUTOFMEMORY;
}

// The context of a variable whose value lives outside the store. Changing status makes both
// callbacks fail with that code from then on.
struct Probe {
    UA_Int32 value = 100;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
};
UA_StatusCode probe_read(void* context, const UA_NodeId*, UA_DataValue* out) {
    auto* p = static_cast<Probe*>(context);
    // Returns before it touches the output, so a failure carries no value.
    if (p->status != UA_STATUSCODE_GOOD) return p->status;
    out->encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT | UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP;
    // A fixed time that the timestamp test can recognise in the response.
    out->sourceTimestamp = 1234;
    return UA_Variant_copySetValue(&out->value, UA_INT32, &p->value) == UA_RETVAL_OK ? UA_STATUSCODE_GOOD
                                                                                     : UA_STATUSCODE_BADOUTOFMEMORY;
}
UA_StatusCode probe_write(void* context, const UA_NodeId*, const UA_DataValue* in) {
    auto* p = static_cast<Probe*>(context);
    // A refused write leaves the stored value as it was.
    if (p->status != UA_STATUSCODE_GOOD) return p->status;
    // Takes the data as an Int32 unchecked, so the type must have been compared with the
    // variable's data type before the callback runs.
    p->value = *static_cast<const UA_Int32*>(in->value.data[0]);
    return UA_STATUSCODE_GOOD;
}

// Says where a new node goes: its id, its parent, the type of the reference from the parent, and a
// browse name in namespace 2. All the text is borrowed from the arguments.
UA_NodeToAdd place(UA_NodeId id, UA_NodeId parent, UA_UInt32 reference, const char* name) {
    UA_NodeToAdd in;
    in.requestedNewNodeId = id;
    in.parentNodeId = parent;
    in.referenceTypeId = num(0, reference);
    in.browseName = UA_QualifiedName{2, str(name)};
    // Left null here; callers that need a type definition set it afterwards, as build_plant does
    // for the folder and the pump.
    UA_NodeId_init(&in.typeDefinition);
    return in;
}

// A variable of the plant under the Plant folder.
UA_StatusCode add_variable(UA_AddressSpace& as, const char* id, UA_UInt32 dataType, UA_Int32 rank,
                           std::vector<UA_UInt32> dims, const UA_Variant& value, UA_Byte access,
                           const UA_ValueCallbacks* cb = nullptr, UA_UInt32 writeMask = 0) {
    // Room for four dimensions, so dims must not hold more. The pointers lead into the by-value
    // copy of dims, which lives until the function returns.
    UA_UInt32* dim_block[4];
    for (std::size_t k = 0; k < dims.size(); ++k) dim_block[k] = &dims[k];
    UA_VariableAttributes a;
    UA_VariableAttributes_init(&a);
    // Names the attributes that count. The value is named only when there is one, so a variable
    // without a value, such as hidden or probe, can be added with an empty variant.
    a.specifiedAttributes = UA_NODEATTRIBUTESMASK_DATATYPE | UA_NODEATTRIBUTESMASK_VALUERANK |
                            UA_NODEATTRIBUTESMASK_ACCESSLEVEL | UA_NODEATTRIBUTESMASK_WRITEMASK |
                            UA_NODEATTRIBUTESMASK_USERWRITEMASK | UA_NODEATTRIBUTESMASK_ARRAYDIMENSIONS |
                            (type_of(value) != 0 ? UA_NODEATTRIBUTESMASK_VALUE : 0);
    a.dataType = num(0, dataType);
    a.valueRank = rank;
    a.arrayDimensionsSize = static_cast<UA_Int32>(dims.size());
    a.arrayDimensions = dim_block;
    a.accessLevel = access;
    // Both masks get the same bits, so what the node allows is also allowed to the user.
    a.writeMask = a.userWriteMask = writeMask;
    a.value = value;  // borrowed: the store copies it
    // The id text serves as the browse name too, which is why the path test can find \"doubles\"
    // under Plant by that name.
    UA_NodeToAdd in = place(sid(id), sid("plant"), 47, id);
    return UA_AddressSpace_addVariable(&as, &in, &a, cb, nullptr);
}

// The two bits together are 3, the access level that the read test expects of the variable int.
constexpr UA_Byte kReadWrite = UA_ACCESSLEVEL_CURRENTREAD | UA_ACCESSLEVEL_CURRENTWRITE;

// Namespace 2 ("urn:test:plant"): the folder Plant under Objects with
// variables of several shapes, a probe with callbacks, a calculator object
// whose method Add takes two doubles, and a pump type with a method of its
// own and an instance of it.
UA_StatusCode build_plant(UA_AddressSpace& as, Calculator* calculator, Probe* probe) {
    // From here each step runs only while st is Good, so the first failure is kept and returned.
    // Ids made by sid carry the namespace index 2, so this has to be the first namespace added
    // after the server's own.
    UA_UInt16 ns = 0;
    UA_String uri = str("urn:test:plant");
    UA_StatusCode st = UA_AddressSpace_addNamespace(&as, &uri, &ns);
    UA_ObjectAttributes folder;
    UA_ObjectAttributes_init(&folder);
    UA_NodeToAdd in = place(sid("plant"), num(0, 85), 35, "Plant");
    // The same type definition that the browse test finds on Objects.
    in.typeDefinition = num(0, 61);
    if (st == UA_STATUSCODE_GOOD) st = UA_AddressSpace_addObject(&as, &in, &folder, nullptr);

    // A value that could not be made fails the building.
    const auto made = [&st](const UA_Variant& value) {
        // Only a Good status is replaced, so an earlier failure is not hidden by a later one.
        if (st == UA_STATUSCODE_GOOD && value.data == nullptr) st = UA_STATUSCODE_BADOUTOFMEMORY;
        return st == UA_STATUSCODE_GOOD;
    };
    // Each variant is released right after its variable was added, whether that worked or not,
    // since the store keeps a copy. The same variable v is then used for the next value.
    UA_Variant v = owned<UA_Int32>(UA_INT32, {5}, false);
    // The write mask opens the display name alone. The write test relies on that: the display name
    // can be changed and the description is refused.
    if (made(v)) st = add_variable(as, "int", 6, -1, {}, v, kReadWrite, nullptr, UA_WRITEMASK_DISPLAYNAME);
    UA_Variant_deleteMembers(&v);
    v = owned<UA_Double>(UA_DOUBLE, {0, 1, 2, 3, 4}, true);
    // One dimension of five, so a write of six elements is a type mismatch.
    if (made(v)) st = add_variable(as, "doubles", 11, 1, {5}, v, kReadWrite);
    UA_Variant_deleteMembers(&v);
    // Row by row: the tens digit of each number is its row and the last digit its column, so 12
    // sits in row 1, column 2.
    v = owned<UA_Int32>(UA_INT32, {0, 1, 2, 10, 11, 12}, true);
    // The dimensions are allocated only if the value was made. They belong to v from then on and
    // go with it when it is released.
    if (made(v) && UA_Array_new(reinterpret_cast<void***>(&v.arrayDimensions), 2, UA_INT32) != UA_RETVAL_OK)
        st = UA_STATUSCODE_BADOUTOFMEMORY;
    // Tested again because the allocation just above may have failed, and then there are no
    // dimensions to fill in.
    if (st == UA_STATUSCODE_GOOD) {
        v.arrayDimensionsLength = 2;
        *v.arrayDimensions[0] = 2;
        *v.arrayDimensions[1] = 3;
        // Without this bit the value would count as a plain array of six, whatever its dimensions
        // say.
        v.encodingMask |= UA_VARIANT_ENCODINGMASKTYPE_DIMENSIONS;
        st = add_variable(as, "matrix", 6, 2, {2, 3}, v, kReadWrite);
    }
    UA_Variant_deleteMembers(&v);
    // These strings borrow their literals; owned copies them into the variant, so the release of v
    // does not touch the literals.
    UA_String hello = str("hello"), words[3] = {str("alpha"), str("beta"), str("gamma")};
    v = owned<UA_String>(UA_STRING, {hello}, false);
    if (made(v)) st = add_variable(as, "text", 12, -1, {}, v, kReadWrite);
    UA_Variant_deleteMembers(&v);
    v = owned<UA_String>(UA_STRING, {words[0], words[1], words[2]}, true);
    // Readable but not writable, for the read-only case of the write test. No array dimensions are
    // given, so its length is not fixed.
    if (made(v)) st = add_variable(as, "words", 12, 1, {}, v, UA_ACCESSLEVEL_CURRENTREAD);
    UA_Variant_deleteMembers(&v);
    UA_Variant none;
    UA_Variant_init(&none);
    // Access level 0 and no value: the node exists, but reading its value gives BadNotReadable.
    if (st == UA_STATUSCODE_GOOD) st = add_variable(as, "hidden", 6, -1, {}, none, 0);
    // The third member is the context that both callbacks get, so the probe must outlive the
    // address space.
    UA_ValueCallbacks cb{probe_read, probe_write, probe};
    // The value passed is empty, because the callbacks supply and take the real one.
    if (st == UA_STATUSCODE_GOOD) st = add_variable(as, "probe", 6, -1, {}, none, kReadWrite, &cb);

    in = place(sid("calc"), sid("plant"), 35, "Calculator");
    if (st == UA_STATUSCODE_GOOD) st = UA_AddressSpace_addObject(&as, &in, &folder, nullptr);
    UA_Argument args[3];
    UA_Argument* inputs[2] = {&args[0], &args[1]};
    UA_Argument* outputs[1] = {&args[2]};
    // All three arguments are scalars of the same type: the two inputs point to the first two and
    // the output to the last.
    for (UA_Argument& a : args) {
        UA_Argument_init(&a);
        a.dataType = num(0, 11);
        a.valueRank = -1;
    }
    args[0].name = str("a");
    args[1].name = str("b");
    args[2].name = str("sum");
    UA_MethodAttributes m;
    UA_MethodAttributes_init(&m);
    in = place(sid("calc.add"), sid("calc"), 47, "Add");
    if (st == UA_STATUSCODE_GOOD)
        st = UA_AddressSpace_addMethod(&as, &in, &m, 2, inputs, 1, outputs, add_numbers, calculator, nullptr);
    // Only the method Off is made not executable. It shares the callback with Add, so the call
    // count would show a call that got through.
    m.specifiedAttributes = UA_NODEATTRIBUTESMASK_EXECUTABLE;
    m.executable = UA_FALSE;
    in = place(sid("calc.off"), sid("calc"), 47, "Off");
    if (st == UA_STATUSCODE_GOOD)
        st = UA_AddressSpace_addMethod(&as, &in, &m, 0, nullptr, 0, nullptr, add_numbers, calculator, nullptr);

    UA_ObjectTypeAttributes t;
    UA_ObjectTypeAttributes_init(&t);
    in = place(sid("pumptype"), num(0, 58), 45, "PumpType");
    if (st == UA_STATUSCODE_GOOD) st = UA_AddressSpace_addObjectType(&as, &in, &t, nullptr);
    // Initialised again so that the cleared executable flag of Off does not carry over to Start.
    UA_MethodAttributes_init(&m);
    in = place(sid("pumptype.start"), sid("pumptype"), 47, "Start");
    if (st == UA_STATUSCODE_GOOD)
        st = UA_AddressSpace_addMethod(&as, &in, &m, 0, nullptr, 0, nullptr, add_numbers, calculator, nullptr);
    in = place(sid("pump"), sid("plant"), 35, "Pump");
    // Start is added to the type and not to the pump, so the pump can offer it only through this
    // type definition.
    in.typeDefinition = sid("pumptype");
    if (st == UA_STATUSCODE_GOOD) st = UA_AddressSpace_addObject(&as, &in, &folder, nullptr);
    return st;
}

// Each test gets an address space and a session of its own, so changed limits, written values and
// deleted nodes do not reach the next test.
class Services : public ::testing::Test {
  protected:
    void SetUp() override {
        // The order matters, as the plant needs an initialised address space. A fatal failure here
        // makes googletest skip the test body, while TearDown still runs.
        ASSERT_EQ(UA_AddressSpace_init(&as, nullptr), UA_STATUSCODE_GOOD);
        ASSERT_EQ(build_plant(as, &calculator, &probe), UA_STATUSCODE_GOOD);
        // The 2 is the number of continuation points the session may hold, which the paging tests
        // use up.
        ASSERT_EQ(UA_SessionContext_init(&session, 0x1111, 2), UA_STATUSCODE_GOOD);
    }
    void TearDown() override {
        // Releases in the reverse order of SetUp. The session takes along the continuation points
        // that a test left open.
        UA_SessionContext_deleteMembers(&session);
        UA_AddressSpace_deleteMembers(&as);
    }
    UA_AddressSpace as;
    UA_SessionContext session;
    // Members of the fixture and not locals, because the address space keeps their addresses as
    // callback contexts until TearDown.
    Calculator calculator;
    Probe probe;
};

// ---- Read -----------------------------------------------------------------------

struct ReadItem {
    UA_NodeId node;
    UA_UInt32 attribute;
    const char* range = nullptr;
    const char* encoding = nullptr;
};

// Reads the items; each result is checked by `check` and the response
// released.
UA_ReadRequest read_request(const std::vector<ReadItem>& items, UA_UInt32 timestamps = 2, UA_Double maxAge = 0) {
    // Builds a request that owns everything in it, so the caller releases it with
    // UA_ReadRequest_deleteMembers. By default it asks for both timestamps.
    UA_ReadRequest r;
    UA_ReadRequest_init(&r);
    r.timestampsToReturn = timestamps;
    r.maxAge = maxAge;
    const auto n = static_cast<UA_Int32>(items.size());
    // An empty list leaves the request without an array, which is how the tests ask for nothing to
    // do.
    if (n > 0) new_array(&r.nodesToRead, &r.nodesToReadSize, n, UA_READVALUEID);
    for (UA_Int32 i = 0; i < n; ++i) {
        UA_ReadValueId& id = *r.nodesToRead[i];
        // A deep copy, since the ids of the items borrow their text while the request's own ids
        // are freed with it.
        UA_NodeId_copy(&items[i].node, &id.nodeId);
        id.attributeId = items[i].attribute;
        if (items[i].range) UA_String_copycstring(items[i].range, &id.indexRange);
        if (items[i].encoding) UA_String_copycstring(items[i].encoding, &id.dataEncoding.name);
    }
    return r;
}

template <typename Check>
UA_StatusCode read(const UA_AddressSpace& as, const std::vector<ReadItem>& items, Check check, UA_UInt32 timestamps = 2,
                   UA_Double maxAge = 0) {
    // Carries one request through the service and hands each result to check while the response is
    // still alive. Whatever check wants to keep it has to copy.
    UA_ReadRequest r = read_request(items, timestamps, maxAge);
    UA_ReadResponse response;
    UA_ReadResponse_init(&response);
    const UA_StatusCode status = UA_Services_read(&as, &r, &response);
    // The service reports its code twice, as the return value and in the response header, and the
    // two must agree.
    EXPECT_EQ(response.responseHeader.serviceResult, status);
    if (status == UA_STATUSCODE_GOOD) {
        EXPECT_EQ(response.resultsSize, static_cast<UA_Int32>(items.size()));
        for (UA_Int32 i = 0; i < response.resultsSize; ++i) check(i, *response.results[i]);
    } else {
        // A request refused as a whole carries no results, so check is not called.
        EXPECT_EQ(response.resultsSize, 0);
    }
    UA_ReadResponse_deleteMembers(&response);
    UA_ReadRequest_deleteMembers(&r);
    return status;
}

UA_StatusCode status_of(const UA_DataValue& dv) {
    // As the status is sent only when its bit is set, a missing one means Good.
    return (dv.encodingMask & UA_DATAVALUE_ENCODINGMASK_STATUSCODE) ? dv.status : UA_STATUSCODE_GOOD;
}

TEST_F(Services, ReadRefusesWhatItCannotRead) {
    // The numbers follow from the plant. The array doubles has indexes 0 to 4, so \"5:7\" lies
    // wholly beyond it, and \"hello\" has no index 5. The matrix needs exactly two ranges, so one
    // or three find no data.
    const struct {
        const char* what;
        ReadItem item;
        UA_StatusCode expected;
    } cases[] = {
        {"unknown node", {num(0, 99999), UA_ATTRIBUTEID_NODEID}, UA_STATUSCODE_BADNODEIDUNKNOWN},
        {"unknown string id", {sid("nowhere"), UA_ATTRIBUTEID_NODEID}, UA_STATUSCODE_BADNODEIDUNKNOWN},
        {"attribute 0", {num(0, 85), 0}, UA_STATUSCODE_BADATTRIBUTEIDINVALID},
        {"attribute 28", {num(0, 85), 28}, UA_STATUSCODE_BADATTRIBUTEIDINVALID},
        {"value of an object", {num(0, 85), UA_ATTRIBUTEID_VALUE}, UA_STATUSCODE_BADATTRIBUTEIDINVALID},
        {"executable of a variable", {sid("int"), UA_ATTRIBUTEID_EXECUTABLE}, UA_STATUSCODE_BADATTRIBUTEIDINVALID},
        {"symmetric of a data type", {num(0, 296), UA_ATTRIBUTEID_SYMMETRIC}, UA_STATUSCODE_BADATTRIBUTEIDINVALID},
        {"no view here", {num(0, 85), UA_ATTRIBUTEID_CONTAINSNOLOOPS}, UA_STATUSCODE_BADATTRIBUTEIDINVALID},
        {"no role permissions", {sid("int"), UA_ATTRIBUTEID_ROLEPERMISSIONS}, UA_STATUSCODE_BADATTRIBUTEIDINVALID},
        {"no access restrictions",
         {num(0, 85), UA_ATTRIBUTEID_ACCESSRESTRICTIONS},
         UA_STATUSCODE_BADATTRIBUTEIDINVALID},
        {"no definition", {num(0, 24), UA_ATTRIBUTEID_DATATYPEDEFINITION}, UA_STATUSCODE_BADATTRIBUTEIDINVALID},
        {"not readable", {sid("hidden"), UA_ATTRIBUTEID_VALUE}, UA_STATUSCODE_BADNOTREADABLE},
        {"not the session's to read", {num(0, 3708), UA_ATTRIBUTEID_VALUE}, UA_STATUSCODE_BADUSERACCESSDENIED},
        {"range of letters", {sid("doubles"), UA_ATTRIBUTEID_VALUE, "a"}, UA_STATUSCODE_BADINDEXRANGEINVALID},
        {"range backwards", {sid("doubles"), UA_ATTRIBUTEID_VALUE, "3:1"}, UA_STATUSCODE_BADINDEXRANGEINVALID},
        {"range of one", {sid("doubles"), UA_ATTRIBUTEID_VALUE, "1:1"}, UA_STATUSCODE_BADINDEXRANGEINVALID},
        {"range trailing comma", {sid("doubles"), UA_ATTRIBUTEID_VALUE, "1,"}, UA_STATUSCODE_BADINDEXRANGEINVALID},
        {"range too large", {sid("doubles"), UA_ATTRIBUTEID_VALUE, "4294967296"}, UA_STATUSCODE_BADINDEXRANGEINVALID},
        {"range negative", {sid("doubles"), UA_ATTRIBUTEID_VALUE, "-1"}, UA_STATUSCODE_BADINDEXRANGEINVALID},
        {"range beyond", {sid("doubles"), UA_ATTRIBUTEID_VALUE, "5:7"}, UA_STATUSCODE_BADINDEXRANGENODATA},
        {"range of a scalar", {sid("int"), UA_ATTRIBUTEID_VALUE, "0"}, UA_STATUSCODE_BADINDEXRANGENODATA},
        {"one range for a matrix", {sid("matrix"), UA_ATTRIBUTEID_VALUE, "0"}, UA_STATUSCODE_BADINDEXRANGENODATA},
        {"three for a matrix", {sid("matrix"), UA_ATTRIBUTEID_VALUE, "0,0,0"}, UA_STATUSCODE_BADINDEXRANGENODATA},
        {"two for numbers", {sid("doubles"), UA_ATTRIBUTEID_VALUE, "0,0"}, UA_STATUSCODE_BADINDEXRANGENODATA},
        {"beyond a string", {sid("text"), UA_ATTRIBUTEID_VALUE, "5"}, UA_STATUSCODE_BADINDEXRANGENODATA},
        {"range of a name", {num(0, 85), UA_ATTRIBUTEID_BROWSENAME, "0"}, UA_STATUSCODE_BADINDEXRANGENODATA},
        {"XML", {sid("int"), UA_ATTRIBUTEID_VALUE, nullptr, "Default XML"}, UA_STATUSCODE_BADDATAENCODINGUNSUPPORTED},
        {"JSON", {sid("int"), UA_ATTRIBUTEID_VALUE, nullptr, "Default JSON"}, UA_STATUSCODE_BADDATAENCODINGUNSUPPORTED},
        {"no encoding", {sid("int"), UA_ATTRIBUTEID_VALUE, nullptr, "Sideways"}, UA_STATUSCODE_BADDATAENCODINGINVALID},
        {"encoding of a name",
         {sid("int"), UA_ATTRIBUTEID_DISPLAYNAME, nullptr, "Default Binary"},
         UA_STATUSCODE_BADDATAENCODINGINVALID},
        {"the default binary", {num(0, 11493), UA_ATTRIBUTEID_VALUE, nullptr, "Default Binary"}, UA_STATUSCODE_GOOD},
        {"an encoding of a number",
         {sid("int"), UA_ATTRIBUTEID_VALUE, nullptr, "Default Binary"},
         UA_STATUSCODE_BADDATAENCODINGINVALID},
        {"a failing callback", {sid("probe"), UA_ATTRIBUTEID_VALUE}, UA_STATUSCODE_BADDEVICEFAILURE},
    };
    // Set before the single request that holds all the cases: only the probe's item fails by it,
    // and the others show that one bad item does not spoil its neighbours.
    probe.status = UA_STATUSCODE_BADDEVICEFAILURE;
    std::vector<ReadItem> items;
    // The items keep the order of the table, so result i belongs to case i.
    for (const auto& c : cases) items.push_back(c.item);
    read(as, items, [&](UA_Int32 i, const UA_DataValue& dv) {
        EXPECT_EQ(status_of(dv), cases[i].expected) << cases[i].what;
        if (cases[i].expected != UA_STATUSCODE_GOOD) {
            // A failed item carries its status alone. Both timestamps were asked for, and still
            // neither may appear.
            EXPECT_EQ(dv.encodingMask, UA_DATAVALUE_ENCODINGMASK_STATUSCODE) << cases[i].what;
        }
    });
}

// One attribute or more of each node class, and what it holds.
TEST_F(Services, ReadGivesEveryAttribute) {
    // The type column holds the index of the type plus one, which is the built-in type id found in
    // the variant's mask.
    const struct {
        ReadItem item;
        UA_Byte type;          // built-in type id of the value
        const char* expected;  // its text, for the checks below
    } cases[] = {
        {{num(0, 85), UA_ATTRIBUTEID_NODEID}, UA_NODEID + 1, "i=85"},
        {{num(0, 85), UA_ATTRIBUTEID_NODECLASS}, UA_INT32 + 1, "1"},
        {{num(0, 85), UA_ATTRIBUTEID_BROWSENAME}, UA_QUALIFIEDNAME + 1, "Objects"},
        {{num(0, 85), UA_ATTRIBUTEID_DISPLAYNAME}, UA_LOCALIZEDTEXT + 1, "Objects"},
        {{num(0, 85), UA_ATTRIBUTEID_DESCRIPTION}, UA_LOCALIZEDTEXT + 1, ""},
        {{num(0, 85), UA_ATTRIBUTEID_WRITEMASK}, UA_UINT32 + 1, "0"},
        {{num(0, 85), UA_ATTRIBUTEID_USERWRITEMASK}, UA_UINT32 + 1, "0"},
        {{num(0, 2253), UA_ATTRIBUTEID_EVENTNOTIFIER}, UA_BYTE + 1, "1"},
        {{num(0, 31), UA_ATTRIBUTEID_ISABSTRACT}, UA_BOOLEAN + 1, "1"},
        {{num(0, 31), UA_ATTRIBUTEID_SYMMETRIC}, UA_BOOLEAN + 1, "1"},
        {{num(0, 45), UA_ATTRIBUTEID_INVERSENAME}, UA_LOCALIZEDTEXT + 1, "SubtypeOf"},
        {{num(0, 58), UA_ATTRIBUTEID_ISABSTRACT}, UA_BOOLEAN + 1, "0"},
        {{num(0, 7612), UA_ATTRIBUTEID_VALUE}, UA_LOCALIZEDTEXT + 1, "Running"},
        {{num(0, 2255), UA_ATTRIBUTEID_DATATYPE}, UA_NODEID + 1, "i=12"},
        {{num(0, 2255), UA_ATTRIBUTEID_VALUERANK}, UA_INT32 + 1, "1"},
        {{num(0, 2255), UA_ATTRIBUTEID_ARRAYDIMENSIONS}, UA_UINT32 + 1, "0"},
        {{num(0, 2267), UA_ATTRIBUTEID_ARRAYDIMENSIONS}, UA_UINT32 + 1, "null"},
        {{num(0, 2255), UA_ATTRIBUTEID_ACCESSLEVEL}, UA_BYTE + 1, "1"},
        {{num(0, 2255), UA_ATTRIBUTEID_USERACCESSLEVEL}, UA_BYTE + 1, "1"},
        {{num(0, 2255), UA_ATTRIBUTEID_ACCESSLEVELEX}, UA_UINT32 + 1, "1"},
        {{num(0, 2255), UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL}, UA_DOUBLE + 1, "0"},
        {{num(0, 2255), UA_ATTRIBUTEID_HISTORIZING}, UA_BOOLEAN + 1, "0"},
        {{num(0, 2255), UA_ATTRIBUTEID_ROLEPERMISSIONS}, UA_EXTENSIONOBJECT + 1, "3"},
        // A session holds the role Anonymous alone: its entry of the three,
        // and what that entry grants.
        {{num(0, 2255), UA_ATTRIBUTEID_USERROLEPERMISSIONS}, UA_EXTENSIONOBJECT + 1, "1"},
        {{num(0, 3708), UA_ATTRIBUTEID_USERROLEPERMISSIONS}, UA_EXTENSIONOBJECT + 1, "0"},
        {{num(0, 2294), UA_ATTRIBUTEID_ACCESSLEVEL}, UA_BYTE + 1, "3"},
        {{num(0, 2294), UA_ATTRIBUTEID_USERACCESSLEVEL}, UA_BYTE + 1, "1"},
        {{num(0, 3708), UA_ATTRIBUTEID_USERACCESSLEVEL}, UA_BYTE + 1, "0"},
        {{num(0, 12886), UA_ATTRIBUTEID_EXECUTABLE}, UA_BOOLEAN + 1, "1"},
        {{num(0, 12886), UA_ATTRIBUTEID_USEREXECUTABLE}, UA_BOOLEAN + 1, "0"},
        {{num(0, 63), UA_ATTRIBUTEID_VALUERANK}, UA_INT32 + 1, "-2"},
        {{num(0, 11492), UA_ATTRIBUTEID_EXECUTABLE}, UA_BOOLEAN + 1, "1"},
        {{num(0, 11492), UA_ATTRIBUTEID_USEREXECUTABLE}, UA_BOOLEAN + 1, "1"},
        {{num(0, 16301), UA_ATTRIBUTEID_ACCESSRESTRICTIONS}, UA_UINT16 + 1, "1"},
        {{num(0, 296), UA_ATTRIBUTEID_DATATYPEDEFINITION}, UA_EXTENSIONOBJECT + 1, "122"},
        {{num(0, 852), UA_ATTRIBUTEID_DATATYPEDEFINITION}, UA_EXTENSIONOBJECT + 1, "123"},
        {{sid("int"), UA_ATTRIBUTEID_NODEID}, UA_NODEID + 1, "s=int"},
        {{sid("int"), UA_ATTRIBUTEID_BROWSENAME}, UA_QUALIFIEDNAME + 1, "int"},
        {{sid("int"), UA_ATTRIBUTEID_VALUE}, UA_INT32 + 1, "5"},
        {{sid("int"), UA_ATTRIBUTEID_WRITEMASK}, UA_UINT32 + 1, "64"},
        {{sid("int"), UA_ATTRIBUTEID_ACCESSLEVEL}, UA_BYTE + 1, "3"},
        {{sid("doubles"), UA_ATTRIBUTEID_ARRAYDIMENSIONS}, UA_UINT32 + 1, "5"},
        {{sid("probe"), UA_ATTRIBUTEID_VALUE}, UA_INT32 + 1, "100"},
        {{sid("calc.add"), UA_ATTRIBUTEID_EXECUTABLE}, UA_BOOLEAN + 1, "1"},
        {{sid("calc.off"), UA_ATTRIBUTEID_USEREXECUTABLE}, UA_BOOLEAN + 1, "0"},
        {{sid("pumptype"), UA_ATTRIBUTEID_ISABSTRACT}, UA_BOOLEAN + 1, "0"},
    };
    // All the attributes are read in one request and come back in the order of the table.
    std::vector<ReadItem> items;
    for (const auto& c : cases) items.push_back(c.item);
    read(as, items, [&](UA_Int32 i, const UA_DataValue& dv) {
        const auto& c = cases[i];
        ASSERT_EQ(status_of(dv), UA_STATUSCODE_GOOD) << i;
        ASSERT_EQ(type_of(dv.value), c.type) << i;
        // Null for an array without elements. A scalar has to come with an arrayLength of at least
        // 1, because most branches below read through this pointer without asking.
        const void* first = dv.value.data != nullptr && dv.value.arrayLength > 0 ? dv.value.data[0] : nullptr;
        std::string got;
        // One is taken off again to get from the type id back to the index that the case labels
        // use.
        switch (c.type - 1) {
            case UA_NODEID: {
                const auto* id = static_cast<const UA_NodeId*>(first);
                got = ua::is_numeric(*id) ? "i=" + std::to_string(id->identifier.numeric)
                                          : "s=" + text(id->identifier.string);
                break;
            }
            case UA_INT32:
                got = std::to_string(*static_cast<const UA_Int32*>(first));
                break;
            case UA_UINT32:
                // The one type here whose value may lack a first element, so three outcomes are
                // told apart: the first number, \"null\" for a negative length and \"empty\" for
                // length 0.
                got = first                      ? std::to_string(*static_cast<const UA_UInt32*>(first))
                      : dv.value.arrayLength < 0 ? "null"
                                                 : "empty";
                break;
            case UA_UINT16:
                got = std::to_string(*static_cast<const UA_UInt16*>(first));
                break;
            case UA_BYTE:
            case UA_BOOLEAN:
                // A Boolean is a single byte as well, so true gives \"1\" through the same branch.
                got = std::to_string(*static_cast<const UA_Byte*>(first));
                break;
            case UA_DOUBLE:
                // The conversion drops any fraction, which is enough for the whole number expected
                // here.
                got = std::to_string(static_cast<int>(*static_cast<const UA_Double*>(first)));
                break;
            case UA_QUALIFIEDNAME:
                got = text(static_cast<const UA_QualifiedName*>(first)->name);
                break;
            case UA_LOCALIZEDTEXT:
                got = text(static_cast<const UA_LocalizedText*>(first)->text);
                break;
            case UA_EXTENSIONOBJECT:  // an array: its length; a scalar: its type id
                // Three role permissions thus give \"3\", while a single definition gives the
                // numeric type id of its extension object, such as \"122\".
                got = (dv.value.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY)
                          ? std::to_string(dv.value.arrayLength)
                          : std::to_string(static_cast<const UA_ExtensionObject*>(first)->typeId.identifier.numeric);
                break;
        }
        // The array dimensions of NamespaceArray are one unbounded dimension.
        EXPECT_EQ(got, c.expected) << i;
        // Only a value carries timestamps.
        const bool value = c.item.attribute == UA_ATTRIBUTEID_VALUE;
        // The request asked for both timestamps, so their absence on the other attributes is the
        // service's doing.
        EXPECT_EQ((dv.encodingMask & UA_DATAVALUE_ENCODINGMASK_SERVERTIMESTAMP) != 0, value) << i;
    });
}

// What an index range selects, as the elements of the result in order.
TEST_F(Services, ReadWithinIndexRanges) {
    // \"0:1,1:2\" takes rows 0 and 1 and of each the columns 1 and 2, so 1 2 11 12 with dimensions
    // 2 2. An end beyond the data is cut: \"0:5,2\" still has two rows. For strings a further
    // range selects letters, so \"1:2\" makes alpha, beta and gamma into lp, et and am.
    const struct {
        const char* node;
        const char* range;
        const char* expected;  // the elements, then the dimensions when there are several
    } cases[] = {
        {"doubles", "1:3", "1 2 3"},
        {"doubles", "3:10", "3 4"},
        {"doubles", "4", "4"},
        {"matrix", "1,0:1", "10 11 / 1 2"},
        {"matrix", "0:1,1:2", "1 2 11 12 / 2 2"},
        {"matrix", "0:5,2", "2 12 / 2 1"},
        {"text", "1:3", "ell"},
        {"text", "3:99", "lo"},
        {"words", "1:2", "beta gamma"},
        {"words", "0:2,1:2", "lp et am"},
        {"words", "1,4:9", "-"},  // beta has no fifth letter: a null string
    };
    std::vector<ReadItem> items;
    for (const auto& c : cases) items.push_back({sid(c.node), UA_ATTRIBUTEID_VALUE, c.range});
    read(as, items, [&](UA_Int32 i, const UA_DataValue& dv) {
        ASSERT_EQ(status_of(dv), UA_STATUSCODE_GOOD) << cases[i].range;
        const UA_Variant& v = dv.value;
        // A scalar is shown as one element, so \"ell\" cut from a string passes through the same
        // loop.
        const UA_Int32 n = (v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY) ? v.arrayLength : 1;
        std::string got;
        for (UA_Int32 k = 0; k < n; ++k) {
            if (k) got += " ";
            switch (type_of(v) - 1) {
                case UA_DOUBLE:
                    got += std::to_string(static_cast<int>(*static_cast<UA_Double*>(v.data[k])));
                    break;
                case UA_INT32:
                    got += std::to_string(*static_cast<UA_Int32*>(v.data[k]));
                    break;
                default: {
                    const UA_String& s = *static_cast<UA_String*>(v.data[k]);
                    // A null string is shown as a dash, since text would make it look like an
                    // empty one.
                    got += s.length < 0 ? "-" : text(s);
                }
            }
        }
        // Only a value with several dimensions carries them, so one row of the matrix is shown as
        // \"10 11 / 1 2\" but a part of doubles has nothing after its elements.
        if (v.arrayDimensionsLength > 0) {
            got += " /";
            for (UA_Int32 k = 0; k < v.arrayDimensionsLength; ++k) {
                got += ' ';  // appended: g++ 12 at -O2 warns falsely (-Wrestrict) on " " + ...
                got += std::to_string(*v.arrayDimensions[k]);
            }
        }
        EXPECT_EQ(got, cases[i].expected) << cases[i].node << " " << cases[i].range;
    });
}

TEST_F(Services, ReadTimestampsAndLimits) {
    // The four valid choices in order: source, server, both and neither.
    const struct {
        UA_UInt32 timestamps;
        bool source, server;
    } cases[] = {{0, true, false}, {1, false, true}, {2, true, true}, {3, false, false}};
    for (const auto& c : cases) {
        // The probe is read because its callback sets a source timestamp.
        read(
            as, {{sid("probe"), UA_ATTRIBUTEID_VALUE}},
            [&](UA_Int32, const UA_DataValue& dv) {
                EXPECT_EQ((dv.encodingMask & UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP) != 0, c.source) << c.timestamps;
                EXPECT_EQ((dv.encodingMask & UA_DATAVALUE_ENCODINGMASK_SERVERTIMESTAMP) != 0, c.server) << c.timestamps;
                // The time given by the callback has to arrive unchanged.
                if (c.source) {
                    EXPECT_EQ(dv.sourceTimestamp, 1234);
                }
            },
            c.timestamps);
    }
    // For requests that are refused as a whole, or whose results do not matter.
    const auto nothing = [](UA_Int32, const UA_DataValue&) {};
    // The valid choices end at 3, so 4 is the first wrong one.
    EXPECT_EQ(read(as, {{num(0, 85), 1}}, nothing, 4), UA_STATUSCODE_BADTIMESTAMPSTORETURNINVALID);
    EXPECT_EQ(read(as, {{num(0, 85), 1}}, nothing, 2, -1), UA_STATUSCODE_BADMAXAGEINVALID);
    // NaN compares false with everything, so a check for a negative age alone would let it pass.
    EXPECT_EQ(read(as, {{num(0, 85), 1}}, nothing, 2, NAN), UA_STATUSCODE_BADMAXAGEINVALID);
    EXPECT_EQ(read(as, {}, nothing), UA_STATUSCODE_BADNOTHINGTODO);
    // 10,000 values of namespace zero at the limit; one more is refused.
    std::vector<ReadItem> many;
    // The node table is shorter than the number wanted or may be, so the index wraps round and
    // nodes are read repeatedly. The loop ends only because the table has readable variables.
    for (std::uint32_t i = 0; many.size() < 10000; ++i) {
        const ua::ns0::Node& n = ua::ns0::nodes[i % ua::ns0::node_count];
        // Only variables that an anonymous session may read are taken, as the count below expects
        // all 10,000 to be Good.
        if (n.nodeClass == UA_NODECLASS_VARIABLE && (n.anonymousPermissions & ua::kPermissionRead) != 0)
            many.push_back({num(0, n.id), UA_ATTRIBUTEID_VALUE});
    }
    int good = 0;
    EXPECT_EQ(read(as, many, [&](UA_Int32, const UA_DataValue& dv) { good += status_of(dv) == UA_STATUSCODE_GOOD; }),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(good, 10000);
    // This makes 10,001. The request is then refused as a whole and not cut to the limit.
    many.push_back({num(0, 85), UA_ATTRIBUTEID_NODEID});
    EXPECT_EQ(read(as, many, nothing), UA_STATUSCODE_BADTOOMANYOPERATIONS);
}

// ---- Write ------------------------------------------------------------------------

struct WriteItem {
    UA_NodeId node;
    UA_UInt32 attribute;
    // A plain copy of an item shares the variant's memory, so each value may go into one request
    // only.
    UA_Variant value;  // owned until the request is released
    const char* range = nullptr;
};

UA_WriteRequest write_request(const std::vector<WriteItem>& items) {
    UA_WriteRequest r;
    UA_WriteRequest_init(&r);
    const auto n = static_cast<UA_Int32>(items.size());
    // As with reads, an empty list leaves the array out and gives a request with nothing to do.
    if (n > 0) new_array(&r.nodesToWrite, &r.nodesToWriteSize, n, UA_WRITEVALUE);
    for (UA_Int32 i = 0; i < n; ++i) {
        UA_WriteValue& w = *r.nodesToWrite[i];
        UA_NodeId_copy(&items[i].node, &w.nodeId);
        w.attributeId = items[i].attribute;
        if (items[i].range) UA_String_copycstring(items[i].range, &w.indexRange);
        // Assigned and not copied: from here the request owns the memory, and the items must
        // neither release the value nor use it once the request is gone.
        w.value.value = items[i].value;  // handed over
        // A write value without this bit says that it has no value, which is what the case \"no
        // value\" sends.
        if (type_of(items[i].value) != 0) w.value.encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT;
    }
    return r;
}

// Returns the code of the service as a whole and puts the codes of the single writes into results.
// The values in items are used up, because they are freed together with the request.
UA_StatusCode write(UA_AddressSpace& as, const std::vector<WriteItem>& items, std::vector<UA_StatusCode>* results) {
    UA_WriteRequest r = write_request(items);
    UA_WriteResponse response;
    UA_WriteResponse_init(&response);
    const UA_StatusCode status = UA_Services_write(&as, &r, &response);
    // Cleared first, so that a refused request does not leave the codes of an earlier call behind.
    results->clear();
    for (UA_Int32 i = 0; i < response.resultsSize; ++i) results->push_back(*response.results[i]);
    UA_WriteResponse_deleteMembers(&response);
    UA_WriteRequest_deleteMembers(&r);
    return status;
}

// The elements joined by spaces, for doubles, Int32 and localized texts; values of other types add
// nothing but the spaces.
std::string read_text(const UA_AddressSpace& as, UA_NodeId node, UA_UInt32 attribute) {
    std::string got;
    read(as, {{node, attribute}}, [&](UA_Int32, const UA_DataValue& dv) {
        const UA_Variant& v = dv.value;
        const UA_Int32 n = (v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY) ? v.arrayLength : 1;
        // The test of data covers a failed read: its variant is empty and would otherwise count as
        // a scalar with one element.
        for (UA_Int32 k = 0; k < n && v.data; ++k) {
            if (k) got += " ";
            if (type_of(v) == UA_DOUBLE + 1)
                got += std::to_string(static_cast<int>(*static_cast<UA_Double*>(v.data[k])));
            if (type_of(v) == UA_INT32 + 1) got += std::to_string(*static_cast<UA_Int32*>(v.data[k]));
            if (type_of(v) == UA_LOCALIZEDTEXT + 1) got += text(static_cast<UA_LocalizedText*>(v.data[k])->text);
        }
    });
    return got;
}

TEST_F(Services, WriteChecksAndStores) {
    // Borrows its text. Each use in the table goes through owned, which makes a copy of its own
    // for the request to free.
    UA_LocalizedText renamed = UA_LocalizedText{UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT, str(""), str("Renamed")};
    // All the cases go in one request against the same nodes, so the values read afterwards show
    // both that the good writes were stored and that the refused ones left no trace.
    const struct {
        const char* what;
        UA_NodeId node;
        UA_UInt32 attribute;
        UA_Variant value;
        const char* range;
        UA_StatusCode expected;
    } cases[] = {
        {"an Int32", sid("int"), UA_ATTRIBUTEID_VALUE, owned<UA_Int32>(UA_INT32, {6}, false), nullptr,
         UA_STATUSCODE_GOOD},
        {"a string for an Int32", sid("int"), UA_ATTRIBUTEID_VALUE, owned<UA_String>(UA_STRING, {str("6")}, false),
         nullptr, UA_STATUSCODE_BADTYPEMISMATCH},
        {"an array for a scalar", sid("int"), UA_ATTRIBUTEID_VALUE, owned<UA_Int32>(UA_INT32, {1, 2}, true), nullptr,
         UA_STATUSCODE_BADTYPEMISMATCH},
        {"six for five", sid("doubles"), UA_ATTRIBUTEID_VALUE, owned<UA_Double>(UA_DOUBLE, {1, 2, 3, 4, 5, 6}, true),
         nullptr, UA_STATUSCODE_BADTYPEMISMATCH},
        {"no value", sid("int"), UA_ATTRIBUTEID_VALUE, UA_Variant{&UA_[UA_INVALIDTYPE], 0, -1, 0, nullptr, nullptr},
         nullptr, UA_STATUSCODE_BADTYPEMISMATCH},
        {"read only", sid("words"), UA_ATTRIBUTEID_VALUE, owned<UA_String>(UA_STRING, {str("x")}, true), nullptr,
         UA_STATUSCODE_BADNOTWRITABLE},
        {"namespace zero", num(0, 2255), UA_ATTRIBUTEID_VALUE, owned<UA_String>(UA_STRING, {str("x")}, true), nullptr,
         UA_STATUSCODE_BADNOTWRITABLE},
        {"unknown node", sid("nowhere"), UA_ATTRIBUTEID_VALUE, owned<UA_Int32>(UA_INT32, {6}, false), nullptr,
         UA_STATUSCODE_BADNODEIDUNKNOWN},
        {"value of an object", sid("plant"), UA_ATTRIBUTEID_VALUE, owned<UA_Int32>(UA_INT32, {6}, false), nullptr,
         UA_STATUSCODE_BADATTRIBUTEIDINVALID},
        {"a range", sid("doubles"), UA_ATTRIBUTEID_VALUE, owned<UA_Double>(UA_DOUBLE, {9, 8}, true), "1:2",
         UA_STATUSCODE_GOOD},
        {"three for two", sid("doubles"), UA_ATTRIBUTEID_VALUE, owned<UA_Double>(UA_DOUBLE, {9, 8, 7}, true), "1:2",
         UA_STATUSCODE_BADINDEXRANGEDATAMISMATCH},
        {"a scalar for a range", sid("doubles"), UA_ATTRIBUTEID_VALUE, owned<UA_Double>(UA_DOUBLE, {9}, false), "1",
         UA_STATUSCODE_BADINDEXRANGEDATAMISMATCH},
        {"another type in a range", sid("doubles"), UA_ATTRIBUTEID_VALUE, owned<UA_Int32>(UA_INT32, {9}, true), "1",
         UA_STATUSCODE_BADTYPEMISMATCH},
        {"beyond the array", sid("doubles"), UA_ATTRIBUTEID_VALUE, owned<UA_Double>(UA_DOUBLE, {9, 8}, true), "4:5",
         UA_STATUSCODE_BADINDEXRANGENODATA},
        {"a bad range", sid("doubles"), UA_ATTRIBUTEID_VALUE, owned<UA_Double>(UA_DOUBLE, {9}, true), "x",
         UA_STATUSCODE_BADINDEXRANGEINVALID},
        {"a matrix corner", sid("matrix"), UA_ATTRIBUTEID_VALUE, owned<UA_Int32>(UA_INT32, {-1, -2}, true), "1,1:2",
         UA_STATUSCODE_GOOD},
        {"through the probe", sid("probe"), UA_ATTRIBUTEID_VALUE, owned<UA_Int32>(UA_INT32, {7}, false), nullptr,
         UA_STATUSCODE_GOOD},
        {"a display name", sid("int"), UA_ATTRIBUTEID_DISPLAYNAME,
         owned<UA_LocalizedText>(UA_LOCALIZEDTEXT, {renamed}, false), nullptr, UA_STATUSCODE_GOOD},
        {"a display name of text", sid("int"), UA_ATTRIBUTEID_DISPLAYNAME,
         owned<UA_String>(UA_STRING, {str("x")}, false), nullptr, UA_STATUSCODE_BADTYPEMISMATCH},
        {"a description closed", sid("int"), UA_ATTRIBUTEID_DESCRIPTION,
         owned<UA_LocalizedText>(UA_LOCALIZEDTEXT, {renamed}, false), nullptr, UA_STATUSCODE_BADNOTWRITABLE},
        {"a name of namespace zero", num(0, 85), UA_ATTRIBUTEID_DISPLAYNAME,
         owned<UA_LocalizedText>(UA_LOCALIZEDTEXT, {renamed}, false), nullptr, UA_STATUSCODE_BADNOTWRITABLE},
        {"the node class", sid("int"), UA_ATTRIBUTEID_NODECLASS, owned<UA_Int32>(UA_INT32, {1}, false), nullptr,
         UA_STATUSCODE_BADNOTWRITABLE},
    };
    std::vector<WriteItem> items;
    // This copies the variant's pointers only, and write then frees them, so the values in the
    // table must not be used again.
    for (const auto& c : cases) items.push_back({c.node, c.attribute, c.value, c.range});
    std::vector<UA_StatusCode> results;
    ASSERT_EQ(write(as, items, &results), UA_STATUSCODE_GOOD);
    // The sizes must match before the results are paired with the cases by index.
    ASSERT_EQ(results.size(), std::size(cases));
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], cases[i].expected) << cases[i].what;
    EXPECT_EQ(read_text(as, sid("int"), UA_ATTRIBUTEID_VALUE), "6");
    // The range \"1:2\" replaced 1 and 2 by 9 and 8. The three values refused for the same range
    // would have shown as 9 8 7.
    EXPECT_EQ(read_text(as, sid("doubles"), UA_ATTRIBUTEID_VALUE), "0 9 8 3 4");
    // \"1,1:2\" is row 1, columns 1 and 2, so 11 and 12 became -1 and -2 and the first row stayed.
    EXPECT_EQ(read_text(as, sid("matrix"), UA_ATTRIBUTEID_VALUE), "0 1 2 10 -1 -2");
    EXPECT_EQ(read_text(as, sid("int"), UA_ATTRIBUTEID_DISPLAYNAME), "Renamed");
    // The write reached the callback, which put the value into the probe and not into the store.
    EXPECT_EQ(probe.value, 7);
    // A callback's failure is the write's.
    probe.status = UA_STATUSCODE_BADOUTOFSERVICE;
    ASSERT_EQ(write(as, {{sid("probe"), UA_ATTRIBUTEID_VALUE, owned<UA_Int32>(UA_INT32, {8}, false)}}, &results),
              UA_STATUSCODE_GOOD);
    // The service as a whole is Good while its one result holds the callback's code.
    EXPECT_EQ(results.at(0), UA_STATUSCODE_BADOUTOFSERVICE);
    EXPECT_EQ(write(as, {}, &results), UA_STATUSCODE_BADNOTHINGTODO);
}

// ---- Browse -------------------------------------------------------------------------

struct Seen {
    UA_UInt32 reference;  // namespace-zero id of its type
    bool forward;
    std::string target;  // "i=85" or "s=plant"
    std::string name;
};

std::string id_text(const UA_NodeId& id) {
    // The namespace is left out, so ids that differ only in their namespace look the same here.
    return ua::is_numeric(id) ? "i=" + std::to_string(id.identifier.numeric) : "s=" + text(id.identifier.string);
}

// A browse result in plain vectors. An empty point means that there is nothing more to fetch.
struct BrowseOutcome {
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    std::vector<Seen> refs;
    std::vector<UA_Byte> point;  // the continuation point, if any
};

BrowseOutcome outcome_of(const UA_BrowseResult& r) {
    BrowseOutcome o;
    o.status = r.statusCode;
    for (UA_Int32 k = 0; k < r.referencesSize; ++k) {
        const UA_ReferenceDescription& d = *r.references[k];
        // The reference type is kept as its number alone and is 0 when the result mask did not ask
        // for it.
        o.refs.push_back({d.referenceTypeId.identifier.numeric, d.isForward != 0, id_text(d.nodeId.nodeId),
                          text(d.browseName.name)});
    }
    // Null and empty points both have no positive length and leave the vector empty.
    if (r.continuationPoint.length > 0)
        o.point.assign(r.continuationPoint.data, r.continuationPoint.data + r.continuationPoint.length);
    return o;
}

UA_BrowseDescription description(UA_NodeId node, UA_UInt32 direction, UA_UInt32 reference, bool subtypes,
                                 UA_UInt32 classes = 0, UA_UInt32 mask = 0x3F) {
    // Direction 0 is forward, 1 inverse and 2 both. A reference type of 0 means any type, a class
    // mask of 0 any class, and the mask 0x3F asks for all six fields of a reference.
    UA_BrowseDescription d;
    UA_BrowseDescription_init(&d);
    // The node id still borrows its text, so a description is not released itself; browse_request
    // makes the deep copy.
    d.nodeId = node;
    d.browseDirection = direction;
    d.referenceTypeId = num(0, reference);
    d.includeSubtypes = subtypes;
    d.nodeClassMask = classes;
    d.resultMask = mask;
    return d;
}

UA_BrowseRequest browse_request(const std::vector<UA_BrowseDescription>& ds, UA_UInt32 max,
                                UA_NodeId view = num(0, 0)) {
    UA_BrowseRequest r;
    UA_BrowseRequest_init(&r);
    // The null id stands for no view, which browses the whole address space.
    r.view.viewId = view;
    // 0 sets no limit of the client's, so the references come in one answer without a continuation
    // point.
    r.requestedMaxReferencesPerNode = max;
    const auto n = static_cast<UA_Int32>(ds.size());
    if (n > 0) new_array(&r.nodesToBrowse, &r.nodesToBrowseSize, n, UA_BROWSEDESCRIPTION);
    for (UA_Int32 i = 0; i < n; ++i) UA_BrowseDescription_copy(&ds[i], r.nodesToBrowse[i]);
    return r;
}

UA_StatusCode browse(const UA_AddressSpace& as, UA_SessionContext* s, const std::vector<UA_BrowseDescription>& ds,
                     UA_UInt32 max, std::vector<BrowseOutcome>* out, UA_NodeId view = num(0, 0)) {
    // The session may be null, in which case the service has nowhere to keep a continuation point.
    UA_BrowseRequest r = browse_request(ds, max, view);
    UA_BrowseResponse response;
    UA_BrowseResponse_init(&response);
    const UA_StatusCode status = UA_Services_browse(&as, s, &r, &response);
    out->clear();
    // Each result is copied before the response is released below.
    for (UA_Int32 i = 0; i < response.resultsSize; ++i) out->push_back(outcome_of(*response.results[i]));
    UA_BrowseResponse_deleteMembers(&response);
    UA_BrowseRequest_deleteMembers(&r);
    return status;
}

UA_StatusCode browse_next(const UA_AddressSpace& as, UA_SessionContext* s,
                          const std::vector<std::vector<UA_Byte>>& points, bool release,
                          std::vector<BrowseOutcome>* out) {
    UA_BrowseNextRequest r;
    UA_BrowseNextRequest_init(&r);
    // When set, the points are given back without fetching any more references.
    r.releaseContinuationPoints = release;
    const auto n = static_cast<UA_Int32>(points.size());
    if (n > 0) new_array(&r.continuationPoints, &r.continuationPointsSize, n, UA_BYTESTRING);
    for (UA_Int32 i = 0; i < n; ++i) {
        UA_ByteString_newMembers(r.continuationPoints[i], static_cast<UA_Int32>(points[i].size()));
        // Skipped for an empty point, as there is nothing to copy and memcpy must not be given a
        // null pointer.
        if (!points[i].empty()) std::memcpy(r.continuationPoints[i]->data, points[i].data(), points[i].size());
    }
    UA_BrowseNextResponse response;
    UA_BrowseNextResponse_init(&response);
    const UA_StatusCode status = UA_Services_browseNext(&as, s, &r, &response);
    // The request holds copies of the points by now, so clearing the outcomes cannot disturb it.
    out->clear();
    for (UA_Int32 i = 0; i < response.resultsSize; ++i) out->push_back(outcome_of(*response.results[i]));
    UA_BrowseNextResponse_deleteMembers(&response);
    UA_BrowseNextRequest_deleteMembers(&r);
    return status;
}

bool has(const BrowseOutcome& o, const std::string& target, UA_UInt32 reference, bool forward) {
    // All three have to match, as one node can be reached by several kinds of reference and in
    // either direction.
    for (const Seen& s : o.refs)
        if (s.target == target && s.reference == reference && s.forward == forward) return true;
    return false;
}

TEST_F(Services, BrowseByDirectionTypeAndClass) {
    std::vector<BrowseOutcome> got;
    // One request with eight descriptions; the outcomes got[0] to got[7] follow their order.
    ASSERT_EQ(browse(as, &session,
                     {description(num(0, 85), 0, 33, true), description(num(0, 85), 1, 33, true),
                      description(num(0, 85), 2, 0, false), description(num(0, 85), 0, 33, false),
                      description(num(0, 2253), 0, 46, false, UA_NODECLASS_VARIABLE),
                      description(num(0, 2253), 0, 33, true, UA_NODECLASS_METHOD),
                      description(sid("plant"), 0, 47, true, 0, 0), description(sid("pump"), 0, 40, false)},
                     0, &got),
              UA_STATUSCODE_GOOD);
    // Stops the test before the fixed indexes below could run past the end.
    ASSERT_EQ(got.size(), 8u);
    for (const auto& o : got) EXPECT_EQ(o.status, UA_STATUSCODE_GOOD);
    // Objects: Server and the plant's folder below, Root above.
    EXPECT_TRUE(has(got[0], "i=2253", 35, true));
    // The folder added by build_plant shows up beside the built-in nodes of namespace zero.
    EXPECT_TRUE(has(got[0], "s=plant", 35, true));
    EXPECT_FALSE(has(got[0], "i=84", 35, false));
    EXPECT_TRUE(has(got[1], "i=84", 35, false));
    // Root is the only node above Objects.
    EXPECT_EQ(got[1].refs.size(), 1u);
    // Both directions and every type: the type definition too.
    EXPECT_TRUE(has(got[2], "i=84", 35, false) && has(got[2], "i=61", 40, true) && has(got[2], "s=plant", 35, true));
    // Everything in both directions is the hierarchical references forward and back plus one more,
    // the type definition, which is not hierarchical.
    EXPECT_EQ(got[2].refs.size(), got[0].refs.size() + got[1].refs.size() + 1);
    // HierarchicalReferences itself is abstract: no reference has it exactly.
    EXPECT_TRUE(got[3].refs.empty());
    // The properties of Server, variables all; its methods.
    EXPECT_GT(got[4].refs.size(), 3u);
    EXPECT_TRUE(has(got[4], "i=2255", 46, true));
    EXPECT_TRUE(has(got[5], "i=11492", 47, true));
    // The variable i=2255 hangs below Server too, but the class mask asked for methods only.
    for (const Seen& s : got[5].refs) EXPECT_NE(s.target, "i=2255");
    // No result mask: the target alone.
    ASSERT_FALSE(got[6].refs.empty());
    // The type was not asked for, so its id stays null, with the number 0.
    for (const Seen& s : got[6].refs) EXPECT_EQ(s.reference, 0u) << s.target;
    for (const Seen& s : got[6].refs) EXPECT_EQ(s.name, "") << s.target;
    // The pump names its type.
    EXPECT_TRUE(has(got[7], "s=pumptype", 40, true));
}

TEST_F(Services, BrowseRefusesWhatItCannotBrowse) {
    std::vector<BrowseOutcome> got;
    // In order: a node that does not exist, a direction past the last valid one, an object given
    // as a reference type, and a reference type that does not exist.
    ASSERT_EQ(browse(as, &session,
                     {description(num(0, 99999), 0, 33, true), description(num(0, 85), 3, 33, true),
                      description(num(0, 85), 0, 85, true), description(num(0, 85), 0, 99999, true)},
                     0, &got),
              UA_STATUSCODE_GOOD);
    const UA_StatusCode expected[] = {UA_STATUSCODE_BADNODEIDUNKNOWN, UA_STATUSCODE_BADBROWSEDIRECTIONINVALID,
                                      UA_STATUSCODE_BADREFERENCETYPEIDINVALID, UA_STATUSCODE_BADREFERENCETYPEIDINVALID};
    ASSERT_EQ(got.size(), std::size(expected));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].status, expected[i]) << i;
        // A refused node gives neither references nor a point, so it holds no slot of the session.
        EXPECT_TRUE(got[i].refs.empty() && got[i].point.empty()) << i;
    }
    // Objects exists but is not a view, and a wrong view refuses the request as a whole.
    EXPECT_EQ(browse(as, &session, {description(num(0, 85), 0, 33, true)}, 0, &got, num(0, 85)),
              UA_STATUSCODE_BADVIEWIDUNKNOWN);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(browse(as, &session, {}, 0, &got), UA_STATUSCODE_BADNOTHINGTODO);
    // Lowered in this test's own address space, so two nodes already exceed the limit.
    as.config.maxNodesPerBrowse = 1;
    EXPECT_EQ(browse(as, &session, {description(num(0, 85), 0, 0, true), description(num(0, 85), 0, 0, true)}, 0, &got),
              UA_STATUSCODE_BADTOOMANYOPERATIONS);
}

// A multiset ignores the order of the references but not how often each occurs, so a page that
// repeated one would be noticed. An entry reads like \"i=84/35<\", with the arrow giving the
// direction.
std::multiset<std::string> targets(const std::vector<Seen>& refs) {
    std::multiset<std::string> out;
    for (const Seen& s : refs) out.insert(s.target + "/" + std::to_string(s.reference) + (s.forward ? ">" : "<"));
    return out;
}

// Pages of three: together they are the whole browse, each point is used
// once, and the last page has none.
TEST_F(Services, ContinuationPointsPageThroughAllReferences) {
    // Every reference of the Server object in both directions, enough to fill several pages.
    const UA_BrowseDescription server = description(num(0, 2253), 2, 0, false);
    std::vector<BrowseOutcome> whole, page;
    ASSERT_EQ(browse(as, &session, {server}, 0, &whole), UA_STATUSCODE_GOOD);
    // Makes sure that pages of three are really needed, so that the loop below runs several times.
    ASSERT_GT(whole[0].refs.size(), 20u);
    EXPECT_TRUE(whole[0].point.empty());
    ASSERT_EQ(browse(as, &session, {server}, 3, &page), UA_STATUSCODE_GOOD);
    std::vector<Seen> pages = page[0].refs;
    std::vector<UA_Byte> point = page[0].point;
    std::vector<std::vector<UA_Byte>> used;
    // Each turn trades the current point for the next page; the loop ends with the page that
    // brings no point.
    while (!point.empty()) {
        // A used point is replaced by the next one and not added to it, so paging holds one slot
        // throughout.
        EXPECT_EQ(session.continuationPointsUsed, 1u);
        // Kept to be tried again after the loop.
        used.push_back(point);
        ASSERT_EQ(browse_next(as, &session, {point}, false, &page), UA_STATUSCODE_GOOD);
        ASSERT_EQ(page[0].status, UA_STATUSCODE_GOOD);
        EXPECT_LE(page[0].refs.size(), 3u);
        pages.insert(pages.end(), page[0].refs.begin(), page[0].refs.end());
        point = page[0].point;
    }
    EXPECT_EQ(targets(pages), targets(whole[0].refs));
    // The last page gave the slot back without a release by the client.
    EXPECT_EQ(session.continuationPointsUsed, 0u);
    // Every point given out is used up.
    ASSERT_EQ(browse_next(as, &session, used, false, &page), UA_STATUSCODE_GOOD);
    for (const auto& o : page) EXPECT_EQ(o.status, UA_STATUSCODE_BADCONTINUATIONPOINTINVALID);
}

// The session's bound, release, forged points, points of another session,
// and the points a closing session still holds.
TEST_F(Services, ContinuationPointsAreBoundedAndTheSessions) {
    const UA_BrowseDescription server = description(num(0, 2253), 2, 0, false);
    std::vector<BrowseOutcome> got, next;
    // One reference a page, so each of the three needs a point, but SetUp allowed the session only
    // two.
    ASSERT_EQ(browse(as, &session, {server, server, server}, 1, &got), UA_STATUSCODE_GOOD);
    EXPECT_FALSE(got[0].point.empty());
    EXPECT_FALSE(got[1].point.empty());
    // The same browse made twice still gets two different points, so each can be continued by
    // itself.
    EXPECT_NE(got[0].point, got[1].point);
    EXPECT_EQ(got[2].status, UA_STATUSCODE_BADNOCONTINUATIONPOINTS);  // two per session
    // The third node does not get a first page that could not be continued; it gets the error
    // alone.
    EXPECT_TRUE(got[2].refs.empty());

    UA_SessionContext other;
    ASSERT_EQ(UA_SessionContext_init(&other, 0x2222, 2), UA_STATUSCODE_GOOD);
    std::vector<UA_Byte> forged = got[0].point;
    // One bit changed in the byte at index 15, so the point must have at least 16 bytes. The
    // length stays right and only the content is wrong.
    forged[15] ^= 1;
    std::vector<UA_Byte> shortened(got[0].point.begin(), got[0].point.end() - 1);
    // A true point, but shown by a session that did not get it.
    ASSERT_EQ(browse_next(as, &other, {got[0].point}, false, &next), UA_STATUSCODE_GOOD);
    EXPECT_EQ(next[0].status, UA_STATUSCODE_BADCONTINUATIONPOINTINVALID);
    ASSERT_EQ(browse_next(as, nullptr, {got[0].point}, false, &next), UA_STATUSCODE_GOOD);
    EXPECT_EQ(next[0].status, UA_STATUSCODE_BADCONTINUATIONPOINTINVALID);
    // The refused tries must not use up the true point, as it is released with success just below.
    ASSERT_EQ(browse_next(as, &session, {forged, shortened, {}}, false, &next), UA_STATUSCODE_GOOD);
    for (const auto& o : next) EXPECT_EQ(o.status, UA_STATUSCODE_BADCONTINUATIONPOINTINVALID);
    // Released, a point frees its slot and is gone.
    ASSERT_EQ(browse_next(as, &session, {got[0].point}, true, &next), UA_STATUSCODE_GOOD);
    EXPECT_EQ(next[0].status, UA_STATUSCODE_GOOD);
    EXPECT_TRUE(next[0].refs.empty());
    // Two points were open and one was released.
    EXPECT_EQ(session.continuationPointsUsed, 1u);
    ASSERT_EQ(browse_next(as, &session, {got[0].point}, false, &next), UA_STATUSCODE_GOOD);
    EXPECT_EQ(next[0].status, UA_STATUSCODE_BADCONTINUATIONPOINTINVALID);
    // The freed slot can be taken again, which brings the session back to its bound of two.
    ASSERT_EQ(browse(as, &session, {server}, 1, &next), UA_STATUSCODE_GOOD);
    EXPECT_FALSE(next[0].point.empty());
    // Without a session there are none; a closing session releases its own
    // (the leak check of the sanitizer sees to it).
    ASSERT_EQ(browse(as, nullptr, {server}, 1, &next), UA_STATUSCODE_GOOD);
    // Without a session the browse cannot be continued, so a node with more references than the
    // page holds is refused.
    EXPECT_EQ(next[0].status, UA_STATUSCODE_BADNOCONTINUATIONPOINTS);
    // This session never held a point. The fixture's session still holds two, which TearDown
    // releases with it.
    UA_SessionContext_deleteMembers(&other);
}

// A node deleted between Browse and BrowseNext.
TEST_F(Services, ContinuationPointOfADeletedNode) {
    std::vector<BrowseOutcome> got, next;
    // The calculator has a parent and methods, so one reference a page leaves more to fetch.
    ASSERT_EQ(browse(as, &session, {description(sid("calc"), 2, 0, false)}, 1, &got), UA_STATUSCODE_GOOD);
    ASSERT_FALSE(got[0].point.empty());
    UA_NodeId calc = sid("calc");
    // Deleted while the session still holds a point that refers to it.
    ASSERT_EQ(UA_AddressSpace_deleteNode(&as, &calc), UA_STATUSCODE_GOOD);
    ASSERT_EQ(browse_next(as, &session, {got[0].point}, false, &next), UA_STATUSCODE_GOOD);
    EXPECT_EQ(next[0].status, UA_STATUSCODE_BADNODEIDUNKNOWN);
    // The point is used up even though the fetch failed, so no slot stays taken for a node that is
    // gone.
    EXPECT_EQ(session.continuationPointsUsed, 0u);
}

// ---- TranslateBrowsePathsToNodeIds ----------------------------------------------

struct Step {
    UA_UInt32 reference;
    bool inverse;
    bool subtypes;
    UA_UInt16 ns;
    const char* name;
};

struct PathOutcome {
    UA_StatusCode status;
    std::vector<std::string> targets;
};

UA_TranslateBrowsePathsToNodeIdsRequest translate_request(UA_NodeId start, const std::vector<Step>& steps) {
    UA_TranslateBrowsePathsToNodeIdsRequest r;
    UA_TranslateBrowsePathsToNodeIdsRequest_init(&r);
    // The request holds a single path, so translate reads just the first result.
    new_array(&r.browsePaths, &r.browsePathsSize, 1, UA_BROWSEPATH);
    UA_BrowsePath& p = *r.browsePaths[0];
    UA_NodeId_copy(&start, &p.startingNode);
    const auto n = static_cast<UA_Int32>(steps.size());
    // Without steps the path keeps no elements, which is the case of a path with nothing to do.
    if (n > 0) new_array(&p.relativePath.elements, &p.relativePath.elementsSize, n, UA_RELATIVEPATHELEMENT);
    for (UA_Int32 i = 0; i < n; ++i) {
        UA_RelativePathElement& e = *p.relativePath.elements[i];
        e.referenceTypeId = num(0, steps[i].reference);
        e.isInverse = steps[i].inverse;
        e.includeSubtypes = steps[i].subtypes;
        e.targetName.namespaceIndex = steps[i].ns;
        // Copied, because the request frees its names when it is released.
        UA_String_copycstring(steps[i].name, &e.targetName.name);
    }
    return r;
}

UA_StatusCode translate(const UA_AddressSpace& as, UA_NodeId start, const std::vector<Step>& steps, PathOutcome* out) {
    UA_TranslateBrowsePathsToNodeIdsRequest r = translate_request(start, steps);
    UA_TranslateBrowsePathsToNodeIdsResponse response;
    UA_TranslateBrowsePathsToNodeIdsResponse_init(&response);
    const UA_StatusCode status = UA_Services_translateBrowsePathsToNodeIds(&as, &r, &response);
    // The outcome is filled in only if the service accepted the request, so callers have to check
    // the returned status first.
    if (status == UA_STATUSCODE_GOOD) {
        const UA_BrowsePathResult& result = *response.results[0];
        out->status = result.statusCode;
        out->targets.clear();
        for (UA_Int32 k = 0; k < result.targetsSize; ++k) {
            // The highest UInt32 says that the path was followed to its end and that no element is
            // left for another server.
            EXPECT_EQ(result.targets[k]->remainingPathIndex, 0xFFFFFFFFu);
            out->targets.push_back(id_text(result.targets[k]->targetId.nodeId));
        }
    }
    UA_TranslateBrowsePathsToNodeIdsResponse_deleteMembers(&response);
    UA_TranslateBrowsePathsToNodeIdsRequest_deleteMembers(&r);
    return status;
}

TEST_F(Services, TranslateFollowsPaths) {
    const Step objects{35, false, false, 0, "Objects"}, root{35, true, false, 0, "Root"};
    std::vector<Step> long_path;
    // Each round goes down from Root to Objects and back up, so 500 rounds make 1000 elements that
    // end where they began.
    for (int i = 0; i < 500; ++i) {
        long_path.push_back(objects);
        long_path.push_back(root);
    }
    std::vector<Step> long_miss = long_path;
    // Only the last element is wrong, so the path must be followed through all 1000 before it
    // fails.
    long_miss.back().name = "Nowhere";
    const struct {
        const char* what;
        UA_NodeId start;
        std::vector<Step> steps;
        UA_StatusCode expected;
        const char* target;
    } cases[] = {
        {"to the server's state",
         num(0, 84),
         {objects,
          {33, false, true, 0, "Server"},
          {47, false, false, 0, "ServerStatus"},
          {47, false, false, 0, "State"}},
         UA_STATUSCODE_GOOD,
         "i=2259"},
        {"up again", num(0, 2253), {{33, true, true, 0, "Objects"}}, UA_STATUSCODE_GOOD, "i=85"},
        {"any reference", num(0, 85), {{0, false, false, 0, "Server"}}, UA_STATUSCODE_GOOD, "i=2253"},
        {"into the plant",
         num(0, 85),
         {{33, false, true, 2, "Plant"}, {47, false, false, 2, "doubles"}},
         UA_STATUSCODE_GOOD,
         "s=doubles"},
        {"and out again",
         sid("doubles"),
         {{47, true, false, 2, "Plant"}, {35, true, false, 0, "Objects"}},
         UA_STATUSCODE_GOOD,
         "i=85"},
        {"without subtypes", num(0, 84), {{33, false, false, 0, "Objects"}}, UA_STATUSCODE_BADNOMATCH, nullptr},
        {"the wrong namespace", num(0, 85), {{33, false, true, 0, "Plant"}}, UA_STATUSCODE_BADNOMATCH, nullptr},
        {"the wrong direction", num(0, 85), {{35, true, false, 0, "Server"}}, UA_STATUSCODE_BADNOMATCH, nullptr},
        {"1000 elements", num(0, 84), long_path, UA_STATUSCODE_GOOD, "i=84"},
        {"1000 elements, the last wrong", num(0, 84), long_miss, UA_STATUSCODE_BADNOMATCH, nullptr},
        {"no elements", num(0, 84), {}, UA_STATUSCODE_BADNOTHINGTODO, nullptr},
        {"an empty name", num(0, 84), {{35, false, false, 0, ""}}, UA_STATUSCODE_BADBROWSENAMEINVALID, nullptr},
        {"an unknown start", num(0, 99999), {objects}, UA_STATUSCODE_BADNODEIDUNKNOWN, nullptr},
        {"no reference type", num(0, 84), {{85, false, false, 0, "Objects"}}, UA_STATUSCODE_BADNOMATCH, nullptr},
    };
    for (const auto& c : cases) {
        PathOutcome got;
        // The service accepts the request even if its path leads nowhere; what went wrong with the
        // path stands in its own result.
        ASSERT_EQ(translate(as, c.start, c.steps, &got), UA_STATUSCODE_GOOD) << c.what;
        EXPECT_EQ(got.status, c.expected) << c.what;
        if (c.target) {
            // Exactly one target, so a node reached twice would fail here.
            EXPECT_EQ(got.targets, std::vector<std::string>{c.target}) << c.what;
        } else {
            EXPECT_TRUE(got.targets.empty()) << c.what;
        }
    }
}

// Two nodes of one name under one parent: both are targets, and a bound of
// one node reached at once refuses the path.
TEST_F(Services, TranslateBoundsTheNodesReached) {
    UA_ObjectAttributes a;
    UA_ObjectAttributes_init(&a);
    // The browse name repeats that of the pump, while the id is its own. Its parent is the
    // calculator at first, and the reference added below puts it under the plant as well.
    UA_NodeToAdd in = place(sid("other"), sid("calc"), 47, "Pump");
    ASSERT_EQ(UA_AddressSpace_addObject(&as, &in, &a, nullptr), UA_STATUSCODE_GOOD);
    UA_NodeId plant = sid("plant"), other = sid("other"), organizes = num(0, 35);
    ASSERT_EQ(UA_AddressSpace_addReference(&as, &plant, &organizes, &other, UA_TRUE), UA_STATUSCODE_GOOD);
    PathOutcome got;
    // Type 33 with subtypes covers the references to both nodes, so the name matches twice.
    ASSERT_EQ(translate(as, plant, {{33, false, true, 2, "Pump"}}, &got), UA_STATUSCODE_GOOD);
    EXPECT_EQ(got.status, UA_STATUSCODE_GOOD);
    EXPECT_EQ(got.targets.size(), 2u);
    // With a bound of one, the second match turns the whole path into an error and does not
    // shorten the list of targets.
    as.config.maxPathTargets = 1;
    ASSERT_EQ(translate(as, plant, {{33, false, true, 2, "Pump"}}, &got), UA_STATUSCODE_GOOD);
    EXPECT_EQ(got.status, UA_STATUSCODE_BADTOOMANYMATCHES);
}

// ---- RegisterNodes --------------------------------------------------------------------

TEST_F(Services, RegisterGivesTheIdsBack) {
    UA_RegisterNodesRequest r;
    UA_RegisterNodesRequest_init(&r);
    // The first id is numeric and holds no memory, so plain assignment is enough for it; the
    // second has text and needs a real copy.
    new_array(&r.nodesToRegister, &r.nodesToRegisterSize, 2, UA_NODEID);
    *r.nodesToRegister[0] = num(0, 2259);
    UA_NodeId s = sid("int");
    UA_NodeId_copy(&s, r.nodesToRegister[1]);
    UA_RegisterNodesResponse response;
    UA_RegisterNodesResponse_init(&response);
    ASSERT_EQ(UA_Services_registerNodes(&as, &r, &response), UA_STATUSCODE_GOOD);
    ASSERT_EQ(response.registeredNodeIdsSize, 2);
    EXPECT_TRUE(ua::same_id(*response.registeredNodeIds[0], num(0, 2259)));
    EXPECT_TRUE(ua::same_id(*response.registeredNodeIds[1], s));
    UA_RegisterNodesResponse_deleteMembers(&response);
    UA_UnregisterNodesRequest u;
    UA_UnregisterNodesRequest_init(&u);
    // The second request borrows the array of the first. Only the first is released at the end, or
    // the ids would be freed twice.
    u.nodesToUnregisterSize = r.nodesToRegisterSize;
    u.nodesToUnregister = r.nodesToRegister;  // borrowed
    UA_UnregisterNodesResponse done;
    UA_UnregisterNodesResponse_init(&done);
    EXPECT_EQ(UA_Services_unregisterNodes(&as, &u, &done), UA_STATUSCODE_GOOD);
    // One limit serves both services, so two ids are too many for either.
    as.config.maxNodesPerRegister = 1;
    EXPECT_EQ(UA_Services_unregisterNodes(&as, &u, &done), UA_STATUSCODE_BADTOOMANYOPERATIONS);
    // The response was released above, so it has to be initialised before it is used again.
    UA_RegisterNodesResponse_init(&response);
    EXPECT_EQ(UA_Services_registerNodes(&as, &r, &response), UA_STATUSCODE_BADTOOMANYOPERATIONS);
    EXPECT_EQ(response.registeredNodeIdsSize, 0);
    UA_RegisterNodesRequest_deleteMembers(&r);
}

// ---- Call -----------------------------------------------------------------------------

struct CallOutcome {
    UA_StatusCode status;
    std::vector<UA_StatusCode> inputs;
    std::vector<UA_Double> outputs;
};

UA_CallRequest call_request(UA_NodeId object, UA_NodeId method, const std::vector<UA_Variant>& args) {
    UA_CallRequest r;
    UA_CallRequest_init(&r);
    new_array(&r.methodsToCall, &r.methodsToCallSize, 1, UA_CALLMETHODREQUEST);
    UA_CallMethodRequest& m = *r.methodsToCall[0];
    UA_NodeId_copy(&object, &m.objectId);
    UA_NodeId_copy(&method, &m.methodId);
    // Without arguments the request keeps no array, as for the methods that take none.
    if (!args.empty())
        new_array(&m.inputArguments, &m.inputArgumentsSize, static_cast<UA_Int32>(args.size()), UA_VARIANT);
    // The variants move into the request by plain assignment, so the caller must not release them
    // or pass them again.
    for (std::size_t i = 0; i < args.size(); ++i) *m.inputArguments[i] = args[i];  // handed over
    return r;
}

CallOutcome call(UA_AddressSpace& as, UA_NodeId object, UA_NodeId method, const std::vector<UA_Variant>& args) {
    UA_CallRequest r = call_request(object, method, args);
    UA_CallResponse response;
    UA_CallResponse_init(&response);
    // Starts with a code that no case expects, so a response without its single result cannot pass
    // for a success.
    CallOutcome out{UA_STATUSCODE_BADUNEXPECTEDERROR, {}, {}};
    EXPECT_EQ(UA_Services_call(&as, &r, &response), UA_STATUSCODE_GOOD);
    if (response.resultsSize == 1) {
        const UA_CallMethodResult& result = *response.results[0];
        out.status = result.statusCode;
        for (UA_Int32 i = 0; i < result.inputArgumentResultsSize; ++i)
            out.inputs.push_back(*result.inputArgumentResults[i]);
        for (UA_Int32 i = 0; i < result.outputArgumentsSize; ++i) {
            const UA_Variant& v = *result.outputArguments[i];
            // NaN equals nothing, not even itself, so an output of another type fails any
            // comparison with the expected values.
            out.outputs.push_back(type_of(v) == UA_DOUBLE + 1 ? *static_cast<UA_Double*>(v.data[0]) : NAN);
        }
    }
    UA_CallResponse_deleteMembers(&response);
    // Frees the arguments too, as the request took them over.
    UA_CallRequest_deleteMembers(&r);
    return out;
}

UA_Variant dbl(UA_Double d) {
    return owned<UA_Double>(UA_DOUBLE, {d}, false);
}

// The cases run one after the other, each with its own request. Input codes are expected only
// where a type was wrong, and then for all the inputs, the good ones included.
TEST_F(Services, CallChecksThenRuns) {
    const UA_StatusCode good = UA_STATUSCODE_GOOD, mismatch = UA_STATUSCODE_BADTYPEMISMATCH;
    const struct {
        const char* what;
        UA_NodeId object, method;
        // Owned by the table until the case runs; call then uses them up, so a case can run only
        // once.
        std::vector<UA_Variant> args;
        UA_StatusCode expected;
        std::vector<UA_StatusCode> inputs;
        std::vector<UA_Double> outputs;
    } cases[] = {
        {"two and three", sid("calc"), sid("calc.add"), {dbl(2), dbl(3)}, good, {}, {5}},
        {"one missing", sid("calc"), sid("calc.add"), {dbl(2)}, UA_STATUSCODE_BADARGUMENTSMISSING, {}, {}},
        {"one too many",
         sid("calc"),
         sid("calc.add"),
         {dbl(2), dbl(3), dbl(4)},
         UA_STATUSCODE_BADTOOMANYARGUMENTS,
         {},
         {}},
        {"a string",
         sid("calc"),
         sid("calc.add"),
         {owned<UA_String>(UA_STRING, {str("2")}, false), dbl(3)},
         UA_STATUSCODE_BADINVALIDARGUMENT,
         {mismatch, good},
         {}},
        {"an array",
         sid("calc"),
         sid("calc.add"),
         {dbl(2), owned<UA_Double>(UA_DOUBLE, {3, 4}, true)},
         UA_STATUSCODE_BADINVALIDARGUMENT,
         {good, mismatch},
         {}},
        {"unknown object", sid("nowhere"), sid("calc.add"), {}, UA_STATUSCODE_BADNODEIDUNKNOWN, {}, {}},
        {"a variable as object", sid("int"), sid("calc.add"), {}, UA_STATUSCODE_BADNODEIDINVALID, {}, {}},
        {"unknown method", sid("calc"), sid("calc.sub"), {}, UA_STATUSCODE_BADMETHODINVALID, {}, {}},
        {"a variable as method", sid("calc"), sid("int"), {}, UA_STATUSCODE_BADMETHODINVALID, {}, {}},
        {"another object's method",
         sid("plant"),
         sid("calc.add"),
         {dbl(2), dbl(3)},
         UA_STATUSCODE_BADMETHODINVALID,
         {},
         {}},
        {"not executable", sid("calc"), sid("calc.off"), {}, UA_STATUSCODE_BADNOTEXECUTABLE, {}, {}},
        {"through its type", sid("pump"), sid("pumptype.start"), {}, UA_STATUSCODE_BADINTERNALERROR, {}, {}},
        {"namespace zero",
         num(0, 2253),
         num(0, 11492),
         {owned<UA_UInt32>(UA_UINT32, {1}, false)},
         UA_STATUSCODE_BADNOTIMPLEMENTED,
         {},
         {}},
        {"namespace zero, not the session's to call",
         num(0, 2253),
         num(0, 12886),
         {},
         UA_STATUSCODE_BADUSERACCESSDENIED,
         {},
         {}},
        {"namespace zero, a bad input",
         num(0, 2253),
         num(0, 11492),
         {dbl(1)},
         UA_STATUSCODE_BADINVALIDARGUMENT,
         {mismatch},
         {}},
    };
    for (const auto& c : cases) {
        // The counter goes on through all the cases, so the difference is what this one call
        // added.
        const int before = calculator.calls;
        const CallOutcome got = call(as, c.object, c.method, c.args);
        EXPECT_EQ(got.status, c.expected) << c.what;
        EXPECT_EQ(got.inputs, c.inputs) << c.what;
        EXPECT_EQ(got.outputs, c.outputs) << c.what;
        // Only a call that passes every check reaches the callback (Start
        // reaches it and refuses its inputs).
        const bool ran = c.expected == good || std::string(c.what) == "through its type";
        EXPECT_EQ(calculator.calls - before, ran ? 1 : 0) << c.what;
    }
    // The callback's code is the call's, and no outputs come with it.
    calculator.result = UA_STATUSCODE_BADDEVICEFAILURE;
    const CallOutcome failed = call(as, sid("calc"), sid("calc.add"), {dbl(1), dbl(1)});
    EXPECT_EQ(failed.status, UA_STATUSCODE_BADDEVICEFAILURE);
    EXPECT_TRUE(failed.outputs.empty());
}

// ---- Allocation failures ----------------------------------------------------------

// Builds the plant and runs service calls on it with each allocation
// refused in turn: nothing is left allocated afterwards, and a refusal
// during the calls shows as BadOutOfMemory in a response (`op` says whether
// it saw one). The requests are made before, outside the sweep.
template <typename Op>
long sweep(const char* what, Op op) {
    // The first lambda is run again and again, and its return value is the code that the second
    // one judges: 0 for no failure seen, 1 for a failure while building and 2 for BadOutOfMemory
    // seen by op.
    return fail_each_allocation(
        [&] {
            // Everything is made anew within the run, so the allocations of the address space, the
            // plant and the session are refused in their turn as well.
            Calculator calculator;
            Probe probe;
            UA_AddressSpace as;
            UA_SessionContext session;
            // Stays 1 unless op gets to run, which also covers a session that could not be
            // initialised.
            int outcome = 1;  // failed while building
            UA_StatusCode status = UA_AddressSpace_init(&as, nullptr);
            if (status == UA_STATUSCODE_GOOD) status = build_plant(as, &calculator, &probe);
            if (status == UA_STATUSCODE_GOOD && UA_SessionContext_init(&session, 7, 4) == UA_STATUSCODE_GOOD) {
                outcome = op(as, session) ? 2 : 0;
                UA_SessionContext_deleteMembers(&session);
            }
            // Released on every way out, so a plant that was only half built has to come apart
            // without a leak too.
            UA_AddressSpace_deleteMembers(&as);
            return outcome;
        },
        [&](const AllocationRun& run) {
            // Checked for each refused allocation and for the run in which none was refused.
            EXPECT_EQ(run.heap.live(), 0) << what << ", allocation " << run.refused << " refused";
            if (run.completed()) {
                EXPECT_EQ(run.code, 0) << what;
            } else {
                // A refusal has to show somewhere. A code of 0 here would mean that a failure was
                // swallowed and the answer looked complete.
                EXPECT_NE(run.code, 0) << what << ", allocation " << run.refused << " refused";
            }
        });
}

constexpr UA_StatusCode kNoMemory = UA_STATUSCODE_BADOUTOFMEMORY;

TEST(ServicesAllocation, EveryFailureIsSurvived) {
    // Adds up what the sweeps return, for the line printed at the end.
    long points = 0;
    // The items take different ways through the service: values of namespace zero, a definition, a
    // name, ranges over strings and a matrix, a callback and an array of dimensions.
    UA_ReadRequest reads = read_request({{num(0, 7612), UA_ATTRIBUTEID_VALUE},
                                         {num(0, 296), UA_ATTRIBUTEID_DATATYPEDEFINITION},
                                         {num(0, 85), UA_ATTRIBUTEID_BROWSENAME},
                                         {sid("words"), UA_ATTRIBUTEID_VALUE, "0:1,1:2"},
                                         {sid("matrix"), UA_ATTRIBUTEID_VALUE, "0:1,1:2"},
                                         {sid("text"), UA_ATTRIBUTEID_VALUE, "1:2"},
                                         {sid("probe"), UA_ATTRIBUTEID_VALUE},
                                         {sid("doubles"), UA_ATTRIBUTEID_ARRAYDIMENSIONS}});
    points += sweep("read", [&](UA_AddressSpace& as, UA_SessionContext&) {
        UA_ReadResponse response;
        UA_ReadResponse_init(&response);
        // Memory can run out for the response as a whole or for a single item, so both places are
        // searched.
        bool seen = UA_Services_read(&as, &reads, &response) == kNoMemory;
        for (UA_Int32 i = 0; i < response.resultsSize; ++i) seen |= status_of(*response.results[i]) == kNoMemory;
        UA_ReadResponse_deleteMembers(&response);
        return seen;
    });
    // One request served all the runs and is freed here, so the service must leave it as it was.
    UA_ReadRequest_deleteMembers(&reads);

    UA_LocalizedText name{UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT, str(""), str("Renamed")};
    // The same values are written in each run, so the service has to copy them; if it took them
    // over, the next run would meet freed memory.
    UA_WriteRequest writes = write_request(
        {{sid("int"), UA_ATTRIBUTEID_VALUE, owned<UA_Int32>(UA_INT32, {6}, false)},
         {sid("text"), UA_ATTRIBUTEID_VALUE, owned<UA_String>(UA_STRING, {str("x")}, false)},
         {sid("doubles"), UA_ATTRIBUTEID_VALUE, owned<UA_Double>(UA_DOUBLE, {9, 8}, true), "1:2"},
         {sid("int"), UA_ATTRIBUTEID_DISPLAYNAME, owned<UA_LocalizedText>(UA_LOCALIZEDTEXT, {name}, false)},
         {sid("probe"), UA_ATTRIBUTEID_VALUE, owned<UA_Int32>(UA_INT32, {7}, false)}});
    points += sweep("write", [&](UA_AddressSpace& as, UA_SessionContext&) {
        UA_WriteResponse response;
        UA_WriteResponse_init(&response);
        bool seen = UA_Services_write(&as, &writes, &response) == kNoMemory;
        for (UA_Int32 i = 0; i < response.resultsSize; ++i) seen |= *response.results[i] == kNoMemory;
        UA_WriteResponse_deleteMembers(&response);
        return seen;
    });
    UA_WriteRequest_deleteMembers(&writes);

    // Four references a page leave more to fetch for nodes with many references, which brings the
    // continuation points into the sweep.
    UA_BrowseRequest browses =
        browse_request({description(num(0, 2253), 2, 0, false), description(sid("plant"), 0, 33, true)}, 4);
    points += sweep("browse and browse next", [&](UA_AddressSpace& as, UA_SessionContext& session) {
        UA_BrowseResponse response;
        UA_BrowseResponse_init(&response);
        bool seen = UA_Services_browse(&as, &session, &browses, &response) == kNoMemory;
        // Room for two, one for each description in the request.
        UA_ByteString* points[2] = {nullptr, nullptr};
        UA_Int32 n = 0;
        for (UA_Int32 i = 0; i < response.resultsSize; ++i) {
            seen |= response.results[i]->statusCode == kNoMemory;
            if (response.results[i]->continuationPoint.length > 0)
                points[n++] = &response.results[i]->continuationPoint;
        }
        UA_BrowseNextRequest next;
        UA_BrowseNextRequest_init(&next);
        next.continuationPointsSize = n;
        next.continuationPoints = points;  // borrowed
        UA_BrowseNextResponse more;
        UA_BrowseNextResponse_init(&more);
        // Left out when the browse gave no point, as an empty request would only be refused. The
        // response is initialised either way, so the loop and the release below find it empty.
        if (n > 0) seen |= UA_Services_browseNext(&as, &session, &next, &more) == kNoMemory;
        for (UA_Int32 i = 0; i < more.resultsSize; ++i) seen |= more.results[i]->statusCode == kNoMemory;
        UA_BrowseNextResponse_deleteMembers(&more);
        // Released last, because the points of the next request lie inside this response.
        UA_BrowseResponse_deleteMembers(&response);
        return seen;
    });
    UA_BrowseRequest_deleteMembers(&browses);

    // Two steps from Root to the plant's folder, so the search goes through namespace zero and
    // then the nodes of the application.
    UA_TranslateBrowsePathsToNodeIdsRequest paths =
        translate_request(num(0, 84), {{35, false, false, 0, "Objects"}, {33, false, true, 2, "Plant"}});
    points += sweep("translate", [&](UA_AddressSpace& as, UA_SessionContext&) {
        UA_TranslateBrowsePathsToNodeIdsResponse response;
        UA_TranslateBrowsePathsToNodeIdsResponse_init(&response);
        bool seen = UA_Services_translateBrowsePathsToNodeIds(&as, &paths, &response) == kNoMemory;
        for (UA_Int32 i = 0; i < response.resultsSize; ++i) seen |= response.results[i]->statusCode == kNoMemory;
        UA_TranslateBrowsePathsToNodeIdsResponse_deleteMembers(&response);
        return seen;
    });
    UA_TranslateBrowsePathsToNodeIdsRequest_deleteMembers(&paths);

    // Two doubles that pass the checks, so the refusals also strike the callback while it copies
    // its sum.
    UA_CallRequest calls = call_request(sid("calc"), sid("calc.add"), {dbl(2), dbl(3)});
    points += sweep("call", [&](UA_AddressSpace& as, UA_SessionContext&) {
        UA_CallResponse response;
        UA_CallResponse_init(&response);
        bool seen = UA_Services_call(&as, &calls, &response) == kNoMemory;
        for (UA_Int32 i = 0; i < response.resultsSize; ++i) seen |= response.results[i]->statusCode == kNoMemory;
        UA_CallResponse_deleteMembers(&response);
        return seen;
    });
    UA_CallRequest_deleteMembers(&calls);

    UA_RegisterNodesRequest registers;
    UA_RegisterNodesRequest_init(&registers);
    // The second id stays as new_array made it; the sweep looks only for a refused allocation and
    // not at the ids returned.
    new_array(&registers.nodesToRegister, &registers.nodesToRegisterSize, 2, UA_NODEID);
    *registers.nodesToRegister[0] = num(0, 2259);
    points += sweep("register", [&](UA_AddressSpace& as, UA_SessionContext&) {
        UA_RegisterNodesResponse response;
        UA_RegisterNodesResponse_init(&response);
        const bool seen = UA_Services_registerNodes(&as, &registers, &response) == kNoMemory;
        UA_RegisterNodesResponse_deleteMembers(&response);
        return seen;
    });
    UA_RegisterNodesRequest_deleteMembers(&registers);
    std::printf("services: %ld failure points\n", points);
}

// ---- Hostile requests ---------------------------------------------------------------

// The encoding of a request with every byte changed in turn, and cut short:
// each variant that still decodes is served, and its response can be sent.
template <typename Serve>
int serve_mutations(const void* request, UA_Int32 requestType, UA_Int32 responseType, Serve serve) {
    // Three variants are made for each byte, so a request of 100 bytes gives 300 to decode.
    const std::vector<UA_Byte> bytes = test::encode(request, requestType);
    int served = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        // 0xFF turns every bit of the byte over, 0x01 the lowest and 0x80 the highest. Lengths
        // thus become negative, huge or off by one.
        for (UA_Byte change : {UA_Byte{0xFF}, UA_Byte{0x01}, UA_Byte{0x80}}) {
            std::vector<UA_Byte> mutated = bytes;
            mutated[at] ^= change;
            // The changed byte is kept as the last one, so the decoder also meets an end at each
            // position.
            if (change == 0x80) mutated.resize(at + 1);  // and a request cut short
            // A view of the vector and not a copy, so mutated must live until the decoding is
            // done.
            UA_ByteString src = test::view(mutated);
            void* decoded = nullptr;
            void* response = nullptr;
            // Both are allocated before the decoding, so they can be deleted below whether it
            // worked or not.
            UA_[requestType].new_(&decoded);
            UA_[responseType].new_(&response);
            UA_Int32 pos = 0;
            // Most of the interest lies in the variants that pass here: they are well formed but
            // ask for odd things.
            if (UA_decodeBinary(&src, &pos, requestType, decoded) == UA_RETVAL_OK) {
                serve(decoded, response);
                // A response must have a size and encode without error, even if all it says is
                // that the request was refused.
                const UA_Int32 size = UA_calcSize(response, static_cast<UA_UInt32>(responseType));
                EXPECT_GT(size, 0) << "byte " << at;
                UA_Int32 code = 0;
                test::encode(response, responseType, &code);
                EXPECT_EQ(code, UA_RETVAL_OK) << "byte " << at;
                ++served;
            }
            UA_[responseType].delete_(response);
            UA_[requestType].delete_(decoded);
        }
    }
    return served;
}

TEST_F(Services, MutatedRequestsAreAnswered) {
    // Counted over all the services and checked once at the end.
    int served = 0;
    UA_ReadRequest reads = read_request({{sid("words"), UA_ATTRIBUTEID_VALUE, "0:1,1:2"},
                                         {num(0, 11493), UA_ATTRIBUTEID_VALUE, nullptr, "Default Binary"},
                                         {sid("matrix"), UA_ATTRIBUTEID_VALUE, "1,0:1"}});
    served += serve_mutations(&reads, UA_READREQUEST, UA_READRESPONSE, [&](void* r, void* out) {
        UA_Services_read(&as, static_cast<UA_ReadRequest*>(r), static_cast<UA_ReadResponse*>(out));
    });
    UA_ReadRequest_deleteMembers(&reads);

    // The variants share the fixture's address space, so a changed write that succeeds alters what
    // the later ones find.
    UA_WriteRequest writes =
        write_request({{sid("doubles"), UA_ATTRIBUTEID_VALUE, owned<UA_Double>(UA_DOUBLE, {9, 8}, true), "1:2"},
                       {sid("matrix"), UA_ATTRIBUTEID_VALUE, owned<UA_Int32>(UA_INT32, {1, 2}, true), "0,1:2"}});
    served += serve_mutations(&writes, UA_WRITEREQUEST, UA_WRITERESPONSE, [&](void* r, void* out) {
        UA_Services_write(&as, static_cast<UA_WriteRequest*>(r), static_cast<UA_WriteResponse*>(out));
    });
    UA_WriteRequest_deleteMembers(&writes);

    // Two references a page, so the browses that succeed can leave points open in the session.
    UA_BrowseRequest browses = browse_request({description(num(0, 2253), 2, 33, true, 3, 0x3F)}, 2);
    served += serve_mutations(&browses, UA_BROWSEREQUEST, UA_BROWSERESPONSE, [&](void* r, void* out) {
        UA_Services_browse(&as, &session, static_cast<UA_BrowseRequest*>(r), static_cast<UA_BrowseResponse*>(out));
        // Points left open are the session's to release when it closes.
    });
    UA_BrowseRequest_deleteMembers(&browses);
    // A new session replaces the old one and thereby releases the points the variants left open.
    // It has to be initialised again because TearDown releases it too.
    UA_SessionContext_deleteMembers(&session);
    ASSERT_EQ(UA_SessionContext_init(&session, 0x1111, 2), UA_STATUSCODE_GOOD);

    UA_TranslateBrowsePathsToNodeIdsRequest paths =
        translate_request(num(0, 84), {{35, false, false, 0, "Objects"}, {33, false, true, 2, "Plant"}});
    served += serve_mutations(&paths, UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST, UA_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE,
                              [&](void* r, void* out) {
                                  UA_Services_translateBrowsePathsToNodeIds(
                                      &as, static_cast<UA_TranslateBrowsePathsToNodeIdsRequest*>(r),
                                      static_cast<UA_TranslateBrowsePathsToNodeIdsResponse*>(out));
                              });
    UA_TranslateBrowsePathsToNodeIdsRequest_deleteMembers(&paths);

    UA_CallRequest calls = call_request(sid("calc"), sid("calc.add"), {dbl(2), dbl(3)});
    served += serve_mutations(&calls, UA_CALLREQUEST, UA_CALLRESPONSE, [&](void* r, void* out) {
        UA_Services_call(&as, static_cast<UA_CallRequest*>(r), static_cast<UA_CallResponse*>(out));
    });
    UA_CallRequest_deleteMembers(&calls);
    // Guards against a test that proves nothing because hardly any variant got past the decoder.
    EXPECT_GT(served, 500);
}

}  // namespace
