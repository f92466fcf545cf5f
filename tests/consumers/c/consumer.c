/* A C11 program that uses the installed library: it builds a
 * TranslateBrowsePathsToNodeIdsRequest for the path Objects/Server,
 * encodes it, decodes the bytes into a fresh record and checks that the
 * target name and the request handle came back. Exit status 0 on success.
 * Built through pkg-config and through a C-only CMake project, against the
 * shared and the static library. */
#include <stdio.h>
#include <string.h>

#include <ua_namespace_0.h>
#include <ua_statuscodes.h>

static int fail(const char* what) {
    fprintf(stderr, "consumer_c: %s\n", what);
    return 1;
}

static UA_Int32 build_request(UA_TranslateBrowsePathsToNodeIdsRequest* request) {
    UA_Int32 rc = UA_TranslateBrowsePathsToNodeIdsRequest_init(request);
    request->requestHeader.requestHandle = 42;
    rc |= UA_Array_new((void***)&request->browsePaths, 1, UA_BROWSEPATH);
    if (rc != UA_RETVAL_OK) return rc;
    request->browsePathsSize = 1;

    UA_BrowsePath* path = request->browsePaths[0];
    path->startingNode.encodingByte = UA_NODEIDTYPE_TWOBYTE;
    path->startingNode.identifier.numeric = 85; /* the Objects folder */
    rc = UA_Array_new((void***)&path->relativePath.elements, 1, UA_RELATIVEPATHELEMENT);
    if (rc != UA_RETVAL_OK) return rc;
    path->relativePath.elementsSize = 1;

    UA_RelativePathElement* element = path->relativePath.elements[0];
    element->referenceTypeId.encodingByte = UA_NODEIDTYPE_TWOBYTE;
    element->referenceTypeId.identifier.numeric = 35; /* Organizes */
    element->includeSubtypes = UA_TRUE;
    return UA_String_copycstring("Server", &element->targetName.name);
}

int main(void) {
    UA_TranslateBrowsePathsToNodeIdsRequest request;
    UA_TranslateBrowsePathsToNodeIdsRequest decoded;
    UA_ByteString buffer = {0, UA_NULL};
    UA_Int32 pos = 0;
    int status = 0;

    if (build_request(&request) != UA_RETVAL_OK) return fail("building the request failed");
    buffer.length = UA_TranslateBrowsePathsToNodeIdsRequest_calcSize(&request);
    if (UA_alloc(&buffer.data, buffer.length) != UA_RETVAL_OK) return fail("no memory");
    /* The library's per-thread variable, read from C across the library boundary. */
    if (UA_alloc_lastptr != (const void*)buffer.data) status = fail("UA_alloc_lastptr is not the block just allocated");
    if (UA_encodeBinary(&request, &pos, UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST, &buffer) != UA_RETVAL_OK ||
        pos != buffer.length) {
        status = fail("encoding failed");
    }

    pos = 0;
    if (status == 0 && UA_TranslateBrowsePathsToNodeIdsRequest_decodeBinary(&buffer, &pos, &decoded) != UA_RETVAL_OK)
        status = fail("decoding failed");
    if (status == 0) {
        const UA_String* name = &decoded.browsePaths[0]->relativePath.elements[0]->targetName.name;
        if (decoded.browsePathsSize != 1 || name->length != 6 || memcmp(name->data, "Server", 6) != 0 ||
            decoded.requestHeader.requestHandle != 42)
            status = fail("the decoded request differs from the one sent");
        else
            printf("consumer_c: %d bytes, target \"%.*s\", request handle %u\n", (int)buffer.length, (int)name->length,
                   (const char*)name->data, (unsigned)decoded.requestHeader.requestHandle);
        UA_TranslateBrowsePathsToNodeIdsRequest_deleteMembers(&decoded);
    }
    UA_TranslateBrowsePathsToNodeIdsRequest_deleteMembers(&request);
    UA_free(buffer.data);
    return status;
}
