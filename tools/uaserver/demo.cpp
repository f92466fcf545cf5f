// ua-server's demonstration namespace (see demo.h).
#include "demo.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Fills a server's address space with sample nodes and starts a repeating event. add_demo
// registers the namespace, then adds folders, built-in types, a matrix, live variables and a
// method, parents before children; each step runs only while the status is good, so the first
// failure is what it returns. Node ids and names borrow their text instead of owning it. One Demo
// object is shared throughout: its namespace index goes into the string ids, its start time drives
// the live values and its counter numbers the events. Its address is also the callbacks' and
// timer's context, so it must outlive their use.
constexpr char kUri[] = "urn:uatypes:demo";
constexpr UA_UInt32 kOrganizes = 35;
constexpr UA_UInt32 kHasComponent = 47;
constexpr UA_UInt32 kFolderType = 61;
constexpr UA_UInt32 kObjectsFolder = 85;
constexpr UA_UInt32 kDouble = 11;
constexpr UA_Int32 kArrayLength = 3;
constexpr UA_DateTime kTicksPerSecond = 10000000;  // of 100 ns
constexpr double kSinePeriod = 60.0;               // seconds
constexpr double kPi = 3.14159265358979323846;

// The built-in types by their ids 1 to 25; a type's descriptor index is its
// id less one. BaseDataType (24) holds an Int32: a variant holds no variant.
constexpr const char* kBuiltins[] = {
    "Boolean",         "SByte",      "Byte",         "Int16",          "UInt16",     "Int32",         "UInt32",
    "Int64",           "UInt64",     "Float",        "Double",         "String",     "DateTime",      "Guid",
    "ByteString",      "XmlElement", "NodeId",       "ExpandedNodeId", "StatusCode", "QualifiedName", "LocalizedText",
    "ExtensionObject", "DataValue",  "BaseDataType", "DiagnosticInfo",
};
constexpr UA_UInt32 kBaseDataType = 24;

// Wraps a C string without copying: the length excludes the terminator, and the characters must
// outlive the result. The const_cast only satisfies the field's type, so the result must not be
// written through or released.
UA_String text(const char* s) {
    return UA_String{static_cast<UA_Int32>(std::strlen(s)), reinterpret_cast<UA_Byte*>(const_cast<char*>(s))};
}

// A string node id of the namespace; it borrows the text.
UA_NodeId sid(const Demo& d, const char* s) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.encodingByte = UA_NODEIDTYPE_STRING;
    id.namespace_ = d.ns;
    id.identifier.string = text(s);
    return id;
}

// Sets just the encoding and the number; the namespace index stays as UA_NodeId_init leaves it,
// which the callers rely on being 0.
UA_NodeId ns0(UA_UInt32 n) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.encodingByte = UA_NODEIDTYPE_NUMERIC;
    id.identifier.numeric = n;
    return id;
}

// Borrows both ids and the name, so it must be used while they live. The struct is not initialised
// as a whole, so every field needs its own assignment here; the type definition starts as a null
// id that add_folder then overwrites.
UA_NodeToAdd place(const UA_NodeId& id, const UA_NodeId& parent, UA_UInt32 reference, const Demo& d, const char* name) {
    UA_NodeToAdd in;
    in.requestedNewNodeId = id;
    in.parentNodeId = parent;
    in.referenceTypeId = ns0(reference);
    in.browseName = UA_QualifiedName{d.ns, text(name)};
    UA_NodeId_init(&in.typeDefinition);
    return in;
}

UA_StatusCode add_folder(UA_AddressSpace* as, const Demo& d, const char* id, const UA_NodeId& parent,
                         const char* name) {
    UA_ObjectAttributes a;
    UA_ObjectAttributes_init(&a);
    UA_NodeToAdd in = place(sid(d, id), parent, kOrganizes, d, name);
    in.typeDefinition = ns0(kFolderType);
    return UA_AddressSpace_addObject(as, &in, &a, nullptr);
}

// A variable under `parent`, its value copied by the store.
struct DemoVariable {
    // Owned, because add_builtins composes it at run time; add_variable borrows its characters for
    // the length of the call.
    std::string id;
    const char* name;
    // The numeric node id of the data type, not the descriptor index: Int32 is 6 here, while its
    // descriptor index is 5.
    UA_UInt32 dataType;
    // -1 for a scalar, otherwise the number of dimensions: 1 for the arrays, 2 for the matrix.
    UA_Int32 valueRank;
    UA_Byte access;
    const UA_Variant* value;  // null: given by callbacks
    const UA_ValueCallbacks* callbacks;
    UA_Int32 dimensionsSize;
    UA_UInt32** dimensions;
};

UA_StatusCode add_variable(UA_AddressSpace* as, const Demo& d, const UA_NodeId& parent, const DemoVariable& v) {
    UA_VariableAttributes a;
    UA_VariableAttributes_init(&a);
    // The mask tells the store which attributes were given. Value is left out for variables served
    // by callbacks, and ArrayDimensions when there are none, so the untouched fields are not taken
    // as real settings.
    a.specifiedAttributes = UA_NODEATTRIBUTESMASK_DATATYPE | UA_NODEATTRIBUTESMASK_VALUERANK |
                            UA_NODEATTRIBUTESMASK_ACCESSLEVEL | UA_NODEATTRIBUTESMASK_USERACCESSLEVEL |
                            (v.value != nullptr ? UA_NODEATTRIBUTESMASK_VALUE : 0) |
                            (v.dimensionsSize > 0 ? UA_NODEATTRIBUTESMASK_ARRAYDIMENSIONS : 0);
    a.dataType = ns0(v.dataType);
    a.valueRank = v.valueRank;
    a.accessLevel = a.userAccessLevel = v.access;
    if (v.value != nullptr) a.value = *v.value;  // borrowed: the store copies it
    a.arrayDimensionsSize = v.dimensionsSize;
    a.arrayDimensions = v.dimensions;
    UA_NodeToAdd in = place(sid(d, v.id.c_str()), parent, kHasComponent, d, v.name);
    // Nothing is released afterwards, as the attributes only borrow the value, the dimensions and
    // the id text from the caller.
    return UA_AddressSpace_addVariable(as, &in, &a, v.callbacks, nullptr);
}

// One scalar and one array of three of each built-in type, with the values
// their types start with.
UA_StatusCode add_builtins(UA_AddressSpace* as, const Demo& d) {
    UA_StatusCode st = UA_STATUSCODE_GOOD;
    // b serves as both the data type's node id and, less one, the index into kBuiltins, so the
    // table's order must follow the ids.
    for (UA_UInt32 b = 1; b <= 25 && st == UA_STATUSCODE_GOOD; ++b) {
        const char* name = kBuiltins[b - 1];
        // Id to descriptor index: Double, 11, gives 10; BaseDataType, 24, is replaced by 6 and
        // gives 5, the index of Int32.
        const UA_Int32 type = static_cast<UA_Int32>(b == kBaseDataType ? 6 : b) - 1;
        void** block = nullptr;
        // One block serves both variables: the scalar borrows its first element, the array all
        // three.
        if (UA_Array_new(&block, kArrayLength, type) != UA_RETVAL_OK) return UA_STATUSCODE_BADOUTOFMEMORY;
        UA_Variant scalar, array;
        UA_Variant_init(&scalar);
        UA_Variant_init(&array);
        // Both borrow the elements, which the store copies.
        if (UA_Variant_borrowSetValue(&scalar, type, block[0]) != UA_RETVAL_OK ||
            UA_Variant_borrowSetArray(&array, type, kArrayLength, block) != UA_RETVAL_OK)
            st = UA_STATUSCODE_BADOUTOFMEMORY;
        const UA_Byte read = UA_ACCESSLEVEL_CURRENTREAD;
        if (st == UA_STATUSCODE_GOOD)
            st = add_variable(as, d, sid(d, "Demo.Scalars"),
                              {std::string("Demo.Scalars.") + name, name, b, -1, read, &scalar, nullptr, 0, nullptr});
        if (st == UA_STATUSCODE_GOOD)
            st = add_variable(as, d, sid(d, "Demo.Arrays"),
                              {std::string("Demo.Arrays.") + name, name, b, 1, read, &array, nullptr, 0, nullptr});
        // The cleanup from here on runs after a failed add too, since nothing returns between the
        // allocation and this point.
        UA_Variant_deleteMembers(&scalar);
        array.data = nullptr;  // the block is released below, not by the variant
        UA_Variant_deleteMembers(&array);
        // Releases the elements both variants pointed at, so it has to come after their last use.
        UA_Array_delete(&block, kArrayLength, type);
    }
    return st;
}

UA_StatusCode add_matrix(UA_AddressSpace* as, const Demo& d) {
    // Row by row: {0, 0.5, 1} and {10, 10.5, 11}. Row 1, column 2 is element 1 * 3 + 2 = 5, which
    // is 11.0.
    const UA_Double values[6] = {0.0, 0.5, 1.0, 10.0, 10.5, 11.0};
    UA_Variant v;
    UA_Variant_init(&v);
    UA_Int32 rows = 2, columns = 3;
    UA_Int32* dims[2] = {&rows, &columns};
    if (UA_Variant_copySetArray(&v, UA_DOUBLE, 6, sizeof(UA_Double), values) != UA_RETVAL_OK) {
        UA_Variant_deleteMembers(&v);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    v.arrayDimensionsLength = 2;  // borrowed for the copy the store makes
    v.arrayDimensions = dims;
    v.encodingMask |= UA_VARIANT_ENCODINGMASKTYPE_DIMENSIONS;
    // The same shape again, because the ArrayDimensions attribute takes unsigned numbers and the
    // variant signed ones. Both must agree, and their product must equal the six values.
    UA_UInt32 r = 2, c = 3;
    UA_UInt32* shape[2] = {&r, &c};
    const UA_StatusCode st =
        add_variable(as, d, sid(d, "Demo"),
                     {"Demo.Matrix", "Matrix", kDouble, 2, UA_ACCESSLEVEL_CURRENTREAD, &v, nullptr, 2, shape});
    // The dimensions live on the stack, so they are detached before the variant is released;
    // otherwise it would try to free them. The copied values remain for it to release.
    v.arrayDimensionsLength = 0;
    v.arrayDimensions = nullptr;
    v.encodingMask &= static_cast<UA_Byte>(~UA_VARIANT_ENCODINGMASKTYPE_DIMENSIONS);
    UA_Variant_deleteMembers(&v);
    return st;
}

// The whole seconds since the start.
UA_UInt32 seconds(const Demo& d) {
    const UA_DateTime elapsed = UA_DateTime_now() - d.start;
    // Rounds down: 25000000 ticks give 2. A clock set back to before the start gives 0 rather than
    // a huge unsigned number.
    return elapsed > 0 ? static_cast<UA_UInt32>(elapsed / kTicksPerSecond) : 0;
}

// Copies the value into the variant, because the callers pass the address of a local. The source
// timestamp is the moment of the read.
UA_StatusCode give(UA_DataValue* out, UA_Int32 type, const void* value) {
    out->encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT | UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP;
    out->sourceTimestamp = UA_DateTime_now();
    return UA_Variant_copySetValue(&out->value, type, value) == UA_RETVAL_OK ? UA_STATUSCODE_GOOD
                                                                             : UA_STATUSCODE_BADOUTOFMEMORY;
}

// Computes the value on each read, so nothing has to update the node; the context is the Demo that
// add_live registered.
UA_StatusCode read_counter(void* context, const UA_NodeId*, UA_DataValue* out) {
    const UA_UInt32 n = seconds(*static_cast<const Demo*>(context));
    return give(out, UA_UINT32, &n);
}

UA_StatusCode read_sine(void* context, const UA_NodeId*, UA_DataValue* out) {
    // Time advances in whole seconds, so the wave has 60 steps a period: 15 seconds give 0.25
    // turns and a sine of 1.
    const double turns = seconds(*static_cast<const Demo*>(context)) / kSinePeriod;
    const UA_Double sine = std::sin(2.0 * kPi * turns);
    return give(out, UA_DOUBLE, &sine);
}

UA_StatusCode add_live(UA_AddressSpace* as, Demo* d) {
    const UA_ValueCallbacks counter{&read_counter, nullptr, d};
    const UA_ValueCallbacks sine{&read_sine, nullptr, d};
    const UA_Int32 start = 0;
    UA_Variant v;
    UA_Variant_init(&v);
    if (UA_Variant_borrowSetValue(&v, UA_INT32, &start) != UA_RETVAL_OK) return UA_STATUSCODE_BADOUTOFMEMORY;
    const UA_Byte rw = UA_ACCESSLEVEL_CURRENTREAD | UA_ACCESSLEVEL_CURRENTWRITE;
    UA_StatusCode st =
        add_variable(as, *d, sid(*d, "Demo"), {"Demo.Writable", "Writable", 6, -1, rw, &v, nullptr, 0, nullptr});
    UA_Variant_deleteMembers(&v);
    const UA_Byte read = UA_ACCESSLEVEL_CURRENTREAD;
    if (st == UA_STATUSCODE_GOOD)
        st = add_variable(as, *d, sid(*d, "Demo"),
                          {"Demo.Counter", "Counter", 7, -1, read, nullptr, &counter, 0, nullptr});
    if (st == UA_STATUSCODE_GOOD)
        st =
            add_variable(as, *d, sid(*d, "Demo"), {"Demo.Sine", "Sine", kDouble, -1, read, nullptr, &sine, 0, nullptr});
    return st;
}

UA_StatusCode add_two(void*, const UA_NodeId*, const UA_NodeId*, UA_Int32 inputSize, UA_Variant* const* inputs,
                      UA_Int32 outputSize, UA_Variant* const* outputs) {
    if (inputSize != 2 || outputSize != 1) return UA_STATUSCODE_BADINTERNALERROR;  // the arguments were checked
    // The casts hold only because add_calculator declares both inputs as scalar Doubles; a change
    // to those arguments must be matched here.
    const UA_Double sum = *static_cast<UA_Double*>(inputs[0]->data[0]) + *static_cast<UA_Double*>(inputs[1]->data[0]);
    return UA_Variant_copySetValue(outputs[0], UA_DOUBLE, &sum) == UA_RETVAL_OK ? UA_STATUSCODE_GOOD
                                                                                : UA_STATUSCODE_BADOUTOFMEMORY;
}

UA_StatusCode add_calculator(UA_AddressSpace* as, const Demo& d) {
    UA_ObjectAttributes o;
    UA_ObjectAttributes_init(&o);
    UA_NodeToAdd in = place(sid(d, "Demo.Calculator"), sid(d, "Demo"), kOrganizes, d, "Calculator");
    UA_StatusCode st = UA_AddressSpace_addObject(as, &in, &o, nullptr);
    // One array holds all three arguments: the first two are the inputs, the last is the output.
    // Their names are literals, so nothing needs releasing.
    UA_Argument args[3];
    UA_Argument* inputs[2] = {&args[0], &args[1]};
    UA_Argument* outputs[1] = {&args[2]};
    const char* names[3] = {"a", "b", "sum"};
    for (int i = 0; i < 3; ++i) {
        UA_Argument_init(&args[i]);
        args[i].name = text(names[i]);
        args[i].dataType = ns0(kDouble);
        args[i].valueRank = -1;
    }
    UA_MethodAttributes m;
    UA_MethodAttributes_init(&m);
    in = place(sid(d, "Demo.Calculator.Add"), sid(d, "Demo.Calculator"), kHasComponent, d, "Add");
    // Skipped when the Calculator object could not be added, since the method names it as its
    // parent.
    if (st == UA_STATUSCODE_GOOD)
        st = UA_AddressSpace_addMethod(as, &in, &m, 2, inputs, 1, outputs, &add_two, nullptr, nullptr);
    return st;
}

void raise_demo_event(UA_Server* server, void* context) {
    auto* d = static_cast<Demo*>(context);
    ++d->events;
    // Large enough for the 11 characters of text, up to 10 digits and the terminator. The event
    // borrows this buffer, so it is valid only until this function returns.
    char message[48];
    std::snprintf(message, sizeof message, "Demo event %u", static_cast<unsigned>(d->events));
    UA_Event e;
    UA_Event_init(&e);
    e.eventType = ns0(UA_NS0ID_BASEEVENTTYPE);
    e.sourceNode = sid(*d, "Demo");
    e.sourceName = text("Demo");
    e.message.encodingMask = UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT;
    e.message.text = text(message);
    // The count is raised beforehand, so the first event has number 1 and severity 100, the second
    // 500, and so on alternately.
    e.severity = d->events % 2 == 1 ? 100 : 500;
    UA_Server_raiseEvent(server, nullptr, &e);  // borrowed fields: nothing to release
}

}  // namespace

UA_StatusCode add_demo(UA_Server* server, Demo* demo) {
    // Set before any live variable exists, as their callbacks measure from it.
    demo->start = UA_DateTime_now();
    UA_StatusCode st = UA_Server_addNamespace(server, kUri, &demo->ns);
    UA_AddressSpace* as = UA_Server_addressSpace(server);
    if (st == UA_STATUSCODE_GOOD) st = add_folder(as, *demo, "Demo", ns0(kObjectsFolder), "Demo");
    if (st == UA_STATUSCODE_GOOD) st = add_folder(as, *demo, "Demo.Scalars", sid(*demo, "Demo"), "Scalars");
    if (st == UA_STATUSCODE_GOOD) st = add_folder(as, *demo, "Demo.Arrays", sid(*demo, "Demo"), "Arrays");
    if (st == UA_STATUSCODE_GOOD) st = add_builtins(as, *demo);
    if (st == UA_STATUSCODE_GOOD) st = add_matrix(as, *demo);
    if (st == UA_STATUSCODE_GOOD) st = add_live(as, demo);
    if (st == UA_STATUSCODE_GOOD) st = add_calculator(as, *demo);
    // Comes last, so the timer starts only once the Demo node that the events name as their source
    // has been added. A failure earlier leaves the nodes already added in place.
    if (st == UA_STATUSCODE_GOOD)
        st = UA_Server_addTimer(server, demo->eventInterval, &raise_demo_event, demo, nullptr);
    return st;
}
