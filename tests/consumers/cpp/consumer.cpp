// A C++ program that uses the installed library: it builds a
// TranslateBrowsePathsToNodeIdsRequest for the path Objects/Server, encodes
// it, decodes the bytes into a fresh record and checks that the target name
// and the request handle came back; it also uses UA_NULL as C++ code does.
// Exit status 0 on success.
#include <cstdio>
#include <string_view>
#include <vector>

#include "ua_namespace_0.h"

namespace {

std::string_view text(const UA_String& s) {
    return s.length > 0 ? std::string_view(reinterpret_cast<const char*>(s.data), static_cast<std::size_t>(s.length))
                        : std::string_view();
}

UA_Int32 build_request(UA_TranslateBrowsePathsToNodeIdsRequest* request) {
    UA_Int32 rc = UA_TranslateBrowsePathsToNodeIdsRequest_init(request);
    request->requestHeader.requestHandle = 42;
    rc |= UA_Array_new(reinterpret_cast<void***>(&request->browsePaths), 1, UA_BROWSEPATH);
    if (rc != UA_RETVAL_OK) return rc;
    request->browsePathsSize = 1;

    UA_BrowsePath* path = request->browsePaths[0];
    path->startingNode.encodingByte = UA_NODEIDTYPE_TWOBYTE;
    path->startingNode.identifier.numeric = 85;  // the Objects folder
    rc = UA_Array_new(reinterpret_cast<void***>(&path->relativePath.elements), 1, UA_RELATIVEPATHELEMENT);
    if (rc != UA_RETVAL_OK) return rc;
    path->relativePath.elementsSize = 1;

    UA_RelativePathElement* element = path->relativePath.elements[0];
    element->referenceTypeId.encodingByte = UA_NODEIDTYPE_TWOBYTE;
    element->referenceTypeId.identifier.numeric = 35;  // Organizes
    element->includeSubtypes = UA_TRUE;
    return UA_String_copycstring("Server", &element->targetName.name);
}

}  // namespace

int main() {
    // UA_NULL is nullptr in C++, so it converts to every pointer type.
    UA_String empty = {0, UA_NULL};
    if (UA_BrowsePath_calcSize(UA_NULL) != static_cast<UA_Int32>(sizeof(UA_BrowsePath)) ||
        UA_String_calcSize(&empty) != 4) {
        std::fprintf(stderr, "consumer_cpp: calcSize of UA_NULL or of an empty string is wrong\n");
        return 1;
    }
    UA_TranslateBrowsePathsToNodeIdsRequest request;
    if (build_request(&request) != UA_RETVAL_OK) {
        std::fprintf(stderr, "consumer_cpp: building the request failed\n");
        return 1;
    }
    std::vector<UA_Byte> bytes(static_cast<std::size_t>(UA_TranslateBrowsePathsToNodeIdsRequest_calcSize(&request)));
    UA_ByteString buffer{static_cast<UA_Int32>(bytes.size()), bytes.data()};
    UA_Int32 pos = 0;
    const UA_Int32 encoded = UA_TranslateBrowsePathsToNodeIdsRequest_encodeBinary(&request, &pos, &buffer);
    UA_TranslateBrowsePathsToNodeIdsRequest_deleteMembers(&request);
    if (encoded != UA_RETVAL_OK || pos != buffer.length) {
        std::fprintf(stderr, "consumer_cpp: encoding failed\n");
        return 1;
    }

    UA_TranslateBrowsePathsToNodeIdsRequest decoded;
    pos = 0;
    if (UA_decodeBinary(&buffer, &pos, UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST, &decoded) != UA_RETVAL_OK) {
        std::fprintf(stderr, "consumer_cpp: decoding failed\n");
        return 1;
    }
    const bool same = decoded.browsePathsSize == 1 &&
                      text(decoded.browsePaths[0]->relativePath.elements[0]->targetName.name) == "Server" &&
                      decoded.requestHeader.requestHandle == 42;
    UA_TranslateBrowsePathsToNodeIdsRequest_deleteMembers(&decoded);
    if (!same) {
        std::fprintf(stderr, "consumer_cpp: the decoded request differs from the one sent\n");
        return 1;
    }
    std::printf("consumer_cpp: %d bytes decoded back, target \"Server\", request handle 42\n",
                static_cast<int>(buffer.length));
    return 0;
}
