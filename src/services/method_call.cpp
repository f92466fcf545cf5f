// The Call service: a method of an object, its inputs checked against the
// method's InputArguments, then run by the application's callback.
#include <cstring>

#include "core/heap.h"
#include "services/services_common.h"

namespace ua {
namespace {

// The Arguments a method declares in its InputArguments or OutputArguments
// property, decoded; none when it has no such property.
class Arguments {
  public:
    Arguments() = default;
    // Relies on count_ being the full length of args_: both stay null and zero until decode has
    // its array, and a decode that stops halfway still leaves the whole array to be released here.
    ~Arguments() { UA_Array_delete(reinterpret_cast<void***>(&args_), count_, UA_ARGUMENT); }
    // The object owns args_, so a copy would release the same array a second time.
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;

    UA_Int32 count() const { return count_; }
    const UA_Argument& operator[](UA_Int32 i) const { return *args_[i]; }

    // A method without the property gives GOOD with count() 0, which check_inputs then takes as
    // "accepts no inputs". Call it once per object, as decode overwrites args_ without releasing
    // an earlier array. The value read is released on success and failure alike.
    UA_StatusCode load(const UA_AddressSpace* as, const NodeRef& method, const char* name) {
        const NodeRef property = find_property(as, method, name);
        if (!property.exists()) return UA_STATUSCODE_GOOD;
        UA_DataValue value;
        UA_DataValue_init(&value);
        UA_StatusCode status = read_value(as, property, &value);
        if (status == UA_STATUSCODE_GOOD) status = decode(value.value);
        UA_DataValue_deleteMembers(&value);
        return status;
    }

  private:
    static NodeRef find_property(const UA_AddressSpace* as, const NodeRef& method, const char* name) {
        // UA_String has no const data pointer, hence the cast; the text is only compared here, not
        // written.
        const UA_String wanted{static_cast<UA_Int32>(std::strlen(name)),
                               reinterpret_cast<UA_Byte*>(const_cast<char*>(name))};
        const UA_UInt32 count = reference_count(method);
        for (UA_UInt32 k = 0; k < count; ++k) {
            const RefView r = reference_at(method, k);
            if (r.inverse || ns0_number(r.type) != id::kHasProperty) continue;
            const NodeRef property = find_node(as, r.target);
            // A reference may name a node that find_node does not find; the search then goes on
            // with the next one.
            if (!property.exists()) continue;
            const UA_QualifiedName qn = browse_name(property);
            // The namespace counts as well as the text: a property named InputArguments in
            // namespace 1 is passed over.
            if (qn.namespaceIndex == 0 && same_text(qn.name, wanted)) return property;
        }
        return NodeRef{};
    }

    // A variant of extension objects that each hold an Argument.
    UA_StatusCode decode(const UA_Variant& v) {
        // The mask must match exactly, where the encoded type id is the UA_ type constant plus
        // one. A scalar, an empty array or another element type declares no arguments and is not
        // an error.
        if (v.encodingMask != ((UA_EXTENSIONOBJECT + 1) | UA_VARIANT_ENCODINGMASKTYPE_ARRAY) || v.arrayLength <= 0)
            return UA_STATUSCODE_GOOD;
        if (UA_Array_new(reinterpret_cast<void***>(&args_), v.arrayLength, UA_ARGUMENT) != UA_RETVAL_OK) {
            // Leaves the null pointer and zero count that the destructor expects after a failed
            // allocation.
            args_ = nullptr;
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
        // Set before the loop, so that an early return from it still lets the destructor release
        // all elements, decoded or not.
        count_ = v.arrayLength;
        for (UA_Int32 i = 0; i < count_; ++i) {
            const auto* eo = static_cast<const UA_ExtensionObject*>(v.data[i]);
            if (ns0_number(eo->typeId) != id::kArgumentEncoding) return UA_STATUSCODE_BADINTERNALERROR;
            // Every extension object has a body of its own, so decoding starts from offset 0 each
            // time.
            UA_Int32 pos = 0;
            const UA_Int32 rc = UA_Argument_decodeBinary(&eo->body, &pos, args_[i]);
            // Kept apart from other decode failures, so that a shortage of memory is not reported
            // as a malformed declaration.
            if (rc == static_cast<UA_Int32>(UA_RETVAL_NOMEM)) return UA_STATUSCODE_BADOUTOFMEMORY;
            if (rc != UA_RETVAL_OK) return UA_STATUSCODE_BADINTERNALERROR;
        }
        return UA_STATUSCODE_GOOD;
    }

    UA_Argument** args_ = nullptr;
    UA_Int32 count_ = 0;
};

// Whether `holder` (an object or its type, or a supertype of that) has the
// method as a component.
bool has_method(const UA_AddressSpace* as, const NodeRef& holder, const UA_NodeId& method) {
    const UA_UInt32 count = reference_count(holder);
    for (UA_UInt32 k = 0; k < count; ++k) {
        const RefView r = reference_at(holder, k);
        // Only forward references count, and subtypes of HasComponent, such as
        // HasOrderedComponent, are accepted as well.
        if (!r.inverse && same_id(r.target, method) && is_subtype(as, r.type, id::kHasComponent)) return true;
    }
    return false;
}

// Looks at the node itself first, then climbs the type hierarchy. An object starts at its type
// definition; an object type has already been looked at, so it starts at its supertype, found
// through the inverse HasSubtype reference.
bool belongs_to(const UA_AddressSpace* as, const NodeRef& object, const UA_NodeId& method) {
    if (has_method(as, object, method)) return true;
    UA_NodeId type = node_class(object) == UA_NODECLASS_OBJECT ? first_target(object, id::kHasTypeDefinition, false)
                                                               : first_target(object, id::kHasSubtype, true);
    // The limit of 64 levels ends the climb even if HasSubtype references form a loop.
    for (int depth = 0; depth < 64 && !is_null_id(type); ++depth) {
        const NodeRef t = find_node(as, type);
        if (!t.exists()) return false;
        if (has_method(as, t, method)) return true;
        type = first_target(t, id::kHasSubtype, true);
    }
    return false;
}

// The application's UserExecutable is its anonymous users'.
bool executable(const NodeRef& method, const UA_ServiceContext* c) {
    // A node is either constant or stored. For a constant one the flag alone decides, whoever the
    // user is.
    if (method.constant != nullptr) return (method.constant->flags & ns0::kExecutable) != 0;
    // With executable set and userExecutable clear, an authenticated session passes and an
    // anonymous one is refused.
    return method.stored->executable != 0 && (authenticated(c) || method.stored->userExecutable != 0);
}

// A method the session's user may not call.
bool call_denied(const NodeRef& method, const UA_ServiceContext* c) {
    return (session_permissions(method, c) & kPermissionCall) == 0;
}

bool fits_argument(const UA_AddressSpace* as, const UA_Variant& value, const UA_Argument& a) {
    constexpr UA_Int32 kMaxDimensions = 32;
    UA_UInt32 dims[kMaxDimensions];
    // Dimensions are passed on only when 1 to 32 are declared, which keeps the copy below within
    // dims. With 0 or 33, n is 0 and value_fits gets a null pointer, not the unfilled array.
    const UA_Int32 n = a.arrayDimensionsSize > 0 && a.arrayDimensionsSize <= kMaxDimensions ? a.arrayDimensionsSize : 0;
    for (UA_Int32 k = 0; k < n; ++k) dims[k] = *a.arrayDimensions[k];
    return value_fits(as, value, a.dataType, a.valueRank, n, n > 0 ? dims : nullptr);
}

// Each input against its Argument; the results, when one does not fit.
UA_StatusCode check_inputs(const UA_AddressSpace* as, const UA_CallMethodRequest& call, const Arguments& declared,
                           UA_CallMethodResult* out) {
    // The counts must agree before any input is indexed by its declaration. With two declared, one
    // input is BADARGUMENTSMISSING and three are BADTOOMANYARGUMENTS.
    if (call.inputArgumentsSize < declared.count()) return UA_STATUSCODE_BADARGUMENTSMISSING;
    if (call.inputArgumentsSize > declared.count()) return UA_STATUSCODE_BADTOOMANYARGUMENTS;
    bool fits = true;
    // This first pass stops at the first misfit and allocates nothing, so a correct call carries
    // no input results.
    for (UA_Int32 i = 0; i < declared.count() && fits; ++i)
        fits = fits_argument(as, *call.inputArguments[i], declared[i]);
    if (fits) return UA_STATUSCODE_GOOD;
    if (make_results(&out->inputArgumentResults, &out->inputArgumentResultsSize, declared.count(), UA_STATUSCODE) !=
        UA_STATUSCODE_GOOD)
        return UA_STATUSCODE_BADOUTOFMEMORY;
    // The second pass judges every input again, for the client to see all the misfits. If only the
    // second of three is wrong, the results are GOOD, BADTYPEMISMATCH, GOOD.
    for (UA_Int32 i = 0; i < declared.count(); ++i) {
        *out->inputArgumentResults[i] = fits_argument(as, *call.inputArguments[i], declared[i])
                                            ? UA_STATUSCODE_GOOD
                                            : UA_STATUSCODE_BADTYPEMISMATCH;
    }
    return UA_STATUSCODE_BADINVALIDARGUMENT;
}

// The output variants are allocated here, as many as OutputArguments declares, and the callback
// fills them in place. A constant node, or a stored one without a callback, is BADNOTIMPLEMENTED.
UA_StatusCode run(const NodeRef& method, const UA_CallMethodRequest& call, UA_Int32 outputs, UA_CallMethodResult* out) {
    const UA_StoreNode* s = method.stored;
    if (s == nullptr || s->method == nullptr) return UA_STATUSCODE_BADNOTIMPLEMENTED;
    void** block = nullptr;
    if (UA_Array_new(&block, outputs, UA_VARIANT) != UA_RETVAL_OK) return UA_STATUSCODE_BADOUTOFMEMORY;
    const UA_StatusCode status = s->method(s->methodContext, &call.objectId, &call.methodId, call.inputArgumentsSize,
                                           call.inputArguments, outputs, reinterpret_cast<UA_Variant* const*>(block));
    if (status != UA_STATUSCODE_GOOD) {
        // Also drops whatever the callback had written before it failed.
        UA_Array_delete(&block, outputs, UA_VARIANT);
        return status;
    }
    // From here the result owns the variants, so they must not be released in this function.
    out->outputArguments = reinterpret_cast<UA_Variant**>(block);
    out->outputArgumentsSize = outputs;
    return UA_STATUSCODE_GOOD;
}

// The order of the checks decides which code the client sees: a method that is neither executable
// nor permitted reports BADNOTEXECUTABLE. Nothing is read or decoded until both have passed.
UA_StatusCode call_one(UA_AddressSpace* as, const UA_ServiceContext* c, const UA_CallMethodRequest& call,
                       UA_CallMethodResult* out) {
    const NodeRef object = find_node(as, call.objectId);
    if (!object.exists()) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    if (node_class(object) != UA_NODECLASS_OBJECT && node_class(object) != UA_NODECLASS_OBJECTTYPE)
        return UA_STATUSCODE_BADNODEIDINVALID;
    const NodeRef method = find_node(as, call.methodId);
    // An unknown method id, a node that is no method and a method of some other object all get the
    // same code.
    if (!method.exists() || node_class(method) != UA_NODECLASS_METHOD || !belongs_to(as, object, call.methodId))
        return UA_STATUSCODE_BADMETHODINVALID;
    if (!executable(method, c)) return UA_STATUSCODE_BADNOTEXECUTABLE;
    if (call_denied(method, c)) return UA_STATUSCODE_BADUSERACCESSDENIED;
    Arguments inputs, outputs;
    // Each step runs only if the one before was GOOD, so the callback is reached only with checked
    // inputs and a known number of outputs. Both Arguments release themselves on return.
    UA_StatusCode status = inputs.load(as, method, "InputArguments");
    if (status == UA_STATUSCODE_GOOD) status = outputs.load(as, method, "OutputArguments");
    if (status == UA_STATUSCODE_GOOD) status = check_inputs(as, call, inputs, out);
    if (status == UA_STATUSCODE_GOOD) status = run(method, call, outputs.count(), out);
    return status;
}

}  // namespace
}  // namespace ua

using namespace ua;

extern "C" UA_StatusCode UA_Services_call(UA_AddressSpace* as, const UA_CallRequest* request,
                                          UA_CallResponse* response) {
    return UA_Services_callAs(as, nullptr, request, response);
}

extern "C" UA_StatusCode UA_Services_callAs(UA_AddressSpace* as, const UA_ServiceContext* context,
                                            const UA_CallRequest* request, UA_CallResponse* response) {
    // With no response to write to, the code can only be returned; no header is filled in.
    if (as == nullptr || request == nullptr || response == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // The size is checked before make_results allocates by it.
    UA_StatusCode status = check_operations(request->methodsToCallSize, as->config.maxMethodsPerCall);
    if (status == UA_STATUSCODE_GOOD)
        status =
            make_results(&response->results, &response->resultsSize, request->methodsToCallSize, UA_CALLMETHODRESULT);
    if (status != UA_STATUSCODE_GOOD) return finish(&response->responseHeader, status);
    // Calls run one after another in request order. One that fails puts its code in its own result
    // and does not stop the rest, so the service result is still GOOD.
    for (UA_Int32 i = 0; i < request->methodsToCallSize; ++i) {
        UA_CallMethodResult* out = response->results[i];
        out->statusCode = call_one(as, context, *request->methodsToCall[i], out);
        // A call that failed returns no outputs; its input results stay.
        if (out->statusCode != UA_STATUSCODE_GOOD && out->outputArgumentsSize > 0) {
            UA_Array_delete(reinterpret_cast<void***>(&out->outputArguments), out->outputArgumentsSize, UA_VARIANT);
            out->outputArgumentsSize = 0;
        }
    }
    return finish(&response->responseHeader, UA_STATUSCODE_GOOD);
}
