// The event filter: checking and compiling an EventFilter, evaluating its
// where clause over an event and picking the selected fields.
//
// A compiled program is one block: its operands, then its elements, then
// one field per select clause. A where element refers to later elements
// only, so the elements are evaluated once each, from the last to the
// first, into a table of results: the work is linear in the operands, and
// nothing recurses.
#include "services/event_filter.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "addrspace/ns0.h"
#include "addrspace/store.h"
#include "builtins/variant.h"
#include "core/heap.h"
#include "namespace0/record.h"

namespace ua {

namespace {

// ---- Fields ---------------------------------------------------------------------

enum Field : UA_Byte {
    kNoField,  // a refused clause or the condition id: always empty
    kEventId,
    kEventType,
    kSourceNode,
    kSourceName,
    kEventTime,
    kReceiveTime,
    kMessage,
    kSeverity,
};

// The array is indexed by Field, so its order must follow the enum exactly. The entry for kNoField
// is an empty placeholder that keeps the indexes aligned, and field_named starts its search after
// it.
constexpr const char* kFieldNames[] = {"",     "EventId",     "EventType", "SourceNode", "SourceName",
                                       "Time", "ReceiveTime", "Message",   "Severity"};
constexpr UA_UInt32 kNodeIdAttribute = 1;
constexpr UA_UInt32 kValueAttribute = 13;
constexpr UA_UInt32 kHasSubtype = 45;
// Limits the walk up the type tree in is_event_type, so the walk ends after this many steps even
// if the tables held a cycle.
constexpr int kSubtypeDepth = 32;

// A name outside namespace zero, or with a null or empty text, names no field. Otherwise the
// length is compared before the bytes, because the name is counted rather than terminated: "Time"
// has to match in full and does not match the start of "TimeX".
Field field_named(const UA_QualifiedName& name) {
    if (name.namespaceIndex != 0 || name.name.length <= 0) return kNoField;
    for (UA_Byte f = kEventId; f <= kSeverity; ++f) {
        const std::size_t n = std::strlen(kFieldNames[f]);
        if (static_cast<std::size_t>(name.name.length) == n && std::memcmp(name.name.data, kFieldNames[f], n) == 0)
            return static_cast<Field>(f);
    }
    return kNoField;
}

// Whether a namespace-zero type is BaseEventType or below it, by the
// constant tables; a type of another namespace is the application's, which
// only the address space knows, and is taken.
bool is_event_type(const UA_NodeId& type) {
    // For another namespace the type tree is not consulted here. A non-null id is enough to pass,
    // and whether events of that type exist is left to the evaluation.
    if (type.namespace_ != 0) return !is_null_id(type);
    std::uint32_t id = ns0_number(type);
    for (int depth = 0; depth < kSubtypeDepth && id != ns0::kNone; ++depth) {
        if (id == UA_NS0ID_BASEEVENTTYPE) return true;
        const ns0::Node* n = ns0::find(id);
        if (n == nullptr) return false;
        const ns0::Reference* refs = ns0::references_of(n);
        id = ns0::kNone;
        // The supertype is found through the inverse HasSubtype reference of the node. Its target
        // is an index into ns0::nodes, not a node id, hence the extra lookup. If no such reference
        // exists, id stays at kNone and the loop ends with false.
        for (std::uint16_t k = 0; k < n->referenceCount; ++k) {
            if (refs[k].inverse && ns0::reference_type_id(refs[k]) == kHasSubtype) {
                id = ns0::nodes[refs[k].target].id;
                break;
            }
        }
    }
    return false;
}

// The field a simple attribute operand names, or the code that refuses it.
UA_StatusCode check_attribute(const UA_SimpleAttributeOperand& o, Field* field) {
    *field = kNoField;
    // The checks run from the type to the path, the attribute and the index range, and the first
    // that fails decides the code. A client with several mistakes in one operand therefore sees
    // only the first of them.
    if (!is_event_type(o.typeDefinitionId)) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    // An empty path with the NodeId attribute is accepted, but the field stays kNoField. Such a
    // select clause counts as a good one and yields an empty variant for every event.
    if (o.browsePathSize <= 0) {
        // The condition id: the node of a condition, which no event here is.
        return o.attributeId == kNodeIdAttribute ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADBROWSENAMEINVALID;
    }
    // The fields of an event are direct children of its type here, so a path of two or more names
    // is refused even if its first name is known.
    if (o.browsePathSize != 1 || o.browsePath == nullptr || o.browsePath[0] == nullptr)
        return UA_STATUSCODE_BADBROWSENAMEINVALID;
    const Field named = field_named(*o.browsePath[0]);
    if (named == kNoField) return UA_STATUSCODE_BADBROWSENAMEINVALID;
    // Reached only with a known field. A field is a variable whose content is its Value attribute,
    // so any other attribute id is refused.
    if (o.attributeId != kValueAttribute) return UA_STATUSCODE_BADATTRIBUTEIDINVALID;
    if (o.indexRange.length > 0) return UA_STATUSCODE_BADINDEXRANGEINVALID;
    *field = named;
    return UA_STATUSCODE_GOOD;
}

// ---- The program ------------------------------------------------------------------

enum Operator : UA_UInt32 {
    kEquals = 0,
    kIsNull = 1,
    kGreaterThan = 2,
    kLessThan = 3,
    kGreaterThanOrEqual = 4,
    kLessThanOrEqual = 5,
    kLike = 6,
    kNot = 7,
    kBetween = 8,
    kInList = 9,
    kAnd = 10,
    kOr = 11,
    kCast = 12,
    kInView = 13,
    kOfType = 14,
    kRelatedTo = 15,
    kBitwiseAnd = 16,
    kBitwiseOr = 17,
};

// Operands each operator takes: a fixed count, or (InList) at least min.
struct Arity {
    bool supported;
    UA_Int32 min;
    UA_Int32 max;
};
// Indexed by the operator's number, so the rows must stay in the order of the Operator enum. For
// example, row 8 is Between with exactly three operands and row 9 is InList with one value and at
// least one candidate. Unsupported operators keep a row so that they get the "unsupported" code
// rather than the "invalid" one.
constexpr Arity kArity[] = {
    {true, 2, 2},  {true, 1, 1},  {true, 2, 2},  {true, 2, 2},  {true, 2, 2},
    {true, 2, 2},  {true, 2, 2},  {true, 1, 1},  {true, 3, 3},  {true, 2, UA_EVENTFILTER_MAX_OPERANDS},
    {true, 2, 2},  {true, 2, 2},  {false, 2, 2}, {false, 1, 1}, {true, 1, 1},
    {false, 6, 6}, {false, 2, 2}, {false, 2, 2},
};
constexpr UA_UInt32 kOperatorCount = sizeof kArity / sizeof kArity[0];

enum OperandKind : UA_Byte { kLiteral, kElement, kAttribute };

// The kind decides which of index and field means anything. The literal is kept initialised for
// all kinds, which lets event_filter_free release it without looking at the kind.
struct Operand {
    UA_Variant literal;  // kLiteral; empty otherwise
    UA_UInt32 index;     // kElement
    OperandKind kind;
    Field field;  // kAttribute
};

// The element's operands are the run of count entries starting at first in the program's operand
// array. Elements therefore own no memory of their own.
struct Element {
    UA_UInt32 op;
    UA_UInt32 first;  // into the operands
    UA_UInt32 count;
};

}  // namespace

// This type sits outside the unnamed namespaces because the public functions take and return
// pointers to it. The three pointers lead into the same allocation as the struct itself, so they
// are never freed separately and the struct cannot be moved by copying its bytes.
struct EventFilterProgram {
    UA_Int32 selectCount;
    UA_Int32 elementCount;
    UA_Int32 operandCount;
    Operand* operands;
    Element* elements;
    Field* selects;
};

namespace {

// Rounds up to the strictest fundamental alignment, so that whatever array follows in the block
// starts on a valid address. With an alignment of 16, a size of 40 becomes (40 + 15) / 16 * 16 =
// 48.
std::size_t round_up(std::size_t n) {
    return (n + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
}

// The counts must have passed within_bounds first, since a negative one would turn into a huge
// size. The select fields come last and need no rounding: a Field takes one byte, so their count
// is also their size and their address may be arbitrary.
EventFilterProgram* program_new(UA_Int32 selects, UA_Int32 elements, UA_Int32 operands) {
    const std::size_t head = round_up(sizeof(EventFilterProgram));
    const std::size_t ops = round_up(sizeof(Operand) * static_cast<std::size_t>(operands));
    const std::size_t els = round_up(sizeof(Element) * static_cast<std::size_t>(elements));
    void* block = heap_alloc(head + ops + els + static_cast<std::size_t>(selects));
    if (block == nullptr) return nullptr;
    auto* bytes = static_cast<unsigned char*>(block);
    // The records are plain data: the block holds them once assigned.
    auto* p = static_cast<EventFilterProgram*>(block);
    *p = EventFilterProgram{selects, elements, operands, nullptr, nullptr, nullptr};
    p->operands = reinterpret_cast<Operand*>(bytes + head);
    p->elements = reinterpret_cast<Element*>(bytes + head + ops);
    p->selects = reinterpret_cast<Field*>(bytes + head + ops + els);
    // Each literal is made an empty variant before anything is compiled. If the compilation stops
    // halfway, event_filter_free can then walk the whole operand array, including the slots that
    // were never reached.
    for (UA_Int32 i = 0; i < operands; ++i) {
        p->operands[i] = Operand{};
        UA_Variant_init(&p->operands[i].literal);
    }
    for (UA_Int32 i = 0; i < elements; ++i) p->elements[i] = Element{};
    for (UA_Int32 i = 0; i < selects; ++i) p->selects[i] = kNoField;
    return p;
}

// ---- Compiling --------------------------------------------------------------------

UA_StatusCode nomem_or(UA_Int32 rc, UA_StatusCode otherwise) {
    // Keeps a shortage of memory apart from a fault in the client's data. The compile functions
    // stop at once on BadOutOfMemory, whereas another code is recorded against its operand or
    // element and the work goes on.
    return rc == UA_RETVAL_NOMEM ? UA_STATUSCODE_BADOUTOFMEMORY : otherwise;
}

// The body of x decoded as the record of the type index, all of it and no
// more; the decoder's code, or UA_RETVAL_INVALID for bytes left over.
UA_Int32 decode_body(const UA_ExtensionObject& x, UA_Int32 type, void* record) {
    // The record is initialised before the first possible return, so it holds defined contents on
    // every path, even when the body is not a byte string and nothing gets decoded.
    UA_[type].init(record);
    if (x.encoding != UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING) return UA_RETVAL_INVALID;
    UA_Int32 pos = 0;
    UA_Int32 rc = UA_[type].decodeBinary(&x.body, &pos, record);
    // A null body has a negative length and counts as zero bytes here. A body of 12 bytes from
    // which the decoder took 8 is refused: the 4 bytes left over mean that the sender's record was
    // not the one it named. The decoded members must be released first, as this success is turned
    // into a failure.
    if (rc == UA_RETVAL_OK && pos != (x.body.length < 0 ? 0 : x.body.length)) {
        member_releases[type](record);  // decoded, but the body holds more
        rc = UA_RETVAL_INVALID;
    }
    if (rc != UA_RETVAL_OK) UA_[type].init(record);  // a failed decoder released its own
    return rc;
}

// The record type an extension object names by its binary encoding, or
// UA_INVALIDTYPE.
UA_Int32 body_type(const UA_ExtensionObject& x) {
    const std::uint32_t id = ns0_number(x.typeId);
    // The id is unsigned but the lookup takes a signed number, so larger values are turned away
    // before the cast could make them negative.
    if (id == ns0::kNone || id > INT32_MAX) return UA_INVALIDTYPE;
    const UA_Int32 type = UA_ns0EncodingToVTableIndex(static_cast<UA_Int32>(id));
    return type < 0 ? UA_INVALIDTYPE : type;
}

// True for a single, present value of exactly this type. The empty variant, an array and a missing
// data pointer all fail, so after this check data[0] may be dereferenced as that type.
bool is_scalar_of(const UA_Variant& v, UA_Int32 type) {
    UA_Int32 index = 0;
    return variant_content_type(v, &index) == UA_RETVAL_OK && index == type &&
           (v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY) == 0 && v.data != nullptr && v.data[0] != nullptr;
}

// Declared ahead because the compiling step validates Like patterns, while the pattern code stands
// further down with the matcher that shares its token rules.
bool pattern_ok(const UA_Variant& v);

// Decodes operand `k` of element `self` into o: GOOD, the operand's code,
// or BadOutOfMemory.
UA_StatusCode compile_operand(const UA_ExtensionObject& x, UA_UInt32 self, UA_Int32 elements, Operand* o) {
    const UA_Int32 type = body_type(x);
    if (type == UA_ELEMENTOPERAND) {
        UA_ElementOperand e;
        const UA_Int32 rc = decode_body(x, UA_ELEMENTOPERAND, &e);
        if (rc != UA_RETVAL_OK) return nomem_or(rc, UA_STATUSCODE_BADFILTEROPERANDINVALID);
        // Forward only: no element reaches itself, however many steps.
        if (e.index <= self || e.index >= static_cast<UA_UInt32>(elements))
            return UA_STATUSCODE_BADFILTEROPERANDINVALID;
        o->kind = kElement;
        o->index = e.index;
        return UA_STATUSCODE_GOOD;
    }
    if (type == UA_LITERALOPERAND) {
        UA_LiteralOperand l;
        const UA_Int32 rc = decode_body(x, UA_LITERALOPERAND, &l);
        if (rc != UA_RETVAL_OK) return nomem_or(rc, UA_STATUSCODE_BADFILTEROPERANDINVALID);
        o->kind = kLiteral;
        // The value is handed over by a shallow copy, so l must not be released here. Doing so
        // would free data that the program still uses and later frees itself.
        o->literal = l.value;  // the program owns it from here
        return UA_STATUSCODE_GOOD;
    }
    if (type == UA_SIMPLEATTRIBUTEOPERAND) {
        UA_SimpleAttributeOperand s;
        const UA_Int32 rc = decode_body(x, UA_SIMPLEATTRIBUTEOPERAND, &s);
        if (rc != UA_RETVAL_OK) return nomem_or(rc, UA_STATUSCODE_BADFILTEROPERANDINVALID);
        Field field = kNoField;
        const UA_StatusCode status = check_attribute(s, &field);
        // The checked operand is reduced to a Field, so its decoded strings are no longer needed.
        // They are released before the status is looked at, which covers the refused case as well.
        UA_SimpleAttributeOperand_deleteMembers(&s);
        if (status != UA_STATUSCODE_GOOD) return status;
        o->kind = kAttribute;
        o->field = field;
        return UA_STATUSCODE_GOOD;
    }
    return UA_STATUSCODE_BADFILTEROPERANDINVALID;  // AttributeOperand and the rest
}

// What an operator asks of its operands beyond their count.
UA_StatusCode check_operands(UA_UInt32 op, const Operand* ops) {
    // of_type reads the operand as a node id without testing its kind. Demanding a scalar NodeId
    // literal at compile time is what makes that read valid.
    if (op == kOfType && (ops[0].kind != kLiteral || !is_scalar_of(ops[0].literal, UA_NODEID)))
        return UA_STATUSCODE_BADFILTEROPERANDINVALID;
    // The pattern must be a literal so that its syntax can be checked once, at compile time. like
    // then never meets a malformed token while events are being evaluated.
    if (op == kLike && (ops[1].kind != kLiteral || !pattern_ok(ops[1].literal)))
        return UA_STATUSCODE_BADFILTEROPERANDINVALID;
    return UA_STATUSCODE_GOOD;
}

// The size is written only after the array exists, so the result never announces entries it does
// not have. For a count of zero the result stays untouched and the call succeeds.
UA_StatusCode new_codes(UA_StatusCode*** block, UA_Int32* size, UA_Int32 n) {
    if (n <= 0) return UA_STATUSCODE_GOOD;
    if (UA_Array_new(reinterpret_cast<void***>(block), n, UA_STATUSCODE) != UA_RETVAL_OK) {
        *block = nullptr;
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    *size = n;
    return UA_STATUSCODE_GOOD;
}

// Compiles element i into the program, its codes into r; GOOD, the
// element's code, or BadOutOfMemory (which ends the compilation).
UA_StatusCode compile_element(const UA_ContentFilterElement* e, UA_UInt32 i, EventFilterProgram* p, UA_UInt32* next,
                              UA_ContentFilterElementResult* r) {
    if (e == nullptr || (e->filterOperandsSize > 0 && e->filterOperands == nullptr))
        return UA_STATUSCODE_BADFILTERELEMENTINVALID;
    if (e->filterOperator >= kOperatorCount) return UA_STATUSCODE_BADFILTEROPERATORINVALID;
    const Arity arity = kArity[e->filterOperator];
    if (!arity.supported) return UA_STATUSCODE_BADFILTEROPERATORUNSUPPORTED;
    const UA_Int32 n = e->filterOperandsSize;
    // The smallest minimum in the table is 1, so an element that passes has at least one operand.
    // evaluate relies on this when it reads the first operand before looking at the operator.
    if (n < arity.min || n > arity.max) return UA_STATUSCODE_BADFILTEROPERANDCOUNTMISMATCH;
    UA_StatusCode status = new_codes(&r->operandStatusCodes, &r->operandStatusCodesSize, n);
    if (status != UA_STATUSCODE_GOOD) return status;
    Element& el = p->elements[i];
    // Reserves the next n operand slots for this element. If element 0 has two operands and
    // element 1 has one, their first values are 0 and 2, and next stands at 3 afterwards. The
    // slots stay reserved even if one of the operands is refused.
    el = Element{e->filterOperator, *next, static_cast<UA_UInt32>(n)};
    *next += static_cast<UA_UInt32>(n);
    for (UA_Int32 k = 0; k < n; ++k) {
        const UA_ExtensionObject* x = e->filterOperands[k];
        const UA_StatusCode code = x == nullptr ? UA_STATUSCODE_BADFILTEROPERANDINVALID
                                                : compile_operand(*x, i, p->elementCount, &p->operands[el.first + k]);
        if (code == UA_STATUSCODE_BADOUTOFMEMORY) return code;
        *r->operandStatusCodes[k] = code;
        // The loop carries on after a bad operand so that the client gets a code for every
        // operand. The element as a whole then reports BadFilterOperandInvalid, whatever the
        // individual codes were.
        if (code != UA_STATUSCODE_GOOD) status = UA_STATUSCODE_BADFILTEROPERANDINVALID;
    }
    if (status != UA_STATUSCODE_GOOD) return status;
    // Runs only when every operand has compiled, because it looks into literals that a refused
    // operand would have left empty.
    return check_operands(el.op, &p->operands[el.first]);
}

// The operands the program holds: those of the elements whose counts can
// be served.
UA_Int32 operand_total(const UA_ContentFilter& where) {
    UA_Int32 total = 0;
    for (UA_Int32 i = 0; i < where.elementsSize; ++i) {
        const UA_ContentFilterElement* e = where.elements[i];
        // This total sizes the operand array, so it must not fall below what compile_element hands
        // out. An element refused for its operator is still counted, which merely leaves empty
        // slots at the end.
        if (e != nullptr && e->filterOperandsSize > 0 && e->filterOperandsSize <= UA_EVENTFILTER_MAX_OPERANDS)
            total += e->filterOperandsSize;
    }
    return total;
}

// A refused clause does not stop the loop: its code goes into the result, its field stays kNoField
// and any tells whether at least one clause was good. The status returned here is about memory,
// not about the clauses.
UA_StatusCode compile_selects(const UA_EventFilter& f, EventFilterProgram* p, UA_EventFilterResult* result, bool* any) {
    UA_StatusCode status =
        new_codes(&result->selectClauseResults, &result->selectClauseResultsSize, f.selectClausesSize);
    for (UA_Int32 i = 0; i < f.selectClausesSize && status == UA_STATUSCODE_GOOD; ++i) {
        const UA_SimpleAttributeOperand* s = f.selectClauses[i];
        Field field = kNoField;
        const UA_StatusCode code = s == nullptr ? UA_STATUSCODE_BADBROWSENAMEINVALID : check_attribute(*s, &field);
        *result->selectClauseResults[i] = code;
        p->selects[i] = field;
        *any = *any || code == UA_STATUSCODE_GOOD;
    }
    return status;
}

// Compiles the where clause; *valid is false once an element is refused.
UA_StatusCode compile_where(const UA_ContentFilter& where, EventFilterProgram* p, UA_ContentFilterResult* r,
                            bool* valid) {
    const UA_Int32 n = where.elementsSize;
    if (n <= 0) return UA_STATUSCODE_GOOD;
    if (UA_Array_new(reinterpret_cast<void***>(&r->elementResults), n, UA_CONTENTFILTERELEMENTRESULT) != UA_RETVAL_OK) {
        r->elementResults = nullptr;
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    // Set as soon as the array exists, since the array stays in the caller's result even if a
    // later element runs out of memory.
    r->elementResultsSize = n;
    UA_UInt32 next = 0;
    for (UA_Int32 i = 0; i < n; ++i) {
        UA_ContentFilterElementResult* er = r->elementResults[i];
        // The index i is passed along because an element operand is valid only if it points beyond
        // its own element. All elements are compiled even after one is refused, so each gets its
        // own status code.
        const UA_StatusCode code = compile_element(where.elements[i], static_cast<UA_UInt32>(i), p, &next, er);
        if (code == UA_STATUSCODE_BADOUTOFMEMORY) return code;
        er->statusCode = code;
        *valid = *valid && code == UA_STATUSCODE_GOOD;
    }
    return UA_STATUSCODE_GOOD;
}

// Runs before any allocation or loop over the arrays. It rejects negative counts and non-zero
// counts without an array. The limit on where elements also guarantees that the fixed results
// table in Evaluation is large enough.
bool within_bounds(const UA_EventFilter& f) {
    const UA_ContentFilter& w = f.whereClause;
    return f.selectClausesSize >= 0 && f.selectClausesSize <= UA_EVENTFILTER_MAX_SELECT_CLAUSES &&
           (f.selectClausesSize == 0 || f.selectClauses != nullptr) && w.elementsSize >= 0 &&
           w.elementsSize <= UA_EVENTFILTER_MAX_WHERE_ELEMENTS && (w.elementsSize == 0 || w.elements != nullptr);
}

// ---- Values --------------------------------------------------------------------------
// An operand's value while an event is evaluated: borrowed from the event
// or the program, or the result of an element.

enum Kind : UA_Byte { kNull, kNumber, kText, kBytes, kId, kExpandedId, kTime, kGuid, kLocalized, kQualified, kOther };

// Which union member is valid follows from kind, and for kNumber from type as well. The pointers
// own nothing, so a Value must not outlive the event or the program it was taken from.
struct Value {
    Kind kind = kNull;
    UA_Byte type = 0;  // kNumber: the built-in type id
    union {
        std::int64_t i;
        std::uint64_t u;
        double d;
        const UA_String* text;
        const UA_NodeId* id;
        const UA_ExpandedNodeId* expanded;
        const UA_Guid* guid;
        const UA_LocalizedText* localized;
        const UA_QualifiedName* qualified;
    };
    Value() : i(0) {}
};

// Built-in type ids of the numbers, and their ranks for the implicit
// conversion of two numbers: the one of lower rank goes to the other's type.
constexpr UA_Byte kBooleanId = 1, kSByteId = 2, kByteId = 3, kInt16Id = 4, kUInt16Id = 5, kInt32Id = 6, kUInt32Id = 7,
                  kInt64Id = 8, kUInt64Id = 9, kFloatId = 10, kDoubleId = 11, kStatusCodeId = 19;

// The position in the array is the rank. UInt16 has rank 3 and Int16 rank 4, so comparing the two
// is done in Int16. The result -1 also serves value_of_variant as the test for "not a number".
// Sizing the loop by sizeof works because the entries are single bytes.
int rank_of(UA_Byte type) {
    constexpr UA_Byte order[] = {kBooleanId, kByteId,  kSByteId,  kUInt16Id, kInt16Id, kStatusCodeId,
                                 kUInt32Id,  kInt32Id, kUInt64Id, kInt64Id,  kFloatId, kDoubleId};
    for (int r = 0; r < static_cast<int>(sizeof order); ++r)
        if (order[r] == type) return r;
    return -1;
}

bool is_signed_type(UA_Byte type) {
    return type == kSByteId || type == kInt16Id || type == kInt32Id || type == kInt64Id;
}

// Widens the number into one of three members: signed types into i, Boolean, StatusCode and
// unsigned types into u, the floating types into d. convert and compare_numbers choose the member
// by the same division, so a new type must be added consistently in all three. The default case
// stands for Double, as callers pass ranked types only.
Value number_of(UA_Byte type, const void* p) {
    Value v;
    v.kind = kNumber;
    v.type = type;
    switch (type) {
        case kBooleanId:
            // Any non-zero byte becomes 1, so two true values compare equal even if their stored
            // bytes differ.
            v.u = *static_cast<const UA_Boolean*>(p) != 0;
            break;
        case kSByteId:
            v.i = *static_cast<const UA_SByte*>(p);
            break;
        case kByteId:
            v.u = *static_cast<const UA_Byte*>(p);
            break;
        case kInt16Id:
            v.i = *static_cast<const UA_Int16*>(p);
            break;
        case kUInt16Id:
            v.u = *static_cast<const UA_UInt16*>(p);
            break;
        case kInt32Id:
            v.i = *static_cast<const UA_Int32*>(p);
            break;
        case kUInt32Id:
        case kStatusCodeId:
            v.u = *static_cast<const UA_UInt32*>(p);
            break;
        case kInt64Id:
            v.i = *static_cast<const UA_Int64*>(p);
            break;
        case kUInt64Id:
            v.u = *static_cast<const UA_UInt64*>(p);
            break;
        case kFloatId:
            v.d = *static_cast<const UA_Float*>(p);
            break;
        default:
            v.d = *static_cast<const UA_Double*>(p);
            break;
    }
    return v;
}

Value value_of_variant(const UA_Variant& var) {
    Value v;
    UA_Int32 index = 0;
    if (variant_content_type(var, &index) != UA_RETVAL_OK || var.data == nullptr) return v;  // empty
    // The array flag is tested before data[0] is read as a scalar. An array yields kOther rather
    // than kNull, so IsNull is false for it while comparisons with it fail.
    if ((var.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY) || var.data[0] == nullptr) {
        v.kind = kOther;  // arrays compare with nothing
        return v;
    }
    const void* p = var.data[0];
    if (index > UA_DIAGNOSTICINFO) {
        v.kind = kOther;
        return v;
    }
    // Built-in type ids start at 1 and the type table at 0, hence the offset. The cast to a byte
    // loses nothing, because indexes beyond the built-in types have been dealt with above.
    const UA_Byte type = static_cast<UA_Byte>(index + 1);
    if (rank_of(type) >= 0) return number_of(type, p);
    switch (index) {
        case UA_STRING:
            v.kind = kText;
            v.text = static_cast<const UA_String*>(p);
            break;
        case UA_BYTESTRING:
        case UA_XMLELEMENT:
            v.kind = kBytes;
            v.text = static_cast<const UA_String*>(p);
            break;
        case UA_DATETIME:
            v.kind = kTime;
            v.i = *static_cast<const UA_DateTime*>(p);
            break;
        case UA_GUID:
            v.kind = kGuid;
            v.guid = static_cast<const UA_Guid*>(p);
            break;
        case UA_NODEID:
            v.kind = kId;
            v.id = static_cast<const UA_NodeId*>(p);
            break;
        case UA_EXPANDEDNODEID:
            v.kind = kExpandedId;
            v.expanded = static_cast<const UA_ExpandedNodeId*>(p);
            break;
        case UA_LOCALIZEDTEXT:
            v.kind = kLocalized;
            v.localized = static_cast<const UA_LocalizedText*>(p);
            break;
        case UA_QUALIFIEDNAME:
            v.kind = kQualified;
            v.qualified = static_cast<const UA_QualifiedName*>(p);
            break;
        default:
            v.kind = kOther;
            break;
    }
    return v;
}

// The mask decides, not the strings: a message with only a locale counts as present, and one with
// neither part is null.
bool has_message(const UA_LocalizedText& t) {
    return (t.encodingMask & (UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT | UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_LOCALE)) != 0;
}

Value text_value(Kind kind, const UA_String* s) {
    Value v;
    v.kind = kind;
    v.text = s;
    return v;
}
// A null node id becomes an empty value, so IsNull is true for it and a selected field stays
// empty. The id is taken by reference and its address kept, so it must belong to the event and not
// to a temporary.
Value id_value(const UA_NodeId& id) {
    Value v;
    if (is_null_id(id)) return v;
    v.kind = kId;
    v.id = &id;
    return v;
}
// Zero stands for a time that was not set, which matches what UA_Event_init stores.
Value time_value(UA_DateTime t) {
    Value v;
    if (t == 0) return v;
    v.kind = kTime;
    v.i = t;
    return v;
}

// The event's field, or an empty value for one the event lacks.
Value value_of_field(const UA_Event& e, Field f) {
    Value v;
    switch (f) {
        case kEventId:
            return e.eventId.length > 0 ? text_value(kBytes, &e.eventId) : v;
        case kEventType:
            return id_value(e.eventType);
        case kSourceNode:
            return id_value(e.sourceNode);
        case kSourceName:
            // The source name counts as present even when it has no characters, since only a
            // negative length is null. The event id is stricter and needs at least one byte.
            return e.sourceName.length >= 0 ? text_value(kText, &e.sourceName) : v;
        case kEventTime:
            return time_value(e.time);
        case kReceiveTime:
            return time_value(e.receiveTime);
        case kMessage:
            if (!has_message(e.message)) return v;
            v.kind = kLocalized;
            v.localized = &e.message;
            return v;
        case kSeverity:
            // Severity has no null form: 0 is an ordinary value, so IsNull on it is false.
            return number_of(kUInt16Id, &e.severity);
        case kNoField:
            return v;
    }
    return v;
}

// ---- Comparing -----------------------------------------------------------------------

enum Order { kLess, kEqual, kGreater, kUnequal, kIncomparable };

template <typename T>
Order order_of(T a, T b) {
    return a < b ? kLess : (b < a ? kGreater : kEqual);
}

// A number in the type `to` of higher rank, as a signed or unsigned integer
// or a double; false when its value does not fit there.
bool convert(const Value& from, UA_Byte to, Value* out) {
    *out = from;
    out->type = to;
    const bool from_float = from.type == kFloatId || from.type == kDoubleId;
    if (to == kFloatId || to == kDoubleId) {
        double d = from_float                  ? from.d
                   : is_signed_type(from.type) ? static_cast<double>(from.i)
                                               : static_cast<double>(from.u);
        // Passing through float gives the integer the same rounding as the Float it meets. Int32
        // 16777217 becomes 16777216 and therefore equals the Float 16777216. Without this step the
        // two would differ by one.
        if (to == kFloatId) d = static_cast<float>(d);
        out->d = d;
        return true;
    }
    if (from_float) return false;  // a higher rank is never lower than Float
    if (from.type == to) return true;
    struct Range {
        UA_Byte type;
        std::int64_t min;
        std::uint64_t max;
    };
    constexpr Range kRanges[] = {
        {kSByteId, INT8_MIN, INT8_MAX},   {kInt16Id, INT16_MIN, INT16_MAX}, {kUInt16Id, 0, UINT16_MAX},
        {kInt32Id, INT32_MIN, INT32_MAX}, {kUInt32Id, 0, UINT32_MAX},       {kStatusCodeId, 0, UINT32_MAX},
        {kInt64Id, INT64_MIN, INT64_MAX}, {kUInt64Id, 0, UINT64_MAX},       {kByteId, 0, UINT8_MAX}};
    for (const Range& r : kRanges) {
        if (r.type != to) continue;
        if (is_signed_type(from.type)) {
            // The test for a positive value comes before the cast, as a negative number would
            // become a huge unsigned one and wrongly exceed max. Int16 -1 fits Int32 (it is above
            // min) but not UInt32, whose min is 0.
            if (from.i < r.min || (from.i > 0 && static_cast<std::uint64_t>(from.i) > r.max)) return false;
            // When signedness changes, the value must be stored through the other union member,
            // because compare_numbers picks i or u by the target type alone.
            if (!is_signed_type(to)) out->u = static_cast<std::uint64_t>(from.i);
        } else {
            if (from.u > r.max) return false;
            if (is_signed_type(to)) out->i = static_cast<std::int64_t>(from.u);
        }
        return true;
    }
    return false;
}

// Both numbers are brought to the type of higher rank. If one does not fit there, they are
// incomparable rather than ordered: UInt32 3000000000 against Int32 5 is compared as Int32, which
// cannot hold the first, so neither "greater" nor "less" is true. NaN is incomparable for the same
// purpose.
Order compare_numbers(const Value& a, const Value& b) {
    const UA_Byte to = rank_of(a.type) >= rank_of(b.type) ? a.type : b.type;
    Value x, y;
    if (!convert(a, to, &x) || !convert(b, to, &y)) return kIncomparable;
    if (to == kFloatId || to == kDoubleId) {
        if (std::isnan(x.d) || std::isnan(y.d)) return kIncomparable;
        return order_of(x.d, y.d);
    }
    return is_signed_type(to) ? order_of(x.i, y.i) : order_of(x.u, y.u);
}

// Bytewise order with the shorter string first when one is a prefix of the other: "ab" comes
// before "abc" by length 2 against 3. Null and empty strings both count as length 0 and so are
// equal. memcmp is skipped then, since the data pointer may be null.
Order compare_bytes(const UA_String& a, const UA_String& b) {
    const std::size_t la = a.length > 0 ? static_cast<std::size_t>(a.length) : 0;
    const std::size_t lb = b.length > 0 ? static_cast<std::size_t>(b.length) : 0;
    const int c = la == 0 || lb == 0 ? 0 : std::memcmp(a.data, b.data, la < lb ? la : lb);
    return c < 0 ? kLess : c > 0 ? kGreater : order_of(la, lb);
}

Order equality(bool same) {
    return same ? kEqual : kUnequal;
}

bool same_expanded(const UA_ExpandedNodeId& a, const UA_ExpandedNodeId& b) {
    return same_id(a.nodeId, b.nodeId) && same_text(a.namespaceUri, b.namespaceUri) && a.serverIndex == b.serverIndex;
}

// A string against a localized text compares with its text; a node id
// against an expanded one as an expanded one of this server.
Order compare_mixed(const Value& a, const Value& b) {
    if (a.kind == kText && b.kind == kLocalized) return equality(same_text(*a.text, b.localized->text));
    if (a.kind == kId && b.kind == kExpandedId) {
        const UA_ExpandedNodeId& x = *b.expanded;
        return equality(x.namespaceUri.length <= 0 && x.serverIndex == 0 && same_id(*a.id, x.nodeId));
    }
    return kIncomparable;
}

// Only numbers, texts and times have an order. For the other kinds the answer is equal or unequal,
// so GreaterThan and LessThan are both false on them. Two empty values fall to the default and are
// incomparable, which means that null does not equal null.
Order compare(const Value& a, const Value& b) {
    if (a.kind == kNumber && b.kind == kNumber) return compare_numbers(a, b);
    if (a.kind != b.kind) {
        const Order o = compare_mixed(a, b);
        // compare_mixed knows each pair in one direction only, so a failure leads to a second try
        // with the sides swapped. That is harmless because its answers are symmetric: equality
        // does not change with the order.
        if (o != kIncomparable) return o;
        return compare_mixed(b, a);
    }
    switch (a.kind) {
        case kText:
            return compare_bytes(*a.text, *b.text);
        case kBytes:
            return equality(compare_bytes(*a.text, *b.text) == kEqual);
        case kTime:
            return order_of(a.i, b.i);
        case kId:
            return equality(same_id(*a.id, *b.id));
        case kExpandedId:
            return equality(same_expanded(*a.expanded, *b.expanded));
        case kGuid:
            return equality(std::memcmp(a.guid, b.guid, sizeof(UA_Guid)) == 0);
        case kLocalized:
            // The locale is left out, so the same text in two locales compares equal.
            return equality(same_text(a.localized->text, b.localized->text));
        case kQualified:
            return equality(a.qualified->namespaceIndex == b.qualified->namespaceIndex &&
                            same_text(a.qualified->name, b.qualified->name));
        default:
            return kIncomparable;
    }
}

// ---- Like ------------------------------------------------------------------------------
// % any run of bytes, _ any one byte, [set] one byte of a set of bytes and
// ranges ([^set] one outside it), \ takes the next byte as it is.

struct Pattern {
    const UA_Byte* p;
    std::size_t n;
};

// The end of the token at i (one past it), or 0 for a malformed one.
std::size_t token_end(const Pattern& pat, std::size_t i) {
    // A backslash takes the next byte with it and is malformed at the very end of the pattern. In
    // a set the first closing bracket can be a member: for "[]a]" the scan steps over the byte at
    // 1, finds the end at 3 and returns 4. Since 0 is never a valid end, it can mark the malformed
    // case.
    if (pat.p[i] == '\\') return i + 1 < pat.n ? i + 2 : 0;
    if (pat.p[i] != '[') return i + 1;
    std::size_t k = i + 1;
    if (k < pat.n && pat.p[k] == '^') ++k;
    if (k < pat.n && pat.p[k] == ']') ++k;  // a leading ] belongs to the set
    while (k < pat.n && pat.p[k] != ']') ++k;
    return k < pat.n ? k + 1 : 0;
}

// The token must already have a valid end, which guarantees that the bytes after the opening
// bracket exist. The set's members lie from k up to, but not including, the closing bracket at end
// - 1.
bool in_set(const Pattern& pat, std::size_t i, std::size_t end, UA_Byte c) {
    std::size_t k = i + 1;
    const bool negated = pat.p[k] == '^';
    if (negated) ++k;
    bool found = false;
    for (const std::size_t last = end - 1; k < last; ++k) {
        // A hyphen makes a range only with a member on both sides inside the set. In "[a-c]" the
        // closing bracket is at 4, so at k = 1 the test 3 < 4 holds and a to c is one range. In
        // "[a-]" the test 3 < 3 fails, and "a" and "-" are two plain members.
        if (k + 2 < last && pat.p[k + 1] == '-') {
            found = found || (c >= pat.p[k] && c <= pat.p[k + 2]);
            k += 2;
        } else {
            found = found || c == pat.p[k];
        }
    }
    return found != negated;
}

// Whether the token at i (ending at end, not %) matches the byte c.
bool token_matches(const Pattern& pat, std::size_t i, std::size_t end, UA_Byte c) {
    switch (pat.p[i]) {
        case '_':
            return true;
        case '\\':
            return pat.p[i + 1] == c;
        case '[':
            return in_set(pat, i, end, c);
        default:
            return pat.p[i] == c;
    }
}

// Greedy with one point to return to, the last %: the work is at most the
// text's length times the pattern's.
bool like(const UA_String& text, const Pattern& pat) {
    // A null text is treated as an empty one, so it matches a pattern made of "%" alone and the
    // empty pattern.
    const std::size_t n = text.length > 0 ? static_cast<std::size_t>(text.length) : 0;
    std::size_t t = 0, i = 0, star = SIZE_MAX, star_t = 0;
    while (t < n) {
        // Records where to resume: star is the pattern position after the %, star_t the text
        // position at which it so far covers nothing. An earlier % can be forgotten, since giving
        // it more text could not help beyond what the later one can absorb.
        if (i < pat.n && pat.p[i] == '%') {
            star = ++i;
            star_t = t;
            continue;
        }
        const std::size_t end = i < pat.n ? token_end(pat, i) : 0;
        if (end != 0 && token_matches(pat, i, end, text.data[t])) {
            i = end;
            ++t;
        } else if (star != SIZE_MAX) {
            // Lets the last % swallow one more byte and tries the rest again. For "abcb" against
            // "a%b", the first b matches but leaves text over, so the search resumes at c, fails
            // there, resumes at the last b and succeeds with both sides used up.
            i = star;
            t = ++star_t;
        } else {
            return false;
        }
    }
    while (i < pat.n && pat.p[i] == '%') ++i;
    // With the text used up, whatever is left of the pattern must be % tokens, which match nothing
    // at all. Anything else still demands a byte.
    return i == pat.n;
}

bool pattern_ok(const UA_Variant& v) {
    if (!is_scalar_of(v, UA_STRING)) return false;
    const auto* s = static_cast<const UA_String*>(v.data[0]);
    const std::size_t n = s->length > 0 ? static_cast<std::size_t>(s->length) : 0;
    // The length limit bounds the cost of like, which can grow with the product of text and
    // pattern lengths for each event.
    if (n > UA_EVENTFILTER_MAX_PATTERN) return false;
    const Pattern pat{s->data, n};
    for (std::size_t i = 0; i < n;) {
        const std::size_t end = token_end(pat, i);
        if (end == 0) return false;
        i = end;
    }
    return true;
}

// ---- Evaluating ----------------------------------------------------------------------

enum Truth : UA_Byte { kFalse, kTrue, kUnknown };

// Lives for one event. An entry of results is meaningful once its element has been evaluated,
// which the backward loop in event_filter_matches ensures before an earlier element reads it.
struct Evaluation {
    const EventFilterProgram& p;
    const UA_Event& e;
    IsSubtypeFn is_subtype;
    void* context;
    Truth results[UA_EVENTFILTER_MAX_WHERE_ELEMENTS];
};

Value operand_value(const Evaluation& ev, const Operand& o) {
    if (o.kind == kLiteral) return value_of_variant(o.literal);
    if (o.kind == kAttribute) return value_of_field(ev.e, o.field);
    const Truth t = ev.results[o.index];
    // An unknown result of another element turns into an empty value. IsNull over such an element
    // is therefore true, and And, Or and Not see it as unknown again through truth_of.
    if (t == kUnknown) return Value{};
    const UA_Boolean b = t == kTrue;
    // Passing the address of a local is fine here because number_of copies the number into the
    // Value and keeps no pointer.
    return number_of(kBooleanId, &b);
}

// A Boolean operand's truth; any other value is unknown.
Truth truth_of(const Value& v) {
    if (v.kind != kNumber || v.type != kBooleanId) return kUnknown;
    return v.u != 0 ? kTrue : kFalse;
}

Truth truth(bool b) {
    return b ? kTrue : kFalse;
}

// The answer is true or false, never unknown: an incomparable pair makes every comparison false.
// So if an event lacks its source name, Equals on it is false and Not over that Equals is true.
Truth compared(UA_UInt32 op, const Value& a, const Value& b) {
    const Order o = compare(a, b);
    switch (op) {
        case kEquals:
            return truth(o == kEqual);
        case kGreaterThan:
            return truth(o == kGreater);
        case kLessThan:
            return truth(o == kLess);
        case kGreaterThanOrEqual:
            return truth(o == kGreater || o == kEqual);
        default:
            return truth(o == kLess || o == kEqual);  // kLessThanOrEqual
    }
}

// Three-valued logic. False decides And and true decides Or, whatever the other side is; only then
// does an unknown side count. False And unknown is false, while true And unknown is unknown.
Truth logical(UA_UInt32 op, Truth a, Truth b) {
    const Truth decisive = op == kAnd ? kFalse : kTrue;
    if (a == decisive || b == decisive) return decisive;
    if (a == kUnknown || b == kUnknown) return kUnknown;
    return op == kAnd ? kTrue : kFalse;
}

// An exact match is settled without the callback. A null callback is allowed, and then only the
// exact type matches, not its subtypes.
Truth of_type(const Evaluation& ev, const Value& wanted) {
    const UA_NodeId& type = ev.e.eventType;
    if (same_id(type, *wanted.id)) return kTrue;
    return truth(ev.is_subtype != nullptr && ev.is_subtype(ev.context, type, *wanted.id));
}

// A left side that is neither a string nor a localized text, including a missing one, gives false
// rather than unknown. The pattern needs no such test, since check_operands admitted only a scalar
// string literal.
Truth like_text(const Value& text, const Value& pattern) {
    const UA_String* s = text.kind == kText ? text.text : text.kind == kLocalized ? &text.localized->text : nullptr;
    if (s == nullptr) return kFalse;
    const std::size_t n = pattern.text->length > 0 ? static_cast<std::size_t>(pattern.text->length) : 0;
    return truth(like(*s, Pattern{pattern.text->data, n}));
}

// Both sides of And and Or are always looked up, which costs little because element results are
// already in the table. The number of operands was checked at compile time, so ops[1] and ops[2]
// exist for the operators that read them.
Truth evaluate(const Evaluation& ev, const Element& el) {
    const Operand* ops = ev.p.operands + el.first;
    const Value a = operand_value(ev, ops[0]);
    switch (el.op) {
        case kIsNull:
            return truth(a.kind == kNull);
        case kNot: {
            const Truth t = truth_of(a);
            return t == kUnknown ? kUnknown : truth(t == kFalse);
        }
        case kOfType:
            return of_type(ev, a);
        case kAnd:
        case kOr:
            return logical(el.op, truth_of(a), truth_of(operand_value(ev, ops[1])));
        case kLike:
            return like_text(a, operand_value(ev, ops[1]));
        case kBetween: {
            // Both bounds are included: severity 500 between 100 and 500 gives kGreater and
            // kEqual, which is true. If either bound cannot be compared with the value, the result
            // is false.
            const Order lo = compare(a, operand_value(ev, ops[1]));
            const Order hi = compare(a, operand_value(ev, ops[2]));
            return truth((lo == kGreater || lo == kEqual) && (hi == kLess || hi == kEqual));
        }
        case kInList:
            for (UA_UInt32 k = 1; k < el.count; ++k)
                if (compare(a, operand_value(ev, ops[k])) == kEqual) return kTrue;
            return kFalse;
        default:
            return compared(el.op, a, operand_value(ev, ops[1]));
    }
}

// ---- Selecting -------------------------------------------------------------------------

UA_Int32 set_field(UA_Variant* out, const UA_Event& e, Field f) {
    const Value v = value_of_field(e, f);
    switch (v.kind) {
        case kNull:
            return UA_RETVAL_OK;
        case kNumber:
            // Severity is the one numeric field, so the original 16-bit member is copied instead
            // of the widened number in v, which would have the wrong size for UInt16.
            return UA_Variant_copySetValue(out, UA_UINT16, &e.severity);
        case kBytes:
            return UA_Variant_copySetValue(out, UA_BYTESTRING, v.text);
        case kText:
            return UA_Variant_copySetValue(out, UA_STRING, v.text);
        case kId:
            return UA_Variant_copySetValue(out, UA_NODEID, v.id);
        case kTime:
            return UA_Variant_copySetValue(out, UA_DATETIME, &v.i);
        case kLocalized:
            return UA_Variant_copySetValue(out, UA_LOCALIZEDTEXT, v.localized);
        default:
            return UA_RETVAL_ERROR;  // no field has another kind
    }
}

}  // namespace

// On failure the program is freed and out stays null, but the codes written into result remain,
// since they tell the client which clause or operand was refused. The caller owns result in either
// case.
UA_StatusCode event_filter_compile(const UA_EventFilter& filter, UA_EventFilterResult* result,
                                   EventFilterProgram** out) {
    *out = nullptr;
    if (!within_bounds(filter)) return UA_STATUSCODE_BADMONITOREDITEMFILTERINVALID;
    const UA_ContentFilter& where = filter.whereClause;
    EventFilterProgram* p = program_new(filter.selectClausesSize, where.elementsSize, operand_total(where));
    if (p == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    bool any_select = false;
    bool where_valid = true;
    UA_StatusCode status = compile_selects(filter, p, result, &any_select);
    if (status == UA_STATUSCODE_GOOD) status = compile_where(where, p, &result->whereClauseResult, &where_valid);
    // A filter needs at least one good select clause but a wholly good where clause. Some refused
    // selects are tolerated and give empty fields, whereas one refused element would change which
    // events pass.
    if (status == UA_STATUSCODE_GOOD && (!any_select || !where_valid)) status = UA_STATUSCODE_BADEVENTFILTERINVALID;
    if (status != UA_STATUSCODE_GOOD) {
        event_filter_free(p);
        return status;
    }
    *out = p;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode event_filter_compile_extension(const UA_ExtensionObject& filter, UA_EventFilterResult* result,
                                             EventFilterProgram** out) {
    *out = nullptr;
    // Another filter type or an XML body is unsupported. The right type with no body passes this
    // test and is then reported as invalid by decode_body, so the client can tell the two cases
    // apart.
    if (body_type(filter) != UA_EVENTFILTER || filter.encoding == UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISXML)
        return UA_STATUSCODE_BADMONITOREDITEMFILTERUNSUPPORTED;
    UA_EventFilter f;
    const UA_Int32 rc = decode_body(filter, UA_EVENTFILTER, &f);
    if (rc != UA_RETVAL_OK) return nomem_or(rc, UA_STATUSCODE_BADMONITOREDITEMFILTERINVALID);
    const UA_StatusCode status = event_filter_compile(f, result, out);
    // The decoded filter can go as soon as the compilation returns, whatever its status: the
    // program keeps field numbers and literals it decoded itself, and no pointers into f.
    UA_EventFilter_deleteMembers(&f);
    return status;
}

bool event_filter_matches(const EventFilterProgram* p, const UA_Event& e, IsSubtypeFn is_subtype, void* context) {
    if (p->elementCount == 0) return true;
    Evaluation ev{*p, e, is_subtype, context, {}};
    // Last to first is essential, as an element reads results of higher indexes only. With And at
    // 0 over elements 1 and 2, the order is 2, 1, 0, and the And finds both answers ready. Any
    // other order would read entries that still hold their initial kFalse.
    for (UA_Int32 i = p->elementCount - 1; i >= 0; --i) ev.results[i] = evaluate(ev, p->elements[i]);
    // Element 0 is the root of the clause. An unknown outcome does not let the event through, and
    // elements that the root does not reach have no say.
    return ev.results[0] == kTrue;
}

UA_StatusCode event_filter_select(const EventFilterProgram* p, const UA_Event& e, UA_EventFieldList* out) {
    const UA_Int32 n = p->selectCount;
    if (n == 0) return UA_STATUSCODE_GOOD;
    if (UA_Array_new(reinterpret_cast<void***>(&out->eventFields), n, UA_VARIANT) != UA_RETVAL_OK) {
        out->eventFields = nullptr;
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    UA_Int32 rc = UA_RETVAL_OK;
    // Stops at the first failed copy. The array is then deleted as a whole, so the caller gets the
    // full list or none of it, and eventFieldsSize is set only for the full one.
    for (UA_Int32 i = 0; i < n && rc == UA_RETVAL_OK; ++i) rc = set_field(out->eventFields[i], e, p->selects[i]);
    if (rc != UA_RETVAL_OK) {
        UA_Array_delete(reinterpret_cast<void***>(&out->eventFields), n, UA_VARIANT);
        out->eventFields = nullptr;
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    out->eventFieldsSize = n;
    return UA_STATUSCODE_GOOD;
}

void event_filter_free(EventFilterProgram* p) {
    if (p == nullptr) return;
    // Literals may own memory outside the block, so they are released before the block that holds
    // them. The other operand kinds still have their initial empty variant, and the elements and
    // selects own nothing.
    for (UA_Int32 i = 0; i < p->operandCount; ++i) UA_Variant_deleteMembers(&p->operands[i].literal);
    heap_free(p);
}

}  // namespace ua

extern "C" {

void UA_Event_init(UA_Event* e) {
    if (e == nullptr) return;
    UA_ByteString_init(&e->eventId);
    UA_NodeId_init(&e->eventType);
    UA_NodeId_init(&e->sourceNode);
    UA_String_init(&e->sourceName);
    e->time = 0;
    e->receiveTime = 0;
    UA_LocalizedText_init(&e->message);
    e->severity = 0;
}

// Ends by initialising the event again, so it holds no dangling pointers and may be reused or
// released a second time.
void UA_Event_deleteMembers(UA_Event* e) {
    if (e == nullptr) return;
    UA_ByteString_deleteMembers(&e->eventId);
    UA_NodeId_deleteMembers(&e->eventType);
    UA_NodeId_deleteMembers(&e->sourceNode);
    UA_String_deleteMembers(&e->sourceName);
    UA_LocalizedText_deleteMembers(&e->message);
    UA_Event_init(e);
}

UA_Int32 UA_Event_copy(const UA_Event* src, UA_Event* dst) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    // dst is overwritten without being released, so it must not own anything on entry. Starting
    // from an empty event also means that the cleanup after a failed copy meets defined contents
    // in every member.
    UA_Event_init(dst);
    UA_Int32 rc = UA_ByteString_copy(&src->eventId, &dst->eventId);
    // The codes are joined with a bitwise or, so one failure among the copies shows at the end.
    // The mixed value itself has no meaning, which is why a fixed UA_RETVAL_NOMEM is returned in
    // its place.
    rc |= UA_NodeId_copy(&src->eventType, &dst->eventType);
    rc |= UA_NodeId_copy(&src->sourceNode, &dst->sourceNode);
    rc |= UA_String_copy(&src->sourceName, &dst->sourceName);
    rc |= UA_LocalizedText_copy(&src->message, &dst->message);
    dst->time = src->time;
    dst->receiveTime = src->receiveTime;
    dst->severity = src->severity;
    if (rc != UA_RETVAL_OK) {
        UA_Event_deleteMembers(dst);
        return UA_RETVAL_NOMEM;
    }
    return UA_RETVAL_OK;
}

}  // extern "C"
