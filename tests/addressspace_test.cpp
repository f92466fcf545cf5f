// The address space as the application uses it: namespaces, nodes added
// with their checks, values held or given by callbacks, deletion, the
// bounds, and every allocation failure survived with nothing left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "addrspace/store.h"
#include "sweep.h"
#include "test_support.h"
#include "ua_addressspace.h"

namespace {

using test::AllocationRun;
using test::fail_each_allocation;

// Drives the address space through its public calls and compares the outcome with the store's own
// slots and counts. Small builders make ids and strings that only borrow their characters, so what
// they return must not be released or written through. The fixture gives each test a fresh address
// space with one application namespace, and its teardown checks the whole store before releasing
// it, so a test that damages the store fails even if its own checks pass. The last part repeats
// whole operations with one allocation after another refused, ending in the same check.
UA_String str(const char* s) {
    return UA_String{static_cast<UA_Int32>(std::strlen(s)), reinterpret_cast<UA_Byte*>(const_cast<char*>(s))};
}
UA_NodeId num(UA_UInt16 ns, UA_UInt32 n) {
    return ua::numeric_id(ns, n);
}
// The id borrows the characters of s, so s must outlive it and the id must not be released. The
// length comes from strlen, so an identifier with a zero byte inside would be cut short there.
UA_NodeId text_id(UA_UInt16 ns, const char* s) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.encodingByte = UA_NODEIDTYPE_STRING;
    id.namespace_ = ns;
    id.identifier.string = str(s);
    return id;
}
// The browse name is put in namespace 1 whatever namespace the node's id is in, so two nodes clash
// under one parent as soon as their name text is equal. The null type definition leaves the choice
// of type to the store, and addType tests overwrite it before the call.
UA_NodeToAdd place(UA_NodeId id, UA_NodeId parent, UA_UInt32 reference, const char* name) {
    UA_NodeToAdd in;
    in.requestedNewNodeId = id;
    in.parentNodeId = parent;
    in.referenceTypeId = num(0, reference);
    in.browseName = UA_QualifiedName{1, str(name)};
    UA_NodeId_init(&in.typeDefinition);
    return in;
}
// A null string, with length -1, and an empty one both come out as "", without reading the data
// pointer.
std::string text(const UA_String& s) {
    return s.length > 0 ? std::string(reinterpret_cast<const char*>(s.data), static_cast<std::size_t>(s.length)) : "";
}

// Every reference the store lists (but HasTypeDefinition) has its mirror at
// the other end, every
// node is found under its own id, and the count agrees with the table: what
// a failed operation must leave as it found it.
void expect_consistent(const UA_AddressSpace& as) {
    // Counted by walking the slots, so that the comparison at the end does not rest on the counter
    // it is meant to check.
    UA_UInt32 nodes = 0;
    for (UA_UInt32 i = 0; i < as.slotCount; ++i) {
        const UA_StoreNode* n = as.slots[i];
        if (n == nullptr) continue;
        ++nodes;
        // The lookup must end at this very entry, which catches a node that still sits in a slot
        // but can no longer be reached by its id. A failing ASSERT returns from this helper only;
        // the calling test goes on.
        ASSERT_EQ(ua::find_stored(&as, n->id), n);
        for (UA_UInt32 k = 0; k < n->referenceCount; ++k) {
            const UA_StoreReference& r = n->references[k];
            // The target may be a namespace-zero node, so the search goes through find_node and
            // the NodeRef accessors rather than through the stored nodes alone.
            const ua::NodeRef t = ua::find_node(&as, r.target);
            ASSERT_TRUE(t.exists());
            // An instance names its type; the type does not list its instances.
            if (ua::ns0_number(r.type) == ua::id::kHasTypeDefinition) continue;
            bool mirrored = false;
            for (UA_UInt32 m = 0; m < ua::reference_count(t) && !mirrored; ++m) {
                const ua::RefView back = ua::reference_at(t, m);
                // A mirror has the same reference type, the opposite direction and this node as
                // its target. When Objects lists Pump under type 35 as a forward reference, Pump
                // must list Objects under type 35 as an inverse one.
                mirrored = back.inverse != static_cast<bool>(r.inverse) && ua::same_id(back.type, r.type) &&
                           ua::same_id(back.target, n->id);
            }
            EXPECT_TRUE(mirrored);
        }
        // What is added to a namespace-zero node lives only while there is some.
        if (ua::ns0_number(n->id) != ua::ns0::kNone) {
            // An entry for a namespace-zero node needs something to carry: a reference, callbacks
            // or a method. An entry with none of them is a leftover that a deletion or a removal
            // of callbacks should have taken along.
            EXPECT_TRUE(n->referenceCount > 0 || n->hasCallbacks || n->method != nullptr);
        }
    }
    EXPECT_EQ(nodes, as.nodeCount);
}

class AddressSpace : public ::testing::Test {
  protected:
    // If one of these ASSERTs fails, GoogleTest skips the test body but still runs TearDown.
    void SetUp() override {
        ASSERT_EQ(UA_AddressSpace_init(&as, nullptr), UA_STATUSCODE_GOOD);
        UA_String uri = str("urn:test:plant");
        ASSERT_EQ(UA_AddressSpace_addNamespace(&as, &uri, &ns), UA_STATUSCODE_GOOD);
    }
    // The check reads the slots and nodes, so it has to come before they are released.
    void TearDown() override {
        expect_consistent(as);
        UA_AddressSpace_deleteMembers(&as);
    }
    // The default reference type 35 is Organizes, which suits children of Objects (85); calls that
    // build a component tree pass 47, HasComponent, instead. No new id is asked for, so there is
    // nothing for the caller to release.
    UA_StatusCode add_object(UA_NodeId id, UA_NodeId parent, const char* name, UA_UInt32 reference = 35) {
        UA_ObjectAttributes a;
        UA_ObjectAttributes_init(&a);
        UA_NodeToAdd in = place(id, parent, reference, name);
        return UA_AddressSpace_addObject(&as, &in, &a, nullptr);
    }
    // The variant borrows the address of the parameter, which dies when this function returns.
    // Tests that read the value afterwards therefore also show that the store took its own copy.
    UA_StatusCode add_int32(UA_NodeId id, UA_Int32 value, UA_Int32 valueRank = UA_VALUERANK_SCALAR) {
        UA_VariableAttributes a;
        UA_VariableAttributes_init(&a);
        // The mask says which attribute fields are given; a field set below without its bit here
        // would not count as specified.
        a.specifiedAttributes = UA_NODEATTRIBUTESMASK_DATATYPE | UA_NODEATTRIBUTESMASK_VALUERANK |
                                UA_NODEATTRIBUTESMASK_VALUE | UA_NODEATTRIBUTESMASK_ACCESSLEVEL;
        a.dataType = num(0, 6);
        a.valueRank = valueRank;
        a.accessLevel = UA_ACCESSLEVEL_CURRENTREAD | UA_ACCESSLEVEL_CURRENTWRITE;
        UA_Variant_borrowSetValue(&a.value, UA_INT32, &value);
        UA_NodeToAdd in = place(id, num(0, 85), 35, "Int32");
        const UA_StatusCode status = UA_AddressSpace_addVariable(&as, &in, &a, nullptr, nullptr);
        // Frees the one-pointer block that borrowSetValue allocated and leaves the borrowed Int32
        // alone. It runs whether or not the node was accepted.
        UA_Variant_deleteMembers(&a.value);
        return status;
    }
    UA_AddressSpace as;
    UA_UInt16 ns = 0;
};

TEST_F(AddressSpace, NamespacesAreFoundByUriAndBounded) {
    // Two namespaces come with the address space and SetUp has added the third, so ns is 2.
    EXPECT_EQ(as.namespaceCount, 3u);
    EXPECT_EQ(text(as.namespaces[0]), "http://opcfoundation.org/UA/");
    EXPECT_EQ(text(as.namespaces[1]), "urn:uatypes:server");
    UA_UInt16 again = 0;
    UA_String uri = str("urn:test:plant");
    // Adding a URI that is already present succeeds and gives back its old index instead of taking
    // a new one.
    EXPECT_EQ(UA_AddressSpace_addNamespace(&as, &uri, &again), UA_STATUSCODE_GOOD);
    EXPECT_EQ(again, ns);
    // With three namespaces in use, a limit of 4 leaves room for exactly one: "other" gets index 3
    // and "third" is refused.
    as.config.maxNamespaces = 4;
    UA_String other = str("urn:test:other"), third = str("urn:test:third"), empty = str("");
    EXPECT_EQ(UA_AddressSpace_addNamespace(&as, &other, &again), UA_STATUSCODE_GOOD);
    EXPECT_EQ(again, 3);
    EXPECT_EQ(UA_AddressSpace_addNamespace(&as, &third, &again), UA_STATUSCODE_BADOUTOFRANGE);
    EXPECT_EQ(UA_AddressSpace_addNamespace(&as, &empty, &again), UA_STATUSCODE_BADINVALIDARGUMENT);
}

// The checks of an added node, each against one fault.
TEST_F(AddressSpace, AddedNodesAreChecked) {
    // This node is what the "id taken" and "browse name taken" rows below collide with.
    ASSERT_EQ(add_object(num(ns, 1), num(0, 85), "Pump"), UA_STATUSCODE_GOOD);
    const struct {
        const char* what;
        UA_NodeId id;
        UA_NodeId parent;
        UA_UInt32 reference;
        const char* name;
        UA_StatusCode expected;
    } cases[] = {
        {"namespace zero", num(0, 90000), num(0, 85), 35, "A", UA_STATUSCODE_BADNODEIDREJECTED},
        {"unknown namespace", num(9, 1), num(0, 85), 35, "A", UA_STATUSCODE_BADNODEIDREJECTED},
        {"id taken", num(ns, 1), num(0, 85), 35, "A", UA_STATUSCODE_BADNODEIDEXISTS},
        {"unknown parent", num(ns, 2), num(ns, 99), 35, "A", UA_STATUSCODE_BADPARENTNODEIDINVALID},
        {"no reference type", num(ns, 2), num(0, 85), 85, "A", UA_STATUSCODE_BADREFERENCETYPEIDINVALID},
        {"not hierarchical", num(ns, 2), num(0, 85), 40, "A", UA_STATUSCODE_BADREFERENCENOTALLOWED},
        {"empty browse name", num(ns, 2), num(0, 85), 35, "", UA_STATUSCODE_BADBROWSENAMEINVALID},
        {"browse name taken", num(ns, 2), num(0, 85), 35, "Pump", UA_STATUSCODE_BADBROWSENAMEDUPLICATED},
    };
    // Each row must be refused, which is why id 2 can be used again from row to row. A row wrongly
    // let in would occupy that id and upset the rows after it.
    for (const auto& c : cases) EXPECT_EQ(add_object(c.id, c.parent, c.name, c.reference), c.expected) << c.what;
    // The same name under another parent, or in another namespace, is free.
    EXPECT_EQ(add_object(num(ns, 2), num(ns, 1), "Pump", 47), UA_STATUSCODE_GOOD);

    UA_ObjectAttributes a;
    UA_ObjectAttributes_init(&a);
    UA_NodeToAdd in = place(num(ns, 3), num(0, 85), 35, "Typed");
    in.typeDefinition = num(0, 63);  // a variable type
    EXPECT_EQ(UA_AddressSpace_addObject(&as, &in, &a, nullptr), UA_STATUSCODE_BADTYPEDEFINITIONINVALID);
    // The same request is sent again with only the type changed, so the refusal before it must
    // have left both id 3 and the name "Typed" free.
    in.typeDefinition = num(0, 61);  // FolderType
    EXPECT_EQ(UA_AddressSpace_addObject(&as, &in, &a, nullptr), UA_STATUSCODE_GOOD);
    // A type hangs under its supertype with HasSubtype.
    UA_ObjectTypeAttributes t;
    UA_ObjectTypeAttributes_init(&t);
    UA_NodeToAdd type = place(num(ns, 4), num(0, 85), 35, "PumpType");
    EXPECT_EQ(UA_AddressSpace_addObjectType(&as, &type, &t, nullptr), UA_STATUSCODE_BADPARENTNODEIDINVALID);
    // The second try differs in two things from the refused one: the parent is now type 58 and the
    // reference is 45, HasSubtype.
    type = place(num(ns, 4), num(0, 58), 45, "PumpType");
    EXPECT_EQ(UA_AddressSpace_addObjectType(&as, &type, &t, nullptr), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(ua::is_subtype(&as, num(ns, 4), num(0, 58)));
}

// Numeric, string, GUID and opaque ids; a numeric id is found in each of
// its three forms, and numeric id 0 asks for a fresh one.
TEST_F(AddressSpace, NodeIdsOfEveryForm) {
    UA_NodeId guid;
    UA_NodeId_init(&guid);
    guid.encodingByte = UA_NODEIDTYPE_GUID;
    guid.namespace_ = ns;
    guid.identifier.guid = UA_Guid{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The opaque id reuses the two borrowed bytes of a string id. Only the encoding byte tells
    // them apart, which is what the last lookup of this group relies on.
    UA_NodeId opaque = text_id(ns, "\x01\x02");
    opaque.encodingByte = UA_NODEIDTYPE_BYTESTRING;
    // 70000 is above 65535, so this id fits only the 32-bit numeric form, while 7 further down
    // also fits a shorter one.
    ASSERT_EQ(add_object(num(ns, 70000), num(0, 85), "Numeric"), UA_STATUSCODE_GOOD);
    ASSERT_EQ(add_object(text_id(ns, "pump.1"), num(0, 85), "String"), UA_STATUSCODE_GOOD);
    ASSERT_EQ(add_object(guid, num(0, 85), "Guid"), UA_STATUSCODE_GOOD);
    ASSERT_EQ(add_object(opaque, num(0, 85), "Opaque"), UA_STATUSCODE_GOOD);
    UA_NodeId wide = num(ns, 7);
    ASSERT_EQ(add_object(num(ns, 7), num(0, 85), "Small"), UA_STATUSCODE_GOOD);
    // The node was added under the form that num chose. Changing only the encoding byte of the
    // search key shows that lookup compares the number and not the way it is written.
    wide.encodingByte = UA_NODEIDTYPE_NUMERIC;  // the same id, written wide
    EXPECT_NE(ua::find_stored(&as, wide), nullptr);
    EXPECT_NE(ua::find_stored(&as, text_id(ns, "pump.1")), nullptr);
    EXPECT_EQ(ua::find_stored(&as, text_id(ns, "pump.2")), nullptr);
    EXPECT_NE(ua::find_stored(&as, guid), nullptr);
    EXPECT_NE(ua::find_stored(&as, opaque), nullptr);
    EXPECT_EQ(ua::find_stored(&as, text_id(ns, "\x01\x02")), nullptr);  // a string is no opaque id

    UA_ObjectAttributes a;
    UA_ObjectAttributes_init(&a);
    // The request carries no usable id, so the one the store picked can be learnt only through the
    // last argument.
    UA_NodeToAdd in = place(num(ns, 0), num(0, 85), 35, "Fresh");
    UA_NodeId made;
    ASSERT_EQ(UA_AddressSpace_addObject(&as, &in, &a, &made), UA_STATUSCODE_GOOD);
    EXPECT_EQ(made.namespace_, ns);
    EXPECT_NE(made.identifier.numeric, 0u);
    EXPECT_NE(ua::find_stored(&as, made), nullptr);
}

// Values held by the store: checked against the data type, value rank and
// array dimensions, and given back as written.
TEST_F(AddressSpace, HeldValuesAreCheckedAndKept) {
    ASSERT_EQ(add_int32(num(ns, 1), 5), UA_STATUSCODE_GOOD);
    UA_DataValue dv;
    UA_DataValue_init(&dv);
    UA_NodeId id = num(ns, 1);
    // A null id pointer is refused before dv is filled, so dv can go straight into the next read
    // without a release.
    EXPECT_EQ(UA_AddressSpace_readValue(&as, nullptr, &dv), UA_STATUSCODE_BADINVALIDARGUMENT);
    ASSERT_EQ(UA_AddressSpace_readValue(&as, &id, &dv), UA_STATUSCODE_GOOD);
    EXPECT_EQ(*static_cast<UA_Int32*>(dv.value.data[0]), 5);
    // A successful read hands the value to the caller, who has to release it before dv is used for
    // another one.
    UA_DataValue_deleteMembers(&dv);

    UA_Int32 seven = 7;
    UA_String s = str("seven");
    UA_Double d = 7;
    // Array data is passed as a block of pointers to the elements, not as the elements side by
    // side. Both entries may point to the same Int32 because the variant only borrows them.
    UA_Int32* two[2] = {&seven, &seven};
    const struct {
        const char* what;
        UA_Int32 type;
        void* data;
        UA_Int32 arrayLength;  // -1: a scalar
        UA_StatusCode expected;
    } cases[] = {
        {"Int32", UA_INT32, &seven, -1, UA_STATUSCODE_GOOD},
        {"String", UA_STRING, &s, -1, UA_STATUSCODE_BADTYPEMISMATCH},
        {"Double", UA_DOUBLE, &d, -1, UA_STATUSCODE_BADTYPEMISMATCH},
        {"Int32 array", UA_INT32, two, 2, UA_STATUSCODE_BADTYPEMISMATCH},
    };
    // The accepted row comes first and writes 7 over the 5. The three refused writes after it must
    // leave that 7 in place, which the read after the loop confirms.
    for (const auto& c : cases) {
        UA_Variant v;
        UA_Variant_init(&v);
        if (c.arrayLength < 0) {
            UA_Variant_borrowSetValue(&v, c.type, c.data);
        } else {
            UA_Variant_borrowSetArray(&v, c.type, c.arrayLength, c.data);
        }
        EXPECT_EQ(UA_AddressSpace_writeValue(&as, &id, &v), c.expected) << c.what;
        if (c.arrayLength < 0) UA_Variant_deleteMembers(&v);  // the borrowed scalar's block of one pointer
    }
    ASSERT_EQ(UA_AddressSpace_readValue(&as, &id, &dv), UA_STATUSCODE_GOOD);
    EXPECT_EQ(*static_cast<UA_Int32*>(dv.value.data[0]), 7);
    // The value was written as a bare variant without any time, so this source timestamp must have
    // been added by the store.
    EXPECT_NE(dv.encodingMask & UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP, 0);
    UA_DataValue_deleteMembers(&dv);
    // An Int32 for an enumeration (ServerState), a Double for a Duration,
    // and neither the other way.
    UA_Variant v;
    UA_Variant_init(&v);
    UA_Variant_borrowSetValue(&v, UA_INT32, &seven);
    EXPECT_TRUE(ua::value_fits(&as, v, num(0, 852), UA_VALUERANK_SCALAR, 0, nullptr));
    EXPECT_FALSE(ua::value_fits(&as, v, num(0, 290), UA_VALUERANK_SCALAR, 0, nullptr));
    UA_Variant_deleteMembers(&v);
    // v is filled again right after its release; the earlier block is gone by then, so this call
    // does not leak it.
    UA_Variant_borrowSetValue(&v, UA_DOUBLE, &d);
    EXPECT_TRUE(ua::value_fits(&as, v, num(0, 290), UA_VALUERANK_SCALAR, 0, nullptr));
    EXPECT_TRUE(ua::value_fits(&as, v, num(0, 26), UA_VALUERANK_SCALAR, 0, nullptr));   // Number
    EXPECT_FALSE(ua::value_fits(&as, v, num(0, 27), UA_VALUERANK_SCALAR, 0, nullptr));  // Integer
    UA_Variant_deleteMembers(&v);
}

// Value ranks and array dimensions against a scalar, an array of three and
// a 2x2 matrix.
TEST_F(AddressSpace, ValueRanksAndArrayDimensions) {
    UA_Int32 x = 1;
    // All elements point to the one x, since these checks look at type and shape and not at the
    // values.
    UA_Int32* elements[4] = {&x, &x, &x, &x};
    UA_Int32 two = 2;
    UA_Int32* dims[2] = {&two, &two};
    UA_Variant scalar, array, matrix;
    UA_Variant_init(&scalar);
    UA_Variant_init(&array);
    UA_Variant_init(&matrix);
    UA_Variant_borrowSetValue(&scalar, UA_INT32, &x);
    UA_Variant_borrowSetArray(&array, UA_INT32, 3, elements);
    UA_Variant_borrowSetArray(&matrix, UA_INT32, 4, elements);
    // The dimensions count only while this bit is set. Two dimensions of 2 make 4 elements, which
    // agrees with the array length set above.
    matrix.encodingMask |= UA_VARIANT_ENCODINGMASKTYPE_DIMENSIONS;
    matrix.arrayDimensionsLength = 2;
    matrix.arrayDimensions = dims;
    // Each row gives a value rank and whether the scalar, the array of three and the matrix fit
    // it. Rank 1 takes only the array and rank 2 only the matrix, so a positive rank asks for
    // exactly that number of dimensions.
    const struct {
        UA_Int32 rank;
        bool scalar, array, matrix;
    } ranks[] = {{UA_VALUERANK_SCALARORONEDIMENSION, true, true, false},
                 {UA_VALUERANK_ANY, true, true, true},
                 {UA_VALUERANK_SCALAR, true, false, false},
                 {UA_VALUERANK_ONEORMOREDIMENSIONS, false, true, true},
                 {1, false, true, false},
                 {2, false, false, true}};
    for (const auto& r : ranks) {
        EXPECT_EQ(ua::value_fits(&as, scalar, num(0, 6), r.rank, 0, nullptr), r.scalar) << r.rank;
        EXPECT_EQ(ua::value_fits(&as, array, num(0, 6), r.rank, 0, nullptr), r.array) << r.rank;
        EXPECT_EQ(ua::value_fits(&as, matrix, num(0, 6), r.rank, 0, nullptr), r.matrix) << r.rank;
    }
    // A declared length of 0 leaves that dimension open, so "any" takes the array of three.
    // two_wide fails because 3 exceeds 2, and narrow because the second dimension is 2 where 1 is
    // declared.
    const UA_UInt32 three[1] = {3}, two_wide[1] = {2}, any[1] = {0}, square[2] = {2, 2}, narrow[2] = {2, 1};
    EXPECT_TRUE(ua::value_fits(&as, array, num(0, 6), 1, 1, three));
    EXPECT_TRUE(ua::value_fits(&as, array, num(0, 6), 1, 1, any));
    EXPECT_FALSE(ua::value_fits(&as, array, num(0, 6), 1, 1, two_wide));
    EXPECT_TRUE(ua::value_fits(&as, matrix, num(0, 6), 2, 2, square));
    EXPECT_FALSE(ua::value_fits(&as, matrix, num(0, 6), 2, 2, narrow));
    // dims and the elements lie on the stack, so the variant must not appear to own them when it
    // goes out of use.
    matrix.encodingMask &= static_cast<UA_Byte>(~UA_VARIANT_ENCODINGMASKTYPE_DIMENSIONS);
    // Only the scalar is released: its set call allocated a block for one pointer, whereas the two
    // arrays use the caller's own block.
    UA_Variant_deleteMembers(&scalar);
}

// The state behind the callbacks, reached through their context pointer. A test sets the two
// status fields to make a callback fail and reads the counters to see whether it was called at
// all.
struct Source {
    UA_Int32 value = 41;
    UA_StatusCode readStatus = UA_STATUSCODE_GOOD;
    UA_StatusCode writeStatus = UA_STATUSCODE_GOOD;
    int reads = 0, writes = 0;
    UA_NodeId lastNode;
};

// The call is counted and the node noted before the status is looked at, so failing reads show up
// too. A failure returns before out is touched, and the caller can rely on it being left as it
// was.
UA_StatusCode source_read(void* context, const UA_NodeId* nodeId, UA_DataValue* out) {
    auto* s = static_cast<Source*>(context);
    ++s->reads;
    // A shallow copy: for a string id it still points to someone else's characters and is good
    // only as long as those live.
    s->lastNode = *nodeId;
    if (s->readStatus != UA_STATUSCODE_GOOD) return s->readStatus;
    out->encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT;
    // The value is copied into the variant because the reader releases what it gets; a borrowed
    // pointer to s->value would not survive that. The library's return code is turned into the
    // status code that callbacks have to give.
    return UA_Variant_copySetValue(&out->value, UA_INT32, &s->value) == UA_RETVAL_OK ? UA_STATUSCODE_GOOD
                                                                                     : UA_STATUSCODE_BADOUTOFMEMORY;
}
// A refused write is counted but leaves the value unchanged. The cast takes the data to be an
// Int32 scalar, which is what the variable's declared type and rank ask for.
UA_StatusCode source_write(void* context, const UA_NodeId*, const UA_DataValue* in) {
    auto* s = static_cast<Source*>(context);
    ++s->writes;
    if (s->writeStatus != UA_STATUSCODE_GOOD) return s->writeStatus;
    s->value = *static_cast<const UA_Int32*>(in->value.data[0]);
    return UA_STATUSCODE_GOOD;
}

TEST_F(AddressSpace, CallbacksGiveAndTakeTheValue) {
    Source source;
    UA_ValueCallbacks cb{source_read, source_write, &source};
    UA_VariableAttributes a;
    UA_VariableAttributes_init(&a);
    // The VALUE bit is left out because the value comes from the callbacks and none is handed over
    // to be held.
    a.specifiedAttributes = UA_NODEATTRIBUTESMASK_DATATYPE | UA_NODEATTRIBUTESMASK_VALUERANK;
    a.dataType = num(0, 6);
    a.valueRank = UA_VALUERANK_SCALAR;
    UA_NodeToAdd in = place(text_id(ns, "live"), num(0, 85), 35, "Live");
    ASSERT_EQ(UA_AddressSpace_addVariable(&as, &in, &a, &cb, nullptr), UA_STATUSCODE_GOOD);
    UA_NodeId id = text_id(ns, "live");
    UA_DataValue dv;
    UA_DataValue_init(&dv);
    ASSERT_EQ(UA_AddressSpace_readValue(&as, &id, &dv), UA_STATUSCODE_GOOD);
    EXPECT_EQ(*static_cast<UA_Int32*>(dv.value.data[0]), 41);
    EXPECT_TRUE(ua::same_id(source.lastNode, id));
    UA_DataValue_deleteMembers(&dv);

    UA_Int32 v = 9;
    UA_Variant value;
    UA_Variant_init(&value);
    UA_Variant_borrowSetValue(&value, UA_INT32, &v);
    EXPECT_EQ(UA_AddressSpace_writeValue(&as, &id, &value), UA_STATUSCODE_GOOD);
    EXPECT_EQ(source.value, 9);
    // A callback's failure is the operation's, and nothing is left in *dv.
    source.readStatus = UA_STATUSCODE_BADDEVICEFAILURE;
    source.writeStatus = UA_STATUSCODE_BADSENSORFAILURE;
    // The mask starts at 0, so the check after the failing read shows that the read set nothing.
    UA_DataValue_init(&dv);
    EXPECT_EQ(UA_AddressSpace_readValue(&as, &id, &dv), UA_STATUSCODE_BADDEVICEFAILURE);
    EXPECT_EQ(dv.encodingMask, 0);
    EXPECT_EQ(UA_AddressSpace_writeValue(&as, &id, &value), UA_STATUSCODE_BADSENSORFAILURE);
    // Read-only callbacks.
    UA_ValueCallbacks readOnly{source_read, nullptr, &source};
    ASSERT_EQ(UA_AddressSpace_setValueCallbacks(&as, &id, &readOnly), UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_AddressSpace_writeValue(&as, &id, &value), UA_STATUSCODE_BADNOTWRITABLE);
    // One write succeeded and one failed inside the callback, which makes two. The write refused
    // as not writable never reached source_write.
    EXPECT_EQ(source.writes, 2);
    UA_Variant_deleteMembers(&value);
}

// Namespace zero's values come from the tables; callbacks put on one of its
// variables take over until they are taken away.
TEST_F(AddressSpace, NamespaceZeroValuesAndCallbacks) {
    UA_NodeId enumStrings = num(0, 7612);  // ServerState's EnumStrings
    UA_DataValue dv;
    UA_DataValue_init(&dv);
    ASSERT_EQ(UA_AddressSpace_readValue(&as, &enumStrings, &dv), UA_STATUSCODE_GOOD);
    // The low bits of the mask hold the built-in type's number, which is one more than its index
    // constant, hence the + 1; the array bit is added on top.
    ASSERT_EQ(dv.value.encodingMask, (UA_LOCALIZEDTEXT + 1) | UA_VARIANT_ENCODINGMASKTYPE_ARRAY);
    ASSERT_EQ(dv.value.arrayLength, 8);
    EXPECT_EQ(text(static_cast<UA_LocalizedText*>(dv.value.data[0])->text), "Running");
    UA_DataValue_deleteMembers(&dv);
    UA_Variant none;
    UA_Variant_init(&none);
    EXPECT_EQ(UA_AddressSpace_writeValue(&as, &enumStrings, &none), UA_STATUSCODE_BADTYPEMISMATCH);
    UA_NodeId objects = num(0, 85), unknown = num(0, 99999);
    EXPECT_EQ(UA_AddressSpace_readValue(&as, &objects, &dv), UA_STATUSCODE_BADNODECLASSINVALID);
    EXPECT_EQ(UA_AddressSpace_readValue(&as, &unknown, &dv), UA_STATUSCODE_BADNODEIDUNKNOWN);

    Source source;
    UA_ValueCallbacks cb{source_read, nullptr, &source};
    UA_NodeId state = num(0, 2259);  // Server.ServerStatus.State
    ASSERT_EQ(UA_AddressSpace_setValueCallbacks(&as, &state, &cb), UA_STATUSCODE_GOOD);
    // Nothing else has been added in this test, so the one node is the store entry made to carry
    // the callbacks of a namespace-zero variable.
    EXPECT_EQ(as.nodeCount, 1u);
    ASSERT_EQ(UA_AddressSpace_readValue(&as, &state, &dv), UA_STATUSCODE_GOOD);
    EXPECT_EQ(*static_cast<UA_Int32*>(dv.value.data[0]), 41);
    UA_DataValue_deleteMembers(&dv);
    ASSERT_EQ(UA_AddressSpace_setValueCallbacks(&as, &state, nullptr), UA_STATUSCODE_GOOD);
    // Passing null takes the callbacks away, and the entry goes with them since it holds nothing
    // else.
    EXPECT_EQ(as.nodeCount, 0u);
    UA_DataValue_init(&dv);
    ASSERT_EQ(UA_AddressSpace_readValue(&as, &state, &dv), UA_STATUSCODE_GOOD);
    EXPECT_EQ(dv.encodingMask, 0);  // the file gives the state no value
}

// Deleting a node takes what it aggregates and every reference to it, and
// what was added to namespace zero's nodes goes with the last reference.
TEST_F(AddressSpace, DeleteTakesComponentsAndReferences) {
    // Builds the chain Pump, Motor, Bearing through HasComponent, with Shared beside Pump under
    // Objects. Deleting Pump must follow the chain down two levels.
    ASSERT_EQ(add_object(num(ns, 1), num(0, 85), "Pump"), UA_STATUSCODE_GOOD);
    ASSERT_EQ(add_object(num(ns, 2), num(ns, 1), "Motor", 47), UA_STATUSCODE_GOOD);
    ASSERT_EQ(add_object(num(ns, 3), num(ns, 2), "Bearing", 47), UA_STATUSCODE_GOOD);
    ASSERT_EQ(add_object(num(ns, 4), num(0, 85), "Shared"), UA_STATUSCODE_GOOD);
    UA_NodeId pump = num(ns, 1), shared = num(ns, 4), hasComponent = num(0, 47);
    // Shared is a component of Pump but also held by Objects: it stays.
    ASSERT_EQ(UA_AddressSpace_addReference(&as, &pump, &hasComponent, &shared, UA_TRUE), UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_AddressSpace_addReference(&as, &pump, &hasComponent, &shared, UA_TRUE),
              UA_STATUSCODE_BADDUPLICATEREFERENCENOTALLOWED);
    EXPECT_EQ(as.nodeCount, 5u);  // four and what Objects holds
    UA_NodeId objects = num(0, 85);
    // Namespace-zero nodes cannot be deleted, even one like Objects for which the store holds an
    // entry.
    EXPECT_EQ(UA_AddressSpace_deleteNode(&as, &objects), UA_STATUSCODE_BADNODEIDINVALID);
    ASSERT_EQ(UA_AddressSpace_deleteNode(&as, &pump), UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_AddressSpace_deleteNode(&as, &pump), UA_STATUSCODE_BADNODEIDUNKNOWN);
    EXPECT_EQ(ua::find_stored(&as, num(ns, 2)), nullptr);
    EXPECT_EQ(ua::find_stored(&as, num(ns, 3)), nullptr);
    ASSERT_NE(ua::find_stored(&as, shared), nullptr);
    // Shared had three references before: the inverse ones to Objects and to Pump, and the one to
    // its type. Only Pump's may go.
    EXPECT_EQ(ua::find_stored(&as, shared)->referenceCount, 2u);  // Objects and its type
    // Checked here as well as in TearDown, because by then the store is empty and a stale
    // reference to Pump could no longer be seen.
    expect_consistent(as);
    ASSERT_EQ(UA_AddressSpace_deleteNode(&as, &shared), UA_STATUSCODE_GOOD);
    // Shared was the last thing Objects held, so the entry for Objects disappears along with it.
    EXPECT_EQ(as.nodeCount, 0u);
}

TEST_F(AddressSpace, TheStoreIsBounded) {
    // A takes two places, its own and the entry for Objects, and B takes the third, so C would be
    // a fourth node.
    as.config.maxNodes = 3;  // Objects' additions count as one
    ASSERT_EQ(add_object(num(ns, 1), num(0, 85), "A"), UA_STATUSCODE_GOOD);
    ASSERT_EQ(add_object(num(ns, 2), num(0, 85), "B"), UA_STATUSCODE_GOOD);
    EXPECT_EQ(add_object(num(ns, 3), num(0, 85), "C"), UA_STATUSCODE_BADRESOURCEUNAVAILABLE);
    // The node limit is lifted out of the way so that the next refusal can come only from the
    // limit on references.
    as.config.maxNodes = 100;
    as.config.maxReferencesPerNode = 3;  // A: Objects, its type, one more
    EXPECT_EQ(add_object(num(ns, 3), num(ns, 1), "C", 47), UA_STATUSCODE_GOOD);
    // A already has its three references: Objects, its type and C. The refusal comes from the
    // parent's side, and the check below makes sure that D itself is not left in the table.
    EXPECT_EQ(add_object(num(ns, 4), num(ns, 1), "D", 47), UA_STATUSCODE_BADRESOURCEUNAVAILABLE);
    EXPECT_EQ(ua::find_stored(&as, num(ns, 4)), nullptr);
}

// Many nodes in and out again: the table grows and deletion leaves every
// other node findable.
TEST_F(AddressSpace, ManyNodesInAndOut) {
    constexpr UA_UInt32 kCount = 1500;
    for (UA_UInt32 i = 1; i <= kCount; ++i) {
        std::string name = "n";  // appended: g++ 12 at -O2 warns falsely (-Wrestrict) on "n" + ...
        name += std::to_string(i);
        ASSERT_EQ(add_object(num(ns, i), num(0, 85), name.c_str()), UA_STATUSCODE_GOOD);
    }
    // Removes the odd ids, so that gaps are spread all over the table and the lookups after it
    // have to get past them.
    for (UA_UInt32 i = 1; i <= kCount; i += 2) {
        UA_NodeId id = num(ns, i);
        ASSERT_EQ(UA_AddressSpace_deleteNode(&as, &id), UA_STATUSCODE_GOOD);
    }
    for (UA_UInt32 i = 1; i <= kCount; ++i) EXPECT_EQ(ua::find_stored(&as, num(ns, i)) != nullptr, i % 2 == 0) << i;
    // 750 of the 1500 nodes remain. The stored entry counts only what was added to Objects, not
    // the references it has from the namespace-zero tables.
    EXPECT_EQ(ua::find_stored(&as, num(0, 85))->referenceCount, kCount / 2);
}

// ---- Allocation failures --------------------------------------------------

// Runs `op` on a fresh address space with every allocation refused in turn:
// each refusal fails the operation with a bad code and leaves the address
// space consistent and, once released, nothing allocated.
template <typename Setup, typename Op>
long sweep(const char* what, Setup setup, Op op) {
    // Each run builds its own address space inside the watched part, so the allocations of init
    // and setup are refused in turn as well, not only those of op. The return value is the number
    // of failure points.
    return fail_each_allocation(
        [&] {
            UA_AddressSpace as;
            UA_StatusCode status = UA_AddressSpace_init(&as, nullptr);
            if (status == UA_STATUSCODE_GOOD) status = setup(as);
            if (status == UA_STATUSCODE_GOOD) {
                status = op(as);
                // Checked whatever op returned, since a refused operation has to leave the store
                // as sound as a successful one.
                expect_consistent(as);
            }
            // Runs even when init itself failed, so init must leave something that can be released
            // on every path.
            UA_AddressSpace_deleteMembers(&as);
            return static_cast<UA_Int32>(status);
        },
        [&](const AllocationRun& run) {
            // Holds for the completed run too: after the release nothing may be left on the heap,
            // refused or not.
            EXPECT_EQ(run.heap.live(), 0) << what << ", allocation " << run.refused << " refused";
            if (run.completed()) {
                EXPECT_EQ(run.code, static_cast<UA_Int32>(UA_STATUSCODE_GOOD)) << what;
            } else {
                EXPECT_NE(run.code, static_cast<UA_Int32>(UA_STATUSCODE_GOOD)) << what << ", " << run.refused;
            }
        });
}

// Ids use namespace 2 outright, as a fresh address space has 0 and 1 taken. If adding the
// namespace fails, the object is not tried and that failure is returned.
UA_StatusCode plant(UA_AddressSpace& as) {
    UA_UInt16 ns = 0;
    UA_String uri = str("urn:test:plant");
    UA_StatusCode status = UA_AddressSpace_addNamespace(&as, &uri, &ns);
    UA_ObjectAttributes a;
    UA_ObjectAttributes_init(&a);
    UA_NodeToAdd in = place(text_id(2, "pump"), num(0, 85), 35, "Pump");
    if (status == UA_STATUSCODE_GOOD) status = UA_AddressSpace_addObject(&as, &in, &a, nullptr);
    return status;
}

// Needs the pump that plant adds, as its parent. Both arguments are equal, and the single output
// argument reuses the first pointer of the same block.
UA_StatusCode add_method(UA_AddressSpace& as) {
    UA_Argument args[2];
    UA_Argument* block[2] = {&args[0], &args[1]};
    for (UA_Argument& arg : args) {
        UA_Argument_init(&arg);
        arg.name = str("x");
        arg.dataType = num(0, 11);
        arg.valueRank = UA_VALUERANK_SCALAR;
    }
    UA_MethodAttributes a;
    UA_MethodAttributes_init(&a);
    a.specifiedAttributes = UA_NODEATTRIBUTESMASK_DISPLAYNAME;
    a.displayName = UA_LocalizedText{UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT, str(""), str("Add two numbers")};
    UA_NodeToAdd in = place(text_id(2, "pump.add"), text_id(2, "pump"), 47, "Add");
    UA_NodeId made;
    // Initialised before the call so that the release below is valid on the failing path too; on
    // success made owns a copy of the string id.
    UA_NodeId_init(&made);
    UA_StatusCode status = UA_AddressSpace_addMethod(&as, &in, &a, 2, block, 1, block, nullptr, nullptr, &made);
    UA_NodeId_deleteMembers(&made);
    return status;
}

TEST(AddressSpaceAllocation, EveryFailureOfTheApplicationsCallsIsSurvived) {
    const auto nothing = [](UA_AddressSpace&) { return UA_STATUSCODE_GOOD; };
    long points = 0;
    points += sweep("init", nothing, nothing);
    points += sweep("namespace and object", nothing, plant);
    points += sweep("method with arguments", plant, add_method);
    // Adds, overwrites and reads back one variable. The data type and value rank are not
    // specified, so the defaults have to admit an array of strings, first of two elements and then
    // of one.
    points += sweep("variable with a value", plant, [](UA_AddressSpace& as) {
        UA_String words[2] = {str("a"), str("b")};
        UA_String* block[2] = {&words[0], &words[1]};
        UA_VariableAttributes a;
        UA_VariableAttributes_init(&a);
        a.specifiedAttributes = UA_NODEATTRIBUTESMASK_VALUE | UA_NODEATTRIBUTESMASK_DESCRIPTION;
        a.description = UA_LocalizedText{UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT, str(""), str("words")};
        UA_Variant_borrowSetArray(&a.value, UA_STRING, 2, block);
        UA_NodeToAdd in = place(text_id(2, "pump.words"), text_id(2, "pump"), 47, "Words");
        UA_NodeId made;
        UA_NodeId_init(&made);
        UA_StatusCode status = UA_AddressSpace_addVariable(&as, &in, &a, nullptr, &made);
        UA_Variant v;
        UA_Variant_init(&v);
        UA_Variant_borrowSetArray(&v, UA_STRING, 1, block);
        // Each step runs only if the one before succeeded, so the first failure is the one
        // reported. The releases at the end run regardless, which works because dv and made were
        // initialised first.
        if (status == UA_STATUSCODE_GOOD) status = UA_AddressSpace_writeValue(&as, &made, &v);
        UA_DataValue dv;
        UA_DataValue_init(&dv);
        if (status == UA_STATUSCODE_GOOD) status = UA_AddressSpace_readValue(&as, &made, &dv);
        UA_DataValue_deleteMembers(&dv);
        UA_NodeId_deleteMembers(&made);
        return status;
    });
    points += sweep("references", plant, [](UA_AddressSpace& as) {
        // The source is a namespace-zero node, so adding the reference also makes a store entry
        // for it, and taking the reference away must remove that entry again.
        UA_NodeId pump = text_id(2, "pump"), server = num(0, 2253), organizes = num(0, 35);
        UA_StatusCode status = UA_AddressSpace_addReference(&as, &server, &organizes, &pump, UA_TRUE);
        if (status == UA_STATUSCODE_GOOD)
            status = UA_AddressSpace_deleteReference(&as, &server, &organizes, &pump, UA_TRUE);
        return status;
    });
    points += sweep(
        "delete",
        [](UA_AddressSpace& as) {
            // Combines both builders, so the deletion also has to take a method with its arguments
            // and not just a single object.
            UA_StatusCode status = plant(as);
            return status == UA_STATUSCODE_GOOD ? add_method(as) : status;
        },
        [](UA_AddressSpace& as) {
            UA_NodeId pump = text_id(2, "pump");
            const UA_StatusCode status = UA_AddressSpace_deleteNode(&as, &pump);
            // Looked at whatever the status is: in each run that gets past the setup, the pump,
            // its method and the entry for Objects must all be gone.
            EXPECT_EQ(as.nodeCount, 0u);
            return status;
        });
    std::printf("address space calls: %ld failure points\n", points);
}

}  // namespace
