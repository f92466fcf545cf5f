// Speed of the type layer on real service messages, side by side with
// protobuf on a mirror of the same messages (ua_mirror.proto) in one run.
// For each message: the size query, the encoding into a buffer sized
// beforehand, the decoding into a fresh record and its release, the copy and
// its release, and the release of a whole message; the library with malloc,
// with mimalloc through UA_setAllocator and with the example arena, protobuf
// without and with an arena. Every time is set against a memcpy of the
// message's OPC UA bytes between two hot buffers, timed by the same loop.
// Tables of medians in ns per message and as multiples of that memcpy are
// printed at the end, as Markdown.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

#include "opcua.h"
#include "ua_namespace_0.h"

// The allocator interface and the example arena, when the library has them.
#if __has_include("ua_allocator.h") && __has_include("ua_arena.h")
#define UA_BENCH_ALLOCATORS 1
#include "ua_allocator.h"
#include "ua_arena.h"
#endif

#ifdef UA_BENCH_MIMALLOC
#include <dlfcn.h>
#endif

#ifdef UA_BENCH_PROTOBUF
#include <google/protobuf/arena.h>

#include "ua_mirror.pb.h"
#endif

namespace {

// Prints to standard error and ends the whole process with exit code 1, so a benchmark run never
// goes on with a wrong result. The noreturn attribute also lets a switch default end in this call
// without a value or a break after it.
[[noreturn]] void fail(const char* what, long value = 0) {
    std::fprintf(stderr, "bench: %s (0x%08lX)\n", what, static_cast<unsigned long>(value));
    std::exit(1);
}

// Turns a library status into a fatal error. Everything other than UA_RETVAL_OK ends the run, and
// `what` is the only hint to the place, so each call site passes its own text.
void check(UA_Int32 rc, const char* what) {
    if (rc != UA_RETVAL_OK) fail(what, rc);
}

// ---- The operations of one message type, reached without its name --------

struct Ops {
    // The records are passed as void pointers so that messages of different types fit one Message
    // struct and one set of benchmark functions. Nothing checks the type at run time: a table may
    // only be used with records of the type it was made for.
    UA_Int32 (*calcSize)(const void* p);
    // `pos` is both input and output: callers set it to 0 as the start offset, and add_message
    // compares it with the computed size afterwards.
    UA_Int32 (*encode)(const void* src, UA_Int32* pos, UA_ByteString* dst);
    UA_Int32 (*decode)(const UA_ByteString* src, UA_Int32* pos, void* dst);
    UA_Int32 (*copy)(const void* src, void* dst);
    UA_Int32 (*new_)(void** p);
    UA_Int32 (*deleteMembers)(void* p);
    UA_Int32 (*delete_)(void* p);
    // Size of the record itself, needed because RecordStorage has to provide memory for a type it
    // cannot name.
    std::size_t memSize;
};

// Pastes the type name in front of each operation's suffix and wraps the call in a lambda without
// captures, which converts to a plain function pointer. The initialisation is positional, so the
// entries must stay in the order of the members of Ops.
#define MESSAGE_OPS(T)                                                                                             \
    Ops {                                                                                                          \
        [](const void* p) { return T##_calcSize(static_cast<const T*>(p)); },                                      \
            [](const void* src, UA_Int32* pos, UA_ByteString* dst) {                                               \
                return T##_encodeBinary(static_cast<const T*>(src), pos, dst);                                     \
            },                                                                                                     \
            [](const UA_ByteString* src, UA_Int32* pos, void* dst) {                                               \
                return T##_decodeBinary(src, pos, static_cast<T*>(dst));                                           \
            },                                                                                                     \
            [](const void* src, void* dst) { return T##_copy(static_cast<const T*>(src), static_cast<T*>(dst)); }, \
            [](void** p) { return T##_new(reinterpret_cast<T**>(p)); },                                            \
            [](void* p) { return T##_deleteMembers(static_cast<T*>(p)); },                                         \
            [](void* p) { return T##_delete(static_cast<T*>(p)); }, sizeof(T)                                      \
    }

// ---- Building the messages with the library's own operations --------------

constexpr UA_DateTime kSomeTime = 133000000000000000;  // a fixed time in 2022

// Sets the encoding byte together with the number, since that byte tells a reader which member of
// `identifier` holds the value. Whatever the node held before is overwritten without being
// released, so this is meant for freshly made nodes.
void numeric_node(UA_NodeId* id, UA_UInt16 ns, UA_UInt32 value) {
    id->encodingByte = UA_NODEIDTYPE_NUMERIC;
    id->namespace_ = ns;
    id->identifier.numeric = value;
}

// Gives an array of pointers to elements, which callers index and fill in directly. The type index
// and the template argument are not checked against each other: a mismatch would make callers
// write through pointers of the wrong type.
template <typename T>
T** new_array(UA_Int32 count, UA_Int32 type) {
    void** block = nullptr;
    check(UA_Array_new(&block, count, type), "UA_Array_new");
    return reinterpret_cast<T**>(block);
}

// ReadResponse with a default header and `values` data values, each a scalar
// Double with a bad status and a source time stamp.
UA_ReadResponse* read_response(UA_Int32 values) {
    // The returned record belongs to the caller. It ends up in a Message, and main deletes it
    // after the benchmarks.
    UA_ReadResponse* r = nullptr;
    check(UA_ReadResponse_new(&r), "UA_ReadResponse_new");
    r->results = new_array<UA_DataValue>(values, UA_DATAVALUE);
    // The array carries no length of its own, so the count beside it has to be set to the same
    // number that was allocated.
    r->resultsSize = values;
    for (UA_Int32 i = 0; i < values; ++i) {
        UA_DataValue* dv = r->results[i];
        // The mask decides which members count as present: the mirror, for one, copies a member
        // just when its bit is set. The three bits match the three members filled in below.
        dv->encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT | UA_DATAVALUE_ENCODINGMASK_STATUSCODE |
                           UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP;
        // Gives each element its own value: 20.0 for i = 0, 20.25 for i = 1, 20.75 for i = 3.
        // Steps of a quarter are exact in binary floating point.
        const UA_Double value = 20.0 + 0.25 * i;
        // `value` is gone at the end of each pass, so the variant needs a copy of it and not its
        // address.
        check(UA_Variant_copySetValue(&dv->value, UA_DOUBLE, &value), "UA_Variant_copySetValue");
        dv->status = 0x80000000u;
        dv->sourceTimestamp = kSomeTime + i;
    }
    return r;
}

// BrowseResponse with `results` BrowseResults of `references` references.
UA_BrowseResponse* browse_response(UA_Int32 results, UA_Int32 references) {
    UA_BrowseResponse* r = nullptr;
    check(UA_BrowseResponse_new(&r), "UA_BrowseResponse_new");
    r->results = new_array<UA_BrowseResult>(results, UA_BROWSERESULT);
    r->resultsSize = results;
    // Runs on across all results instead of starting again for each one, which keeps the names
    // distinct. With 100 references per result, reference 7 of result 3 gets k = 307 and the
    // identifier "Device1.Tag307".
    int k = 0;
    for (UA_Int32 i = 0; i < results; ++i) {
        UA_BrowseResult* result = r->results[i];
        result->references = new_array<UA_ReferenceDescription>(references, UA_REFERENCEDESCRIPTION);
        result->referencesSize = references;
        for (UA_Int32 j = 0; j < references; ++j, ++k) {
            UA_ReferenceDescription* ref = result->references[j];
            numeric_node(&ref->referenceTypeId, 0, 47);
            ref->isForward = UA_TRUE;
            // The string form is set by hand, as numeric_node covers the numeric form only. The
            // encoding byte has to agree with the identifier member written two lines below.
            ref->nodeId.nodeId.encodingByte = UA_NODEIDTYPE_STRING;
            ref->nodeId.nodeId.namespace_ = 2;
            check(UA_String_copyprintf("Device1.Tag%d", &ref->nodeId.nodeId.identifier.string, k), "copyprintf");
            ref->browseName.namespaceIndex = 2;
            check(UA_String_copyprintf("Tag%d", &ref->browseName.name, k), "copyprintf");
            // Both bits are needed because locale and text are both filled in; the mirror would
            // leave out a part whose bit is missing.
            ref->displayName.encodingMask =
                UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_LOCALE | UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT;
            check(UA_String_copycstring("en", &ref->displayName.locale), "copycstring");
            check(UA_String_copyprintf("Tag%d", &ref->displayName.text, k), "copyprintf");
            ref->nodeClass = 2;
            numeric_node(&ref->typeDefinition.nodeId, 0, 63);
        }
    }
    return r;
}

// TranslateBrowsePathsToNodeIdsRequest with `paths` paths from the Objects
// folder, each of `depth` hierarchical steps.
UA_TranslateBrowsePathsToNodeIdsRequest* translate_request(UA_Int32 paths, UA_Int32 depth) {
    UA_TranslateBrowsePathsToNodeIdsRequest* r = nullptr;
    check(UA_TranslateBrowsePathsToNodeIdsRequest_new(&r), "UA_TranslateBrowsePathsToNodeIdsRequest_new");
    r->browsePaths = new_array<UA_BrowsePath>(paths, UA_BROWSEPATH);
    r->browsePathsSize = paths;
    for (UA_Int32 i = 0; i < paths; ++i) {
        UA_BrowsePath* path = r->browsePaths[i];
        numeric_node(&path->startingNode, 0, 85);
        // Each path owns an element array of its own, although the contents are the same for all
        // paths. The names count from 1, so a depth of 3 gives Level1, Level2 and Level3.
        path->relativePath.elements = new_array<UA_RelativePathElement>(depth, UA_RELATIVEPATHELEMENT);
        path->relativePath.elementsSize = depth;
        for (UA_Int32 k = 0; k < depth; ++k) {
            UA_RelativePathElement* e = path->relativePath.elements[k];
            numeric_node(&e->referenceTypeId, 0, 35);
            e->isInverse = UA_FALSE;
            e->includeSubtypes = UA_TRUE;
            e->targetName.namespaceIndex = 1;
            check(UA_String_copyprintf("Level%d", &e->targetName.name, k + 1), "copyprintf");
        }
    }
    return r;
}

// The header a client puts in front of every request.
UA_RequestHeader* request_header() {
    // Members not assigned below keep what UA_RequestHeader_new put there. This is the smallest of
    // the messages, so its timing depends most on batching.
    UA_RequestHeader* h = nullptr;
    check(UA_RequestHeader_new(&h), "UA_RequestHeader_new");
    numeric_node(&h->authenticationToken, 1, 305419896);
    h->timestamp = kSomeTime;
    h->requestHandle = 42;
    h->timeoutHint = 10000;
    return h;
}

// ---- The same messages as protobuf messages ---------------------------------

#ifdef UA_BENCH_PROTOBUF
namespace pb = uabench;

// Takes strings and byte strings alike. A length of zero or below gives an empty string, which
// also keeps a negative length from becoming a huge size_t; the difference between a null and an
// empty string is therefore lost in the mirror.
std::string text(const UA_String& s) {
    return s.length > 0 ? std::string(reinterpret_cast<const char*>(s.data), static_cast<std::size_t>(s.length))
                        : std::string();
}

void mirror(const UA_NodeId& in, pb::NodeId* out) {
    out->set_namespace_index(in.namespace_);
    // The two upper bits are flags of the expanded form and say nothing about the identifier, so
    // they are masked off. A string identifier with a namespace URI has 0x83 here, and 0x83 & 0x3F
    // = 0x03 selects the string case.
    switch (in.encodingByte & 0x3F) {
        case UA_NODEIDTYPE_TWOBYTE:
        case UA_NODEIDTYPE_FOURBYTE:
        case UA_NODEIDTYPE_NUMERIC:
            // The three numeric forms differ in how compactly they are encoded, not in the member
            // that holds the number, so they share one field.
            out->set_numeric(in.identifier.numeric);
            break;
        case UA_NODEIDTYPE_STRING:
            out->set_text(text(in.identifier.string));
            break;
        case UA_NODEIDTYPE_BYTESTRING:
            out->set_opaque(text(in.identifier.byteString));
            break;
        case UA_NODEIDTYPE_GUID:
            // Copies the structure's bytes as they lie in memory. They serve as payload of the
            // right size and are not converted to a portable byte order.
            out->set_guid(std::string(reinterpret_cast<const char*>(&in.identifier.guid), sizeof(UA_Guid)));
            break;
        default:
            fail("no mirror for this node id form", in.encodingByte);
    }
}

void mirror(const UA_ExpandedNodeId& in, pb::ExpandedNodeId* out) {
    mirror(in.nodeId, out->mutable_node_id());
    // The flags sit in the encoding byte of the inner node id, whose own mirror ignores them. An
    // absent URI or server index is left unset instead of being written as an empty value.
    if (in.nodeId.encodingByte & UA_NODEIDTYPE_NAMESPACE_URI_FLAG) out->set_namespace_uri(text(in.namespaceUri));
    if (in.nodeId.encodingByte & UA_NODEIDTYPE_SERVERINDEX_FLAG) out->set_server_index(in.serverIndex);
}

void mirror(const UA_QualifiedName& in, pb::QualifiedName* out) {
    out->set_namespace_index(in.namespaceIndex);
    out->set_name(text(in.name));
}

void mirror(const UA_LocalizedText& in, pb::LocalizedText* out) {
    if (in.encodingMask & UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_LOCALE) out->set_locale(text(in.locale));
    if (in.encodingMask & UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT) out->set_text(text(in.text));
}

void mirror(const UA_ExtensionObject& in, pb::ExtensionObject* out) {
    mirror(in.typeId, out->mutable_type_id());
    // The body is taken as raw bytes whichever encoding it has; just the case without a body
    // leaves the field unset.
    if (in.encoding != UA_EXTENSIONOBJECT_ENCODINGMASK_NOBODYISENCODED) out->set_body(text(in.body));
}

void mirror(const UA_DiagnosticInfo& in, pb::DiagnosticInfo* out) {
    out->set_symbolic_id(in.symbolicId);
    out->set_namespace_uri(in.namespaceUri);
    out->set_localized_text(in.localizedText);
    out->set_locale(in.locale);
    out->set_additional_info(text(in.additionalInfo));
    out->set_inner_status_code(in.innerStatusCode);
    // Follows the chain of nested infos by recursion until a null pointer ends it. The test must
    // come before mutable_inner_diagnostic_info, because that call alone would already create a
    // nested message.
    if (in.innerDiagnosticInfo != nullptr) mirror(*in.innerDiagnosticInfo, out->mutable_inner_diagnostic_info());
}

void mirror(const UA_Variant& in, pb::Variant* out) {
    // Arrays stop the program instead of being cut down to their first element, which would make
    // the two libraries encode different contents.
    if (in.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY) fail("no mirror for variant arrays");
    // A variant without data leaves the protobuf variant with no value set.
    if (in.data == nullptr) return;
    // `data` is an array of pointers to values, and a scalar is its first entry.
    const void* v = in.data[0];
    // The type id in the encoding is one higher than the library's type index, hence the
    // subtraction. A Double has the id 11 in OPC UA, so it is compared as 10. A type without a
    // case ends the run, so a new message with other value types needs new cases here.
    switch ((in.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_TYPEID_MASK) - 1) {
        case UA_BOOLEAN:
            return out->set_boolean(*static_cast<const UA_Boolean*>(v));
        case UA_INT32:
            return out->set_int32(*static_cast<const UA_Int32*>(v));
        case UA_UINT32:
            return out->set_uint32(*static_cast<const UA_UInt32*>(v));
        case UA_INT64:
            return out->set_int64(*static_cast<const UA_Int64*>(v));
        case UA_DOUBLE:
            return out->set_double_(*static_cast<const UA_Double*>(v));
        case UA_STRING:
            return out->set_string(text(*static_cast<const UA_String*>(v)));
        default:
            fail("no mirror for this variant type", in.encodingMask);
    }
}

void mirror(const UA_DataValue& in, pb::DataValue* out) {
    // Each member is copied under its own mask bit, so the protobuf message carries the same set
    // of optional fields as the record. The values from read_response have three of the six bits
    // set.
    if (in.encodingMask & UA_DATAVALUE_ENCODINGMASK_VARIANT) mirror(in.value, out->mutable_value());
    if (in.encodingMask & UA_DATAVALUE_ENCODINGMASK_STATUSCODE) out->set_status(in.status);
    if (in.encodingMask & UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP) out->set_source_timestamp(in.sourceTimestamp);
    if (in.encodingMask & UA_DATAVALUE_ENCODINGMASK_SOURCEPICOSECONDS) {
        out->set_source_picoseconds(static_cast<UA_UInt32>(in.sourcePicoseconds));
    }
    if (in.encodingMask & UA_DATAVALUE_ENCODINGMASK_SERVERTIMESTAMP) out->set_server_timestamp(in.serverTimestamp);
    if (in.encodingMask & UA_DATAVALUE_ENCODINGMASK_SERVERPICOSECONDS) {
        out->set_server_picoseconds(static_cast<UA_UInt32>(in.serverPicoseconds));
    }
}

void mirror(const UA_RequestHeader& in, pb::RequestHeader* out) {
    mirror(in.authenticationToken, out->mutable_authentication_token());
    out->set_timestamp(in.timestamp);
    out->set_request_handle(in.requestHandle);
    out->set_return_diagnostics(in.returnDiagnostics);
    out->set_audit_entry_id(text(in.auditEntryId));
    out->set_timeout_hint(in.timeoutHint);
    mirror(in.additionalHeader, out->mutable_additional_header());
}

void mirror(const UA_ResponseHeader& in, pb::ResponseHeader* out) {
    out->set_timestamp(in.timestamp);
    out->set_request_handle(in.requestHandle);
    out->set_service_result(in.serviceResult);
    mirror(in.serviceDiagnostics, out->mutable_service_diagnostics());
    // The table is an array of pointers to strings. A size of zero or below adds nothing and never
    // touches the pointer.
    for (UA_Int32 i = 0; i < in.stringTableSize; ++i) out->add_string_table(text(*in.stringTable[i]));
    mirror(in.additionalHeader, out->mutable_additional_header());
}

// These declarations have to stand before mirror_all. Its call of mirror depends on template
// arguments, and argument-dependent lookup does not search this unnamed namespace for types from
// other namespaces, so overloads declared after the template would not be found.
void mirror(const UA_ReferenceDescription& in, pb::ReferenceDescription* out);
void mirror(const UA_BrowseResult& in, pb::BrowseResult* out);
void mirror(const UA_RelativePathElement& in, pb::RelativePathElement* out);
void mirror(const UA_BrowsePath& in, pb::BrowsePath* out);

// Add appends an empty element and returns a pointer to it, which the matching overload fills in
// place. With n at zero or below the loop does not run, so `in` may be null then.
template <typename In, typename Out>
void mirror_all(In* const* in, UA_Int32 n, google::protobuf::RepeatedPtrField<Out>* out) {
    for (UA_Int32 i = 0; i < n; ++i) mirror(*in[i], out->Add());
}

void mirror(const UA_ReadResponse& in, pb::ReadResponse* out) {
    mirror(in.responseHeader, out->mutable_response_header());
    mirror_all(in.results, in.resultsSize, out->mutable_results());
    mirror_all(in.diagnosticInfos, in.diagnosticInfosSize, out->mutable_diagnostic_infos());
}

void mirror(const UA_ReferenceDescription& in, pb::ReferenceDescription* out) {
    mirror(in.referenceTypeId, out->mutable_reference_type_id());
    out->set_is_forward(in.isForward != 0);
    mirror(in.nodeId, out->mutable_node_id());
    mirror(in.browseName, out->mutable_browse_name());
    mirror(in.displayName, out->mutable_display_name());
    out->set_node_class(in.nodeClass);
    mirror(in.typeDefinition, out->mutable_type_definition());
}

void mirror(const UA_BrowseResult& in, pb::BrowseResult* out) {
    out->set_status_code(in.statusCode);
    out->set_continuation_point(text(in.continuationPoint));
    mirror_all(in.references, in.referencesSize, out->mutable_references());
}

void mirror(const UA_BrowseResponse& in, pb::BrowseResponse* out) {
    mirror(in.responseHeader, out->mutable_response_header());
    mirror_all(in.results, in.resultsSize, out->mutable_results());
    mirror_all(in.diagnosticInfos, in.diagnosticInfosSize, out->mutable_diagnostic_infos());
}

void mirror(const UA_RelativePathElement& in, pb::RelativePathElement* out) {
    mirror(in.referenceTypeId, out->mutable_reference_type_id());
    out->set_is_inverse(in.isInverse != 0);
    out->set_include_subtypes(in.includeSubtypes != 0);
    mirror(in.targetName, out->mutable_target_name());
}

void mirror(const UA_BrowsePath& in, pb::BrowsePath* out) {
    mirror(in.startingNode, out->mutable_starting_node());
    // The wrapper level of the relative path is created on the way, so that the nesting, and with
    // it the cost of the length prefixes, matches the OPC UA structure.
    mirror_all(in.relativePath.elements, in.relativePath.elementsSize,
               out->mutable_relative_path()->mutable_elements());
}

void mirror(const UA_TranslateBrowsePathsToNodeIdsRequest& in, pb::TranslateBrowsePathsToNodeIdsRequest* out) {
    mirror(in.requestHeader, out->mutable_request_header());
    mirror_all(in.browsePaths, in.browsePathsSize, out->mutable_browse_paths());
}
#endif  // UA_BENCH_PROTOBUF

// ---- Allocators for the library ----------------------------------------------

#ifdef UA_BENCH_ALLOCATORS
// mimalloc is loaded at run time and kept local to the benchmark: linked
// into the program it would replace malloc everywhere, the library's default
// and protobuf's heap included.
struct Mimalloc {
    // Both pointers are null until load_mimalloc has found the functions. add_library_benches and
    // verify_library test `malloc` to decide whether the mimalloc variants exist.
    void* (*malloc)(std::size_t) = nullptr;
    void (*free)(void*) = nullptr;
};
Mimalloc mimalloc;

bool load_mimalloc() {
#ifdef UA_BENCH_MIMALLOC
    // RTLD_NOW resolves all symbols here, so a missing one shows up at start and not inside a
    // timed loop. The handle is never closed, because the function pointers are used until the end
    // of the program.
    void* lib = dlopen(UA_BENCH_MIMALLOC, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return false;
    mimalloc.malloc = reinterpret_cast<void* (*)(std::size_t)>(dlsym(lib, "mi_malloc"));
    mimalloc.free = reinterpret_cast<void (*)(void*)>(dlsym(lib, "mi_free"));
    return mimalloc.malloc != nullptr && mimalloc.free != nullptr;
#else
    return false;
#endif
}

// Adapts the function to the allocator interface, whose first argument is a context. mimalloc
// needs none, so kMimalloc passes null and the argument is ignored.
void* mimalloc_alloc(void*, std::size_t size) {
    return mimalloc.malloc(size);
}
void mimalloc_free(void*, void* block) {
    mimalloc.free(block);
}
const UA_Allocator kMimalloc = {mimalloc_alloc, mimalloc_free, nullptr};

// Room for the largest message decoded into the example arena.
constexpr std::size_t kArenaBytes = 32u << 20;

// While it lives, the library allocates in this thread through `allocator`.
class AllocatorScope {
  public:
    // The destructor installs null and not the allocator that was there before, so scopes must not
    // be nested: the end of the inner one would also end the outer one. Blocks allocated within a
    // scope have to be released within it.
    explicit AllocatorScope(const UA_Allocator* allocator) { check(UA_setAllocator(allocator), "UA_setAllocator"); }
    ~AllocatorScope() { UA_setAllocator(nullptr); }
    AllocatorScope(const AllocatorScope&) = delete;
    AllocatorScope& operator=(const AllocatorScope&) = delete;
};

// The example arena over a buffer of its own, installed while it lives.
class ArenaScope {
  public:
    // The array of max_align_t gives the buffer the strictest ordinary alignment. With 32 bytes
    // per element, 32 MiB are 33554432 / 32 = 1048576 elements. They are left uninitialised, so
    // the buffer is not written through here.
    ArenaScope() : buffer_(new std::max_align_t[kArenaBytes / sizeof(std::max_align_t)]) {
        arena_init(&arena_, buffer_.get(), kArenaBytes);
        allocator_ = arena_allocator(&arena_);
        // The library is given the address of a member, so the object must stay where it is; this
        // is why copying is deleted. The arena has to be initialised before the allocator is made
        // from it.
        check(UA_setAllocator(&allocator_), "UA_setAllocator");
    }
    // The body of the destructor runs before the members are destroyed, so the library has let go
    // of the arena by the time the buffer is freed.
    ~ArenaScope() { UA_setAllocator(nullptr); }
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;
    // Gives up everything allocated since the last reset at once. Pointers in records decoded
    // before it must not be followed or released afterwards.
    void reset() { arena_reset(&arena_); }

  private:
    std::unique_ptr<std::max_align_t[]> buffer_;
    Arena arena_;
    UA_Allocator allocator_;
};
#endif  // UA_BENCH_ALLOCATORS

// ---- One message under test ---------------------------------------------

// The implementations compared, in the columns of the table.
enum Column { kLibrary, kLibraryMimalloc, kLibraryArena, kProtobuf, kProtobufArena, kColumnCount };
// These names become part of the benchmark names and are also the keys by which the reporter finds
// the results. The order must be that of Column, because the enumerators are the indices.
const char* const kColumnNames[kColumnCount] = {"uatypes", "uatypes_mimalloc", "uatypes_arena", "protobuf",
                                                "protobuf_arena"};
const char* const kColumnTitles[kColumnCount] = {"uatypes (malloc)", "uatypes + mimalloc", "uatypes + arena",
                                                 "protobuf", "protobuf + arena"};

// The operations, in the rows of the table.
enum Operation { kCalcSize, kEncode, kDecode, kCopy, kDelete, kOperationCount };
// Same pairing as for the columns: the short names build and look up benchmark names, the titles
// below are just printed. The order follows Operation.
const char* const kOperationNames[kOperationCount] = {"calcSize", "encode", "decode", "copy", "delete"};
const char* const kOperationTitles[kOperationCount] = {"calcSize", "encode", "decode + release", "copy + release",
                                                       "delete"};

using Body = std::function<void(benchmark::State&)>;

struct Message {
    // Must be unique, since results are stored under it. A name of the form read_response_N also
    // places the message in the scaling table, with N taken as its number of values.
    std::string name;
    Ops ops;
    void* value;                   // the record, built once
    std::vector<UA_Byte> encoded;  // its encoding
    int batch;                     // messages per timed region
    std::size_t mirror_bytes;      // the size of the protobuf encoding, 0 without
    // An empty function means that the combination does not exist, such as delete with an arena.
    // register_benchmarks skips it, and the table then shows a dash.
    Body benches[kOperationCount][kColumnCount];
};

// The messages are held by pointer because the benchmark lambdas keep raw Message pointers.
// Growing the vector moves the pointers, while the Message objects stay at their addresses.
std::vector<std::unique_ptr<Message>>& messages() {
    static std::vector<std::unique_ptr<Message>> all;
    return all;
}

using Clock = std::chrono::steady_clock;

// The CPUs this process may run on, as "CPU 12" or "CPUs 0-14" style text.
std::string affinity() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A failure here changes nothing but the text in the summary; the measurement does not depend
    // on it.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return "CPUs unknown";
    std::string cpus;
    int count = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        // Puts a comma before every CPU but the first: a mask of 0, 1 and 2 gives "on CPUs 0,1,2",
        // and a mask of 12 alone gives "pinned to CPU 12".
        if (count++ > 0) cpus += ',';
        cpus += std::to_string(cpu);
    }
    std::string text = count == 1 ? "pinned to CPU " : "on CPUs ";
    text += cpus;
    return text;
}

// Runs body(i) for i in 0..batch-1 and reports only that time; prepare and
// finish run untimed before and after each batch. Every operation of every
// implementation, and the memcpy they are set against, is timed by this loop.
template <typename Prepare, typename Run, typename Finish>
void timed_batches(benchmark::State& state, int batch, Prepare prepare, Run body, Finish finish) {
    // One iteration of the benchmark library is one whole batch. The reported time is therefore
    // per batch, and the reporter divides it by the batch size to get the time per message.
    for (auto _ : state) {
        prepare();
        const auto start = Clock::now();
        for (int i = 0; i < batch; ++i) body(i);
        // Forces pending memory writes to count as done before the second clock reading, so the
        // compiler cannot drop them or move them out of the timed region.
        benchmark::ClobberMemory();
        const auto stop = Clock::now();
        // Takes seconds. The value counts because the benchmarks are registered with
        // UseManualTime; otherwise the untimed prepare and finish would be included in the result.
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        finish();
    }
}
template <typename Run>
void timed(benchmark::State& state, int batch, Run body) {
    timed_batches(
        state, batch, [] {}, body, [] {});
}

void bench_memcpy(benchmark::State& state, const Message* m) {
    // The source is a private copy of the encoding, and both buffers are reused in every pass.
    // That keeps them in the cache as far as their size allows, which makes this a demanding
    // baseline.
    std::vector<UA_Byte> source = m->encoded;
    std::vector<UA_Byte> target(source.size());
    timed(state, m->batch, [&](int) {
        std::memcpy(target.data(), source.data(), source.size());
        // Lets the target's address escape, so that the compiler has to carry out the copy
        // although nobody reads it.
        benchmark::DoNotOptimize(target.data());
    });
}

// ---- The library's operations ---------------------------------------------------

void lib_calcSize(benchmark::State& state, const Message* m) {
    // Keeps the smallest result, starting from the largest possible value. An error is negative
    // and so survives any number of good sizes, and one test after the loop is enough instead of a
    // branch within it.
    UA_Int32 smallest = INT32_MAX;
    timed(state, m->batch, [&](int) {
        const UA_Int32 size = m->ops.calcSize(m->value);
        benchmark::DoNotOptimize(size);
        smallest = std::min(smallest, size);
    });
    if (smallest < 0) fail("calcSize", smallest);
}

// As a caller does it: the size first, then the encoding into that room.
void lib_encode(benchmark::State& state, const Message* m) {
    std::vector<UA_Byte> buffer(m->encoded.size());
    UA_Int32 rc = UA_RETVAL_OK;
    timed(state, m->batch, [&](int) {
        UA_ByteString dst{m->ops.calcSize(m->value), buffer.data()};
        UA_Int32 pos = 0;
        // The statuses are combined by OR, which works because the good status is zero: a single
        // failure leaves bits set for the check after the loop. With several different failures
        // the printed value is a mixture of their codes.
        rc |= m->ops.encode(m->value, &pos, &dst);
        benchmark::DoNotOptimize(buffer.data());
    });
    check(rc, "encode");
    // Compares the bytes of the last pass with the encoding made in add_message, outside the timed
    // region.
    if (buffer != m->encoded) fail("the encoding differs");
}

// Storage for one record, aligned for any member.
struct RecordStorage {
    // Rounds the size up to whole elements: with 32-byte elements, a record of 100 bytes needs
    // (100 + 31) / 32 = 4 of them, or 128 bytes. The empty parentheses at the end set the storage
    // to zero.
    explicit RecordStorage(std::size_t memSize)
        : storage(new std::max_align_t[(memSize + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)]()) {}
    void* get() { return storage.get(); }
    std::unique_ptr<std::max_align_t[]> storage;
};

// Borrows the bytes of the message and does not own them, so the result must never be passed to a
// releasing function. The const_cast is there because the struct has a non-const pointer; decoding
// takes it as a source to read.
UA_ByteString source_of(const Message* m) {
    return UA_ByteString{static_cast<UA_Int32>(m->encoded.size()), const_cast<UA_Byte*>(m->encoded.data())};
}

// Decodes into a fresh record and releases it, as a receiver does per message;
// `release` is deleteMembers, or an arena's reset.
template <typename Release>
void lib_decode_with(benchmark::State& state, const Message* m, Release release) {
    // One record serves all passes and is not cleared in between. After an arena reset it still
    // holds the old pointers, so decoding has to overwrite the record without looking at its
    // previous contents.
    RecordStorage record(m->ops.memSize);
    const UA_ByteString src = source_of(m);
    UA_Int32 rc = UA_RETVAL_OK;
    timed(state, m->batch, [&](int) {
        UA_Int32 pos = 0;
        rc |= m->ops.decode(&src, &pos, record.get());
        // Runs after a failed decoding too; the status is not looked at until the loop is over.
        // The release belongs to the timed work.
        release(record.get());
    });
    check(rc, "decode");
}

template <typename Release>
void lib_copy_with(benchmark::State& state, const Message* m, Release release) {
    // Works like the decoding loop, with the record built once as the source: the same reused
    // storage, the same release after each pass and the status checked at the end.
    RecordStorage record(m->ops.memSize);
    UA_Int32 rc = UA_RETVAL_OK;
    timed(state, m->batch, [&](int) {
        rc |= m->ops.copy(m->value, record.get());
        release(record.get());
    });
    check(rc, "copy");
}

// The release of whole messages made by new and copy beforehand.
void lib_delete(benchmark::State& state, const Message* m) {
    std::vector<void*> records(static_cast<std::size_t>(m->batch));
    UA_Int32 rc = UA_RETVAL_OK;
    // Deletion needs a fresh record each time, so a whole batch of them is made in the untimed
    // part. The timed part deletes record i exactly once, and the pointers left over are replaced
    // by the next batch.
    timed_batches(
        state, m->batch,
        [&] {
            for (void*& r : records) {
                check(m->ops.new_(&r), "new");
                check(m->ops.copy(m->value, r), "copy");
            }
        },
        [&](int i) { rc |= m->ops.delete_(records[static_cast<std::size_t>(i)]); }, [] {});
    check(rc, "delete");
}

void add_library_benches(Message* m) {
    // Ignores the status of deleteMembers, so the release adds no more than the call itself. The
    // lambda captures the Message pointer, which stays valid for as long as messages() holds the
    // object.
    auto release = [m](void* record) { m->ops.deleteMembers(record); };
    // calcSize and encode are given for the default allocator only; their cells in the other
    // library columns stay empty.
    m->benches[kCalcSize][kLibrary] = [m](benchmark::State& s) { lib_calcSize(s, m); };
    m->benches[kEncode][kLibrary] = [m](benchmark::State& s) { lib_encode(s, m); };
    m->benches[kDecode][kLibrary] = [m, release](benchmark::State& s) { lib_decode_with(s, m, release); };
    m->benches[kCopy][kLibrary] = [m, release](benchmark::State& s) { lib_copy_with(s, m, release); };
    m->benches[kDelete][kLibrary] = [m](benchmark::State& s) { lib_delete(s, m); };
#ifdef UA_BENCH_ALLOCATORS
    // The pointers are filled by load_mimalloc, so main has to call it before the messages are
    // built.
    if (mimalloc.malloc != nullptr) {
        m->benches[kDecode][kLibraryMimalloc] = [m, release](benchmark::State& s) {
            // The scope is opened inside the benchmark body so that it covers just this run. It
            // outlives the call below, so what the loop allocates is also freed through mimalloc.
            const AllocatorScope scope(&kMimalloc);
            lib_decode_with(s, m, release);
        };
        m->benches[kCopy][kLibraryMimalloc] = [m, release](benchmark::State& s) {
            const AllocatorScope scope(&kMimalloc);
            lib_copy_with(s, m, release);
        };
        m->benches[kDelete][kLibraryMimalloc] = [m](benchmark::State& s) {
            // Covers the making of the records as well as their deletion, so each block returns to
            // the allocator it came from.
            const AllocatorScope scope(&kMimalloc);
            lib_delete(s, m);
        };
    }
    // With the arena nothing is released one by one: the caller resets the
    // arena after each message.
    m->benches[kDecode][kLibraryArena] = [m](benchmark::State& s) {
        // Built before the timed loop, so obtaining the large buffer is not measured. The reset
        // after each pass means that the buffer has to hold one message and not a whole batch.
        ArenaScope arena;
        lib_decode_with(s, m, [&](void*) { arena.reset(); });
    };
    m->benches[kCopy][kLibraryArena] = [m](benchmark::State& s) {
        ArenaScope arena;
        lib_copy_with(s, m, [&](void*) { arena.reset(); });
    };
#endif
}

// Every way of decoding gives back the message: its re-encoding is the
// same bytes.
void verify_library(const Message& m) {
    // Runs once for each allocator before the benchmarks are set up, so a wrong decoder stops the
    // program early and no time is reported for it.
    auto round_trip = [&](const char* what) {
        RecordStorage record(m.ops.memSize);
        const UA_ByteString src = source_of(&m);
        UA_Int32 pos = 0;
        check(m.ops.decode(&src, &pos, record.get()), what);
        std::vector<UA_Byte> again(m.encoded.size());
        UA_ByteString dst{static_cast<UA_Int32>(again.size()), again.data()};
        // Decoding has moved the position on, so it must go back to 0 before the encoding writes
        // from the start of its buffer.
        pos = 0;
        check(m.ops.encode(record.get(), &pos, &dst), what);
        if (again != m.encoded) fail("a decoded message encodes differently");
        m.ops.deleteMembers(record.get());
    };
    round_trip("decode");
#ifdef UA_BENCH_ALLOCATORS
    if (mimalloc.malloc != nullptr) {
        // The block ends this scope before the arena is installed below, which matters because
        // leaving a scope takes away whatever allocator is in place.
        const AllocatorScope scope(&kMimalloc);
        round_trip("decode with mimalloc");
    }
    ArenaScope arena;
    round_trip("decode into the arena");
#endif
}

// ---- protobuf's operations ---------------------------------------------------

#ifdef UA_BENCH_PROTOBUF
// An arena with a first block of its own that Reset keeps, as the library's
// example arena works over a caller's buffer.
class PbArena {
  public:
    PbArena() : block_(new char[kBytes]) {
        google::protobuf::ArenaOptions options;
        // The block stays the property of this class; the arena just uses it. Messages that fit
        // into it need no further memory from the heap.
        options.initial_block = block_.get();
        options.initial_block_size = kBytes;
        arena_ = std::make_unique<google::protobuf::Arena>(options);
    }
    google::protobuf::Arena* get() { return arena_.get(); }

  private:
    static constexpr std::size_t kBytes = 32u << 20;
    // Declared before the arena on purpose: members are destroyed in reverse order, so the arena
    // goes first while its block still exists.
    std::unique_ptr<char[]> block_;
    std::unique_ptr<google::protobuf::Arena> arena_;
};

template <typename P>
void add_protobuf_benches(Message* m, const P* value) {
    // The lambdas below capture this string by value, because it ends with this function while
    // they run later. `value` is captured as a pointer and must outlive all benchmarks.
    const std::string bytes = value->SerializeAsString();
    m->mirror_bytes = bytes.size();
    {  // The mirror decodes to the same message.
        P again;
        if (!again.ParseFromString(bytes) || again.SerializeAsString() != bytes) fail("protobuf round trip");
    }
    m->benches[kCalcSize][kProtobuf] = [m, value](benchmark::State& s) {
        timed(s, m->batch, [&](int) { benchmark::DoNotOptimize(value->ByteSizeLong()); });
    };
    m->benches[kEncode][kProtobuf] = [m, value, bytes](benchmark::State& s) {
        std::string buffer(bytes.size(), '\0');
        timed(s, m->batch, [&](int) {
            // This call also stores the sizes of nested messages, which
            // SerializeWithCachedSizesToArray relies on. It must therefore come first, with no
            // change to the message in between; together the two calls match size plus encoding in
            // the library.
            const std::size_t size = value->ByteSizeLong();
            // The serialisation below gets no buffer length and would write past the end if the
            // size were larger, so the comparison stays in the timed loop.
            if (size != buffer.size()) fail("protobuf size");
            value->SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(buffer.data()));
            benchmark::DoNotOptimize(buffer.data());
        });
        if (buffer != bytes) fail("protobuf encoding differs");
    };
    m->benches[kDecode][kProtobuf] = [m, bytes](benchmark::State& s) {
        bool ok = true;
        timed(s, m->batch, [&](int) {
            // Constructed within the pass, so its destructor runs at the end of each one and the
            // release is timed, as it is for the library.
            P message;
            ok &= message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
            benchmark::DoNotOptimize(&message);
        });
        if (!ok) fail("protobuf decode");
    };
    m->benches[kDecode][kProtobufArena] = [m, bytes](benchmark::State& s) {
        PbArena arena;
        bool ok = true;
        timed(s, m->batch, [&](int) {
            // Messages created in an arena are not deleted one by one; the Reset at the end of the
            // pass reclaims them. `message` must not be used after it.
            P* message = google::protobuf::Arena::CreateMessage<P>(arena.get());
            ok &= message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
            benchmark::DoNotOptimize(message);
            arena.get()->Reset();
        });
        if (!ok) fail("protobuf decode");
    };
    m->benches[kCopy][kProtobuf] = [m, value](benchmark::State& s) {
        timed(s, m->batch, [&](int) {
            P message(*value);
            benchmark::DoNotOptimize(&message);
        });
    };
    m->benches[kCopy][kProtobufArena] = [m, value](benchmark::State& s) {
        PbArena arena;
        timed(s, m->batch, [&](int) {
            P* message = google::protobuf::Arena::CreateMessage<P>(arena.get());
            // The arena creates an empty message, so the contents are brought in by CopyFrom where
            // the heap variant uses the copy constructor.
            message->CopyFrom(*value);
            benchmark::DoNotOptimize(message);
            arena.get()->Reset();
        });
    };
    m->benches[kDelete][kProtobuf] = [m, value](benchmark::State& s) {
        std::vector<P*> made(static_cast<std::size_t>(m->batch));
        timed_batches(
            s, m->batch,
            [&] {
                // The copies are made in the untimed part, one for each deletion in the batch, as
                // lib_delete does.
                for (P*& p : made) p = new P(*value);
            },
            [&](int i) { delete made[static_cast<std::size_t>(i)]; }, [] {});
    };
}

template <typename P, typename T>
void add_mirror(Message* m) {
    auto* value = new P;  // lives as long as the program
    // The cast trusts the caller: T has to be the type whose operations the message was built
    // with, since `value` is an untyped pointer.
    mirror(*static_cast<const T*>(m->value), value);
    add_protobuf_benches(m, value);
}
#define ADD_MIRROR(P, T, m) add_mirror<P, T>(m)
#else
// Without protobuf the first two arguments vanish, so their types need not exist. The third is
// still evaluated, and that is essential: it contains the add_message call that builds and stores
// the message.
#define ADD_MIRROR(P, T, m) (void)(m)
#endif  // UA_BENCH_PROTOBUF

// Encodes the message once as the reference for all later comparisons. `value` stays in use by the
// benchmarks and is deleted by main, not by Message.
Message* add_message(const std::string& name, const Ops& ops, void* value) {
    auto m = std::make_unique<Message>();
    m->name = name;
    m->ops = ops;
    m->value = value;
    m->mirror_bytes = 0;
    const UA_Int32 size = ops.calcSize(value);
    if (size < 0) fail("calcSize", size);
    m->encoded.resize(static_cast<std::size_t>(size));
    UA_ByteString dst{size, m->encoded.data()};
    UA_Int32 pos = 0;
    check(ops.encode(value, &pos, &dst), "encode");
    // Catches a size query that disagrees with the encoder, as both the buffers and the memcpy
    // baseline take their length from it.
    if (pos != size) fail("encoded length", pos);
    // Small messages are timed in batches, so that the clock's own cost
    // (some 30 ns here) stays far below the work measured, the memcpy
    // included.
    m->batch = static_cast<int>(std::clamp<std::size_t>((256u << 10) / m->encoded.size(), 1, 1024));
    verify_library(*m);
    add_library_benches(m.get());
    // Moving the unique_ptr leaves the Message where it is, so the pointers captured by the
    // lambdas on the line before remain valid.
    messages().push_back(std::move(m));
    return messages().back().get();
}

// ---- Summary ---------------------------------------------------------------

// Keeps the median time per message of every benchmark (or the only run when
// there are no repetitions) while the console shows the usual output.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the library reports each run and then the aggregates, and the
            // median is kept. Without them there are no aggregates, so the single run is taken.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!run.error_occurred && (median || single)) {
                // function_name is the name given at registration, without the suffixes that the
                // library appends for options such as manual time, so it equals the key built in
                // ns(). The time arrives in the benchmark's unit: 2.5 µs becomes 2.5 * 1e9 / 1e6 =
                // 2500 ns, still for a whole batch.
                iteration_ns_[run.run_name.function_name] =
                    run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
    }

    // The benchmark library calls this after the last run, when all results are present. The
    // tables can need several benchmarks for one row, so they cannot be printed earlier.
    void Finalize() override {
        ConsoleReporter::Finalize();
        print_table();
        print_scaling();
    }

  private:
    // ns per message of one benchmark, or -1 if it did not run.
    double ns(const Message& m, const std::string& benchmark) const {
        // Brings the stored time per batch down to one message: 2048000 ns with a batch of 1024
        // are 2000 ns. The negative result for a missing entry is what the callers test for.
        auto it = iteration_ns_.find(m.name + "/" + benchmark);
        return it == iteration_ns_.end() ? -1 : it->second / m.batch;
    }
    double ns(const Message& m, int op, int column) const {
        return ns(m, std::string(kOperationNames[op]) + "/" + kColumnNames[column]);
    }

    static std::string cell(double t, double base) {
        // A missing time gives a dash, and so does a baseline that could not serve as a divisor.
        if (t < 0 || base <= 0) return "-";
        char text[64];
        // Switches to microseconds from 10000 ns on. With a baseline of 1000 ns, 12345 ns prints
        // as "12.3 µs (12.3×)", while 9999 ns prints as "9999 ns (10.0×)".
        if (t >= 10000) {
            std::snprintf(text, sizeof text, "%.1f µs (%.1f×)", t / 1000, t / base);
        } else {
            std::snprintf(text, sizeof text, "%.0f ns (%.1f×)", t, t / base);
        }
        return text;
    }

    void print_table() const {
        char date[32];
        const std::time_t now = std::time(nullptr);
        // The date is in UTC, so it may differ from the local one around midnight.
        std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
        std::printf("\nMeasured %s on %u CPUs, %s. Median time per\n", date, std::thread::hardware_concurrency(),
                    affinity().c_str());
        std::printf("message, and in parentheses as a multiple of a memcpy of the same OPC UA bytes between two\n");
        std::printf("hot buffers in the same run. encode = size, then encoding into a buffer of that size;\n");
        std::printf("decode and copy include releasing the result (with an arena: its reset); delete releases\n");
        std::printf("a message made by new and copy.\n\n");
        std::printf("| message | operation |");
        for (const char* title : kColumnTitles) std::printf(" %s |", title);
        std::printf("\n|---|---|");
        for (int c = 0; c < kColumnCount; ++c) std::printf("---|");
        std::printf("\n");
        for (const auto& m : messages()) {
            const double base = ns(*m, "memcpy");
            // Without the baseline no multiples can be formed, so the message is left out
            // altogether, even if a filter let some of its other benchmarks run.
            if (base < 0) continue;  // not run (a filter)
            for (int op = 0; op < kOperationCount; ++op) {
                // The name, sizes and baseline stand in the first row of a message; the rows after
                // it leave that column blank.
                if (op == 0) {
                    std::printf("| %s (%zu B", m->name.c_str(), m->encoded.size());
                    if (m->mirror_bytes > 0) std::printf("; protobuf %zu B", m->mirror_bytes);
                    std::printf("), memcpy %.0f ns | %s |", base, kOperationTitles[op]);
                } else {
                    std::printf("| | %s |", kOperationTitles[op]);
                }
                for (int c = 0; c < kColumnCount; ++c) std::printf(" %s |", cell(ns(*m, op, c), base).c_str());
                std::printf("\n");
            }
        }
    }

    // The cost per data value of a ReadResponse from 10 to 10000 values.
    void print_scaling() const {
        // The header line below prints one separator for each of the kColumnCount columns, so this
        // list needs as many entries as the enumeration.
        const int columns[] = {kLibrary, kLibraryMimalloc, kLibraryArena, kProtobuf, kProtobufArena};
        // Sorted by the number of values, because the messages are created in another order: 1000
        // first, then 10, 100 and 10000.
        std::map<int, const Message*> by_values;
        for (const auto& m : messages()) {
            int values = 0;
            // sscanf returns 1 when the prefix matches and a number follows it, which leaves out
            // the other messages. Those whose library decoding did not run are left out too.
            if (std::sscanf(m->name.c_str(), "read_response_%d", &values) == 1 && ns(*m, kDecode, kLibrary) >= 0) {
                by_values[values] = m.get();
            }
        }
        if (by_values.empty()) return;
        std::printf("\nread_response, ns per data value:\n\n| values | encode (uatypes) |");
        for (int c : columns) std::printf(" decode + release (%s) |", kColumnTitles[c]);
        std::printf("\n|---|---|");
        for (int c = 0; c < kColumnCount; ++c) std::printf("---|");
        std::printf("\n");
        for (const auto& [values, m] : by_values) {
            std::printf("| %d | %.2f |", values, ns(*m, kEncode, kLibrary) / values);
            for (int c : columns) {
                const double t = ns(*m, kDecode, c);
                if (t < 0) {
                    std::printf(" - |");
                } else {
                    // Divides the time per message by its number of values: 50000 ns for 1000
                    // values prints as 50.00. A constant column means that the cost grows in
                    // proportion to the message.
                    std::printf(" %.2f |", t / values);
                }
            }
            std::printf("\n");
        }
    }

    // Time per batch in ns, under "message/operation/column" or "message/memcpy".
    std::map<std::string, double> iteration_ns_;
};

void register_benchmarks() {
    auto add = [](const std::string& name, Body body) {
        benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& s) { body(s); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    };
    for (const auto& m : messages()) {
        // Takes the plain pointer out of the unique_ptr for the lambda to copy, since the loop
        // variable is a reference that ends with the pass.
        const Message* message = m.get();
        add(m->name + "/memcpy", [message](benchmark::State& s) { bench_memcpy(s, message); });
        for (int op = 0; op < kOperationCount; ++op) {
            for (int c = 0; c < kColumnCount; ++c) {
                // Empty entries are variants that this build or this machine does not offer;
                // registering one would throw when it is called.
                if (m->benches[op][c])
                    add(m->name + "/" + kOperationNames[op] + "/" + kColumnNames[c], m->benches[op][c]);
            }
        }
    }
}

void build_messages() {
    // Kept in a variable because four messages share it: the one with 1000 values below and the
    // three from the loop at the end.
    const Ops read = MESSAGE_OPS(UA_ReadResponse);
    ADD_MIRROR(pb::ReadResponse, UA_ReadResponse, add_message("read_response_1000", read, read_response(1000)));
    ADD_MIRROR(pb::BrowseResponse, UA_BrowseResponse,
               add_message("browse_response_10x100", MESSAGE_OPS(UA_BrowseResponse), browse_response(10, 100)));
    ADD_MIRROR(pb::TranslateBrowsePathsToNodeIdsRequest, UA_TranslateBrowsePathsToNodeIdsRequest,
               add_message("translate_request_100", MESSAGE_OPS(UA_TranslateBrowsePathsToNodeIdsRequest),
                           translate_request(100, 3)));
    ADD_MIRROR(pb::RequestHeader, UA_RequestHeader,
               add_message("request_header", MESSAGE_OPS(UA_RequestHeader), request_header()));
    // Together with the 1000 values above, these sizes give the four rows of the scaling table.
    // They come last, so the main table begins with the four different kinds of message.
    for (UA_Int32 values : {10, 100, 10000}) {
        ADD_MIRROR(pb::ReadResponse, UA_ReadResponse,
                   add_message("read_response_" + std::to_string(values), read, read_response(values)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Removes the options that belong to the benchmark library from argv, so what remains
    // afterwards is unknown and ends the program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
#ifdef UA_BENCH_ALLOCATORS
    // Has to come before build_messages, which decides by the loaded pointers whether to add the
    // mimalloc variants. A failure is reported and the other columns are still measured.
    if (!load_mimalloc()) std::fprintf(stderr, "bench: mimalloc not available, its column stays empty\n");
#endif
    build_messages();
    register_benchmarks();
    SummaryReporter reporter;
    // Runs everything that the filter admits and passes the results to the reporter, which prints
    // its tables at the end of this call. The messages must exist until then.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The records were built with the library's default allocator, and by now each scope has
    // ended, so they are released through the same one.
    for (auto& m : messages()) m->ops.delete_(m->value);
    return 0;
}
