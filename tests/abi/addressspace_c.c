/* The address space from C: a namespace of the program's own, a variable
 * whose value a C callback gives, read back through the Read service, and
 * found again by Browse under the Objects folder. Exit status 0 when
 * everything holds. */
#include <stdio.h>
#include <string.h>

#include <ua_services_addressspace.h>

/* Counts the expectations that failed. expect reports and goes on, so later steps run after a
   failure as well and must guard what they read. */
static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "addressspace_c: %s\n", what);
        ++failures;
    }
}

/* Borrows the C string without copying it, so the result must not be released and lives no longer
   than the string. */
static UA_String text(const char* s) {
    UA_String out;
    out.length = (UA_Int32)strlen(s);
    out.data = (UA_Byte*)s;
    return out;
}

/* Called for the variable's value with the context registered beside it, here the address of
   `answer`. The mask says that the DataValue carries a value and nothing else, and the value is a
   copy, so the response can release it without touching `answer`. */
static UA_StatusCode give_answer(void* context, const UA_NodeId* nodeId, UA_DataValue* value) {
    (void)nodeId;
    value->encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT;
    return UA_Variant_copySetValue(&value->value, UA_INT32, context) == UA_RETVAL_OK ? UA_STATUSCODE_GOOD
                                                                                      : UA_STATUSCODE_BADOUTOFMEMORY;
}

int main(void) {
    UA_AddressSpace as;
    UA_UInt16 ns = 0;
    UA_String uri = text("urn:example:c");
    UA_Int32 answer = 42;
    UA_ValueCallbacks callbacks;
    UA_NodeToAdd in;
    UA_VariableAttributes attributes;
    UA_NodeId id;
    UA_ReadRequest read;
    UA_ReadResponse readResponse;
    UA_BrowseRequest browse;
    UA_BrowseResponse browseResponse;
    UA_Int32 k, found = 0;

    expect(UA_AddressSpace_init(&as, UA_NULL) == UA_STATUSCODE_GOOD, "init failed");
    /* The first namespace a program adds gets index 2, as OPC UA reserves 0 for its own and 1 for
       the local server. */
    expect(UA_AddressSpace_addNamespace(&as, &uri, &ns) == UA_STATUSCODE_GOOD && ns == 2, "no namespace 2");

    callbacks.read = give_answer;
    callbacks.write = UA_NULL;
    /* The pointer is kept for later reads, so `answer` has to outlive the use of the address
       space; both are locals of main. */
    callbacks.context = &answer;
    UA_NodeId_init(&in.requestedNewNodeId);
    in.requestedNewNodeId.encodingByte = UA_NODEIDTYPE_NUMERIC;
    in.requestedNewNodeId.namespace_ = ns;
    in.requestedNewNodeId.identifier.numeric = 1000;
    UA_NodeId_init(&in.parentNodeId);
    /* Only the number is set; the numeric form and namespace 0 are what UA_NodeId_init is relied
       on to leave. */
    in.parentNodeId.identifier.numeric = 85; /* Objects */
    UA_NodeId_init(&in.referenceTypeId);
    in.referenceTypeId.identifier.numeric = 35; /* Organizes */
    in.browseName.namespaceIndex = ns;
    in.browseName.name = text("Answer");
    UA_NodeId_init(&in.typeDefinition);
    UA_VariableAttributes_init(&attributes);
    expect(UA_AddressSpace_addVariable(&as, &in, &attributes, &callbacks, &id) == UA_STATUSCODE_GOOD,
           "the variable was not added");

    UA_ReadRequest_init(&read);
    UA_ReadResponse_init(&readResponse);
    read.timestampsToReturn = 3; /* Neither */
    read.nodesToReadSize = 1;
    UA_Array_new((void***)&read.nodesToRead, 1, UA_READVALUEID);
    /* The request gets its own copy of the id, because the request and `id` are each released at
       the end. */
    UA_NodeId_copy(&id, &read.nodesToRead[0]->nodeId);
    read.nodesToRead[0]->attributeId = UA_ATTRIBUTEID_VALUE;
    /* The order of the tests matters: the first result is looked at only once the service has
       succeeded and returned exactly one. */
    expect(UA_Services_read(&as, &read, &readResponse) == UA_STATUSCODE_GOOD && readResponse.resultsSize == 1 &&
               *(UA_Int32*)readResponse.results[0]->value.data[0] == 42,
           "the callback's value was not read");

    UA_BrowseRequest_init(&browse);
    UA_BrowseResponse_init(&browseResponse);
    browse.nodesToBrowseSize = 1;
    UA_Array_new((void***)&browse.nodesToBrowse, 1, UA_BROWSEDESCRIPTION);
    browse.nodesToBrowse[0]->nodeId.identifier.numeric = 85;
    browse.nodesToBrowse[0]->resultMask = 0x3F;
    expect(UA_Services_browse(&as, UA_NULL, &browse, &browseResponse) == UA_STATUSCODE_GOOD &&
               browseResponse.resultsSize == 1,
           "Objects was not browsed");
    /* The size is tested again because a failed expect does not stop the program, and results[0]
       would then not exist. Each comparison adds 0 or 1, and as the new namespace holds a single
       node, the sum must be 1. */
    for (k = 0; browseResponse.resultsSize == 1 && k < browseResponse.results[0]->referencesSize; ++k)
        found += browseResponse.results[0]->references[k]->nodeId.nodeId.namespace_ == ns;
    expect(found == 1, "the variable is not below Objects");

    /* Releases what the services and copies allocated, the address space last. The URI, the browse
       name and `answer` are not released, being borrowed literals and a local. */
    UA_BrowseResponse_deleteMembers(&browseResponse);
    UA_BrowseRequest_deleteMembers(&browse);
    UA_ReadResponse_deleteMembers(&readResponse);
    UA_ReadRequest_deleteMembers(&read);
    UA_NodeId_deleteMembers(&id);
    UA_AddressSpace_deleteMembers(&as);
    if (failures == 0) printf("addressspace_c: namespace zero and a C callback served\n");
    return failures == 0 ? 0 : 1;
}
