// The event filter: compiling filters (with the codes of what it refuses),
// the where clause over one event, the selected fields, hostile filters and
// every allocation refused in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "addrspace/store.h"
#include "services/event_filter.h"
#include "sweep.h"
#include "test_support.h"
#include "ua_statuscodes.h"

namespace {

using test::AllocationRun;
using test::fail_each_allocation;

constexpr UA_UInt32 kBaseEventType = UA_NS0ID_BASEEVENTTYPE;
// Default attribute of a clause. Only two clauses here ask for another one: attribute 1 together
// with an empty path, which compiles, and attribute 4, which gets BADATTRIBUTEIDINVALID.
constexpr UA_UInt32 kValue = 13;
// The tests rely on the order of times around this value, not on the date itself: the event is
// received 10 ticks later, and the where clause compares against one tick earlier.
constexpr UA_DateTime kTime = 133000000000000000LL;

// Unscoped and based on UA_UInt32 so that an operator converts silently to Element::op, which
// stays a plain number. That lets a test also pass a value outside this list, such as 99.
enum Op : UA_UInt32 {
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
    kOfType = 14,
};

// ---- Building filters --------------------------------------------------------------

// A select clause or simple attribute operand: "Severity", "1:Severity"
// (namespace 1), "Message/Text" (two elements), "" (no path).
struct Clause {
    // Split at each slash into browse path elements. A leading digit and colon give an element its
    // namespace; without them it stays as initialised.
    const char* path;
    UA_UInt16 typeNs = 0;
    UA_UInt32 typeId = kBaseEventType;
    UA_UInt32 attributeId = kValue;
    // Null leaves the operand's index range as its initialisation made it. A non-null range makes
    // the compiler refuse the clause.
    const char* indexRange = nullptr;
};

// Needs an operand that is already initialised, because an absent path or index range is simply
// not written. The strings and the path array it allocates belong to the operand, so whoever owns
// the operand must release its members.
void fill_clause(UA_SimpleAttributeOperand* o, const Clause& c) {
    o->typeDefinitionId = ua::numeric_id(c.typeNs, c.typeId);
    o->attributeId = c.attributeId;
    if (c.indexRange != nullptr) UA_String_copycstring(c.indexRange, &o->indexRange);
    std::vector<std::string> names;
    // For "Message/Text" the first pass finds the slash at 7, stores "Message" and keeps "Text".
    // The second finds none, so substr takes the whole rest and the loop ends. An empty path never
    // enters the loop, and a trailing slash adds no empty name.
    for (std::string rest = c.path; !rest.empty();) {
        const std::size_t slash = rest.find('/');
        names.push_back(rest.substr(0, slash));
        rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
    }
    // Without names the operand must not get an array at all: the condition id is asked for by
    // exactly this missing path.
    if (names.empty()) return;
    o->browsePathSize = static_cast<UA_Int32>(names.size());
    // The library's arrays hold pointers to separately allocated elements, hence the triple
    // pointer cast here and the arrow access below.
    UA_Array_new(reinterpret_cast<void***>(&o->browsePath), o->browsePathSize, UA_QUALIFIEDNAME);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string name = names[i];
        // Reads one-digit namespaces only: "1:Severity" gives namespace 1 and "Severity". In
        // "12:X" the second character is no colon, so the whole text would become the name. The
        // character before the colon is not checked to be a digit.
        if (name.size() > 2 && name[1] == ':') {
            o->browsePath[i]->namespaceIndex = static_cast<UA_UInt16>(name[0] - '0');
            name = name.substr(2);
        }
        UA_String_copycstring(name.c_str(), &o->browsePath[i]->name);
    }
}

// An operand as it travels: the encoding id of its record and its body.
struct Operand {
    // The id of the record's binary encoding, not the table index the library uses for the type.
    // Tests may set an id that belongs to no operand, such as 999.
    UA_Int32 encodingId;
    // Raw bytes rather than a record, so that a test can shorten or lengthen them and hand the
    // compiler a malformed operand.
    std::vector<UA_Byte> body;
};

// Takes over what the record owns: the bytes are made first, then the record's members are
// released. The caller must not use or release the record afterwards. The type index, T and the
// release function have to name the same record type, as nothing checks that the index agrees.
template <typename T>
Operand encoded(UA_Int32 type, T* record, UA_Int32 (*release)(T*)) {
    Operand o{UA_VTableIndexToNs0Encoding(type), test::encode(record, type)};
    release(record);
    return o;
}

// The index is a position in the where clause's element list, counted from 0. The compiler accepts
// only positions after the referring element, so helpers place referenced elements behind their
// users.
Operand element(UA_UInt32 index) {
    UA_ElementOperand e{index};
    return encoded<UA_ElementOperand>(UA_ELEMENTOPERAND, &e, UA_ElementOperand_deleteMembers);
}

Operand field(Clause c) {
    UA_SimpleAttributeOperand s;
    UA_SimpleAttributeOperand_init(&s);
    fill_clause(&s, c);
    return encoded<UA_SimpleAttributeOperand>(UA_SIMPLEATTRIBUTEOPERAND, &s, UA_SimpleAttributeOperand_deleteMembers);
}

// Copies the value into the variant, so the caller keeps its own and still has to release it. A
// null value leaves the variant empty and the type index unused.
Operand literal(UA_Int32 type, const void* value) {
    UA_LiteralOperand l;
    UA_LiteralOperand_init(&l);
    if (value != nullptr) UA_Variant_copySetValue(&l.value, type, value);
    return encoded<UA_LiteralOperand>(UA_LITERALOPERAND, &l, UA_LiteralOperand_deleteMembers);
}

// T is deduced from the argument and then read through a void pointer as the given type, so both
// must agree in size. That is why callers write 501u for UInt32 or cast -1 to UA_SByte: a plain
// int would be read wrongly.
template <typename T>
Operand lit(UA_Int32 type, T value) {
    return literal(type, &value);
}
// The literal is already encoded to bytes when it comes back, so the temporary string can be
// released before the operand is used.
Operand text(const char* s) {
    UA_String v;
    UA_String_copycstring(s, &v);
    Operand o = literal(UA_STRING, &v);
    UA_String_deleteMembers(&v);
    return o;
}
Operand id(UA_UInt16 ns, UA_UInt32 n) {
    return lit(UA_NODEID, ua::numeric_id(ns, n));
}
Operand empty_literal() {
    return literal(UA_INT32, nullptr);
}

// Its place in the where vector is the index that element() refers to. The order of the operands
// counts too: the left side comes first, and for InList and Between the tested value does.
struct Element {
    UA_UInt32 op;
    std::vector<Operand> operands;
};

// An EventFilter the test owns.
class Filter {
  public:
    // Initialises the whole filter first, so that lists left empty keep a valid state for the
    // destructor and the encoder. Everything allocated afterwards hangs off f_ and is released
    // with it.
    Filter(const std::vector<Clause>& selects, const std::vector<Element>& where) {
        UA_EventFilter_init(&f_);
        if (!selects.empty()) {
            f_.selectClausesSize = static_cast<UA_Int32>(selects.size());
            UA_Array_new(reinterpret_cast<void***>(&f_.selectClauses), f_.selectClausesSize, UA_SIMPLEATTRIBUTEOPERAND);
            for (std::size_t i = 0; i < selects.size(); ++i) fill_clause(f_.selectClauses[i], selects[i]);
        }
        if (where.empty()) return;
        UA_ContentFilter& w = f_.whereClause;
        w.elementsSize = static_cast<UA_Int32>(where.size());
        UA_Array_new(reinterpret_cast<void***>(&w.elements), w.elementsSize, UA_CONTENTFILTERELEMENT);
        for (std::size_t i = 0; i < where.size(); ++i) fill_element(w.elements[i], where[i]);
    }
    ~Filter() { UA_EventFilter_deleteMembers(&f_); }
    // f_ holds raw pointers that the destructor releases, so a member-wise copy would release them
    // twice.
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
    const UA_EventFilter& get() const { return f_; }
    UA_EventFilter& get() { return f_; }

    // The filter as a monitored item's parameters carry it.
    std::vector<UA_Byte> body() const { return test::encode(&f_, UA_EVENTFILTER); }

  private:
    static void fill_element(UA_ContentFilterElement* e, const Element& wanted) {
        e->filterOperator = wanted.op;
        // Leaves the operand list as initialised, which is how the "And of none" case reaches the
        // compiler.
        if (wanted.operands.empty()) return;
        e->filterOperandsSize = static_cast<UA_Int32>(wanted.operands.size());
        UA_Array_new(reinterpret_cast<void***>(&e->filterOperands), e->filterOperandsSize, UA_EXTENSIONOBJECT);
        for (std::size_t k = 0; k < wanted.operands.size(); ++k) {
            UA_ExtensionObject* x = e->filterOperands[k];
            const Operand& o = wanted.operands[k];
            x->typeId = ua::numeric_id(0, static_cast<UA_UInt32>(o.encodingId));
            // Operands go in as encoded bytes, as they would arrive from a client, so compiling a
            // Filter also exercises the decoding of its operands, even when the filter itself is
            // passed as a structure.
            x->encoding = UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING;
            UA_ByteString_newMembers(&x->body, static_cast<UA_Int32>(o.body.size()));
            // An operand may have an empty body, as the one with id 999 does. The data pointer of
            // an empty vector may be null, and memcpy must not be given a null pointer even for
            // zero bytes.
            if (!o.body.empty()) std::memcpy(x->body.data, o.body.data(), o.body.size());
        }
    }
    UA_EventFilter f_;
};

// A compilation: the result and the program, released at the end.
struct Compiled {
    UA_EventFilterResult result;
    ua::EventFilterProgram* program = nullptr;
    UA_StatusCode status;
    // The result is initialised before the call so that the destructor can release it whatever the
    // outcome. The program starts as null and the tests expect it to stay so on failure, which
    // means the destructor also passes null to event_filter_free.
    explicit Compiled(const UA_EventFilter& f) {
        UA_EventFilterResult_init(&result);
        status = ua::event_filter_compile(f, &result, &program);
    }
    explicit Compiled(const UA_ExtensionObject& x) {
        UA_EventFilterResult_init(&result);
        status = ua::event_filter_compile_extension(x, &result, &program);
    }
    ~Compiled() {
        ua::event_filter_free(program);
        UA_EventFilterResult_deleteMembers(&result);
    }
    // Owns both the program and the result's arrays, so a copy would free them a second time.
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
    // A missing result gives 0xFFFFFFFF, which no test expects as a code, so the comparison fails
    // with a message instead of reading past the array. Only the upper bound is checked: the index
    // must not be negative.
    UA_StatusCode element_code(UA_Int32 i) const {
        const UA_ContentFilterResult& w = result.whereClauseResult;
        return i < w.elementResultsSize ? w.elementResults[i]->statusCode : 0xFFFFFFFFu;
    }
    UA_StatusCode operand_code(UA_Int32 i, UA_Int32 k) const {
        const UA_ContentFilterResult& w = result.whereClauseResult;
        // The order matters: the element's index has to be tested before its operand list is
        // looked at, because the second half already dereferences elementResults[i].
        if (i >= w.elementResultsSize || k >= w.elementResults[i]->operandStatusCodesSize) return 0xFFFFFFFFu;
        return *w.elementResults[i]->operandStatusCodes[k];
    }
};

// ---- The event ----------------------------------------------------------------------

const UA_NodeId kEventType = ua::numeric_id(1, 5000);  // below 1:4000, below BaseEventType
const UA_NodeId kSource = ua::numeric_id(1, 7);

// The one event the filters are tried on. The expected results in the tables are worked out from
// its values, above all severity 500, source name "Boiler 1" and type 1:5000, so changing one of
// them means going through the cases again.
class Event {
  public:
    Event() {
        UA_Event_init(&e_);
        UA_ByteString_newMembers(&e_.eventId, 16);
        for (UA_Byte i = 0; i < 16; ++i) e_.eventId.data[i] = i;
        // Plain assignment is enough for the two node ids: numeric ids own no memory, so releasing
        // the event leaves the shared constants untouched.
        e_.eventType = kEventType;
        e_.sourceNode = kSource;
        UA_String_copycstring("Boiler 1", &e_.sourceName);
        e_.time = kTime;
        // Differs from time so that a selection that mixes up the two fields shows, and so that
        // "ReceiveTime < Time" is false.
        e_.receiveTime = kTime + 10;
        UA_LocalizedText_copycstring("Pressure high", &e_.message);
        e_.severity = 500;
    }
    ~Event() { UA_Event_deleteMembers(&e_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    const UA_Event& get() const { return e_; }
    UA_Event& get() { return e_; }

  private:
    UA_Event e_;
};

// Stands in for the address space: only 1:5000 has supertypes here, namely 1:4000 and
// BaseEventType. The context must point to an int, which counts the calls. It answers false for a
// type compared with itself, so a match on the event's own type has to come from the filter and
// not from here.
bool fake_subtype(void* context, const UA_NodeId& type, const UA_NodeId& super) {
    ++*static_cast<int*>(context);
    if (!ua::same_id(type, kEventType)) return false;
    return ua::same_id(super, ua::numeric_id(1, 4000)) || ua::same_id(super, ua::numeric_id(0, kBaseEventType));
}

// Variants hold pointers, so two of them are compared through their encoded bytes, which cover
// type and value alike.
std::vector<UA_Byte> encoded_variant(const UA_Variant& v) {
    return test::encode(&v, UA_VARIANT);
}

// Builds the expected bytes for a field. T must be the C++ type that belongs to the type index,
// because the value is copied through a pointer.
template <typename T>
std::vector<UA_Byte> variant_of(UA_Int32 type, const T& value) {
    UA_Variant v;
    UA_Variant_init(&v);
    UA_Variant_copySetValue(&v, type, &value);
    std::vector<UA_Byte> bytes = encoded_variant(v);
    UA_Variant_deleteMembers(&v);
    return bytes;
}

// The order is relied on: the expected values are listed in the same order, and the bare event's
// check names Severity by its index 7. The last clause, an empty path with attribute 1, asks for
// the condition id.
const std::vector<Clause> kAllFields = {{"EventId"},    {"EventType"}, {"SourceNode"},
                                        {"SourceName"}, {"Time"},      {"ReceiveTime"},
                                        {"Message"},    {"Severity"},  {"", 0, kBaseEventType, 1}};

// ---- Select clauses -----------------------------------------------------------------

TEST(EventFilter, SelectsEveryFieldAndTheConditionIdAsEmpty) {
    Filter f(kAllFields, {});
    Compiled c(f.get());
    ASSERT_EQ(c.status, UA_STATUSCODE_GOOD);
    ASSERT_EQ(c.result.selectClauseResultsSize, 9);
    for (UA_Int32 i = 0; i < 9; ++i) EXPECT_EQ(*c.result.selectClauseResults[i], UA_STATUSCODE_GOOD) << i;

    Event event;
    const UA_Event& e = event.get();
    // The type is part of what is compared: Severity must come out as UInt16 and the message as
    // LocalizedText, not merely as an equal number or text.
    const std::vector<std::vector<UA_Byte>> expected = {variant_of(UA_BYTESTRING, e.eventId),
                                                        variant_of(UA_NODEID, e.eventType),
                                                        variant_of(UA_NODEID, e.sourceNode),
                                                        variant_of(UA_STRING, e.sourceName),
                                                        variant_of(UA_DATETIME, e.time),
                                                        variant_of(UA_DATETIME, e.receiveTime),
                                                        variant_of(UA_LOCALIZEDTEXT, e.message),
                                                        variant_of(UA_UINT16, e.severity),
                                                        test::bytes("00")};  // the empty variant
    // Filled by event_filter_select but released by the caller. It is released and initialised
    // again before the second selection, since the first one's fields would leak otherwise.
    UA_EventFieldList out;
    UA_EventFieldList_init(&out);
    ASSERT_EQ(ua::event_filter_select(c.program, e, &out), UA_STATUSCODE_GOOD);
    ASSERT_EQ(out.eventFieldsSize, 9);
    for (UA_Int32 i = 0; i < 9; ++i)
        EXPECT_EQ(test::hex(encoded_variant(*out.eventFields[i])), test::hex(expected[i])) << kAllFields[i].path;
    UA_EventFieldList_deleteMembers(&out);

    // An event that lacks its fields gives empty variants, Severity aside.
    UA_Event bare;
    UA_Event_init(&bare);
    UA_EventFieldList_init(&out);
    ASSERT_EQ(ua::event_filter_select(c.program, bare, &out), UA_STATUSCODE_GOOD);
    // Reads as "empty exactly when the index is not 7". Severity is a plain number whose 0 is
    // still a value, while the two times of an initialised event count as absent and must come out
    // empty.
    for (UA_Int32 i = 0; i < 9; ++i) EXPECT_EQ(out.eventFields[i]->encodingMask == 0, i != 7) << kAllFields[i].path;
    UA_EventFieldList_deleteMembers(&out);
}

TEST(EventFilter, RefusedSelectClausesGetTheirCodesAndEmptyFields) {
    struct Case {
        Clause clause;
        UA_StatusCode code;
    };
    // Each row breaks one property of a clause that would otherwise be valid: its type, its path,
    // its attribute or its index range. The two Good rows show that a type other than
    // BaseEventType is accepted when it is a known event type, be it standard or the
    // application's.
    const Case cases[] = {
        {{"Severity", 0, 0}, UA_STATUSCODE_BADNODEIDUNKNOWN},                       // null type
        {{"Severity", 0, 58}, UA_STATUSCODE_BADNODEIDUNKNOWN},                      // BaseObjectType
        {{"Severity", 0, 99999}, UA_STATUSCODE_BADNODEIDUNKNOWN},                   // no such node
        {{"Severity", 0, 2052}, UA_STATUSCODE_GOOD},                                // AuditEventType
        {{"Severity", 1, 4000}, UA_STATUSCODE_GOOD},                                // the application's type
        {{"Severity/Value"}, UA_STATUSCODE_BADBROWSENAMEINVALID},                   // two elements
        {{"Pressure"}, UA_STATUSCODE_BADBROWSENAMEINVALID},                         // no such field
        {{"1:Severity"}, UA_STATUSCODE_BADBROWSENAMEINVALID},                       // another namespace
        {{""}, UA_STATUSCODE_BADBROWSENAMEINVALID},                                 // no path, Value
        {{"Severity", 0, kBaseEventType, 4}, UA_STATUSCODE_BADATTRIBUTEIDINVALID},  // DisplayName
        {{"Severity", 0, kBaseEventType, kValue, "0:1"}, UA_STATUSCODE_BADINDEXRANGEINVALID},
    };
    Event event;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.clause.path);
        // The valid Time clause in front keeps the filter alive, so a refused second clause shows
        // up in its own result code and not in the status of the whole compilation.
        Filter f({{"Time"}, k.clause}, {});
        Compiled c(f.get());
        ASSERT_EQ(c.status, UA_STATUSCODE_GOOD);
        ASSERT_EQ(c.result.selectClauseResultsSize, 2);
        EXPECT_EQ(*c.result.selectClauseResults[0], UA_STATUSCODE_GOOD);
        EXPECT_EQ(*c.result.selectClauseResults[1], k.code);
        UA_EventFieldList out;
        UA_EventFieldList_init(&out);
        ASSERT_EQ(ua::event_filter_select(c.program, event.get(), &out), UA_STATUSCODE_GOOD);
        ASSERT_EQ(out.eventFieldsSize, 2);
        // A refused clause keeps its place with an empty variant. Otherwise later fields would
        // move up and a client could not match them to its clauses by position.
        EXPECT_EQ(out.eventFields[1]->encodingMask == 0, k.code != UA_STATUSCODE_GOOD);
        UA_EventFieldList_deleteMembers(&out);
    }
    // Without one valid clause the filter serves nothing.
    for (const std::vector<Clause>& selects : {std::vector<Clause>{}, std::vector<Clause>{{"Pressure"}, {"1:Time"}}}) {
        Filter f(selects, {});
        Compiled c(f.get());
        EXPECT_EQ(c.status, UA_STATUSCODE_BADEVENTFILTERINVALID);
        EXPECT_EQ(c.program, nullptr);
        // There is still one result per clause although no program is made, so a client can learn
        // which clauses failed. For the empty list that means none.
        EXPECT_EQ(c.result.selectClauseResultsSize, static_cast<UA_Int32>(selects.size()));
    }
}

// ---- The where clause ----------------------------------------------------------------

struct WhereCase {
    // Appears in the failure message, as all cases run in one loop.
    const char* name;
    std::vector<Element> where;
    bool matches;
};

Element cmp(UA_UInt32 op, Operand a, Operand b) {
    // The operands are taken by value and moved into the list, but a vector built from an
    // initializer list copies its elements, so the bodies are copied once here.
    return Element{op, {std::move(a), std::move(b)}};
}
// Severity is the left operand, so a row reads like its name: severity(kLessThan, 501) asks
// whether 500 is below 501.
Element severity(UA_UInt32 op, Operand b) {
    return cmp(op, field({"Severity"}), std::move(b));
}
// Element 0 the operator over elements 1 and 2; 1 true, 2 false.
std::vector<Element> logic(UA_UInt32 op, UA_UInt32 a, UA_UInt32 b) {
    // The event's severity is 500, so element 1 holds and element 2 does not. Pass only 1 or 2 as
    // a and b, since 0 would make the operator refer to itself. With 1, 1 or 2, 2 the remaining
    // element is referred to by nobody and must still compile.
    return {cmp(op, element(a), element(b)), severity(kEquals, lit(UA_INT32, 500)),
            severity(kEquals, lit(UA_INT32, 1))};
}

TEST(EventFilter, WhereClauseOperators) {
    // One tick below the event's time, the tightest value for which a strict greater-than still
    // holds.
    const UA_DateTime before = kTime - 1;
    // Conversion is between numbers only: 500 equals Double 500.0, but neither the string "500"
    // nor an Int64 holding the same ticks as Time. In "nested", element 2 holds (500 > 100) and
    // element 5 does not ("Boiler 1" against "X%"), so 3 holds, then 1, and the Or in element 0
    // matches although element 4 fails. An unknown operand leaves And and Not without a match,
    // while Or still holds if its other side is true.
    const std::vector<WhereCase> cases = {
        {"empty where", {}, true},
        {"Severity = Int32 500", {severity(kEquals, lit(UA_INT32, 500))}, true},
        {"Severity = UInt32 501", {severity(kEquals, lit(UA_UINT32, 501u))}, false},
        {"Severity = Double 500", {severity(kEquals, lit(UA_DOUBLE, 500.0))}, true},
        {"Severity = Float 500.5", {severity(kEquals, lit(UA_FLOAT, 500.5f))}, false},
        {"Severity > Int32 -5", {severity(kGreaterThan, lit(UA_INT32, -5))}, true},
        {"Severity > UInt64 2^40", {severity(kGreaterThan, lit(UA_UINT64, 1ULL << 40))}, false},
        {"Severity < Int64 2^40", {severity(kLessThan, lit(UA_INT64, 1LL << 40))}, true},
        // SByte converts to UInt16, where -1 has no value: neither order holds.
        {"Severity > SByte -1", {severity(kGreaterThan, lit(UA_SBYTE, static_cast<UA_SByte>(-1)))}, false},
        {"Severity < SByte -1", {severity(kLessThan, lit(UA_SBYTE, static_cast<UA_SByte>(-1)))}, false},
        {"Severity < Byte 255", {severity(kLessThan, lit(UA_BYTE, static_cast<UA_Byte>(255)))}, false},
        {"Severity >= 500", {severity(kGreaterThanOrEqual, lit(UA_INT32, 500))}, true},
        {"Severity >= 501", {severity(kGreaterThanOrEqual, lit(UA_INT32, 501))}, false},
        {"Severity <= 500", {severity(kLessThanOrEqual, lit(UA_UINT16, static_cast<UA_UInt16>(500)))}, true},
        {"Severity <= 499", {severity(kLessThanOrEqual, lit(UA_INT32, 499))}, false},
        {"Severity = String 500", {severity(kEquals, text("500"))}, false},
        {"SourceName = String", {cmp(kEquals, field({"SourceName"}), text("Boiler 1"))}, true},
        {"SourceName = other", {cmp(kEquals, field({"SourceName"}), text("Boiler 2"))}, false},
        {"SourceName < String", {cmp(kLessThan, field({"SourceName"}), text("Boiler 2"))}, true},
        {"Message = String", {cmp(kEquals, text("Pressure high"), field({"Message"}))}, true},
        {"SourceNode = NodeId", {cmp(kEquals, field({"SourceNode"}), id(1, 7))}, true},
        {"EventType = NodeId", {cmp(kEquals, field({"EventType"}), id(1, 4000))}, false},
        {"Time > DateTime", {cmp(kGreaterThan, field({"Time"}), lit(UA_DATETIME, before))}, true},
        {"ReceiveTime < Time", {cmp(kLessThan, field({"ReceiveTime"}), field({"Time"}))}, false},
        {"Time = Int64", {cmp(kEquals, field({"Time"}), lit(UA_INT64, kTime))}, false},
        {"IsNull empty literal", {{kIsNull, {empty_literal()}}}, true},
        {"IsNull Severity", {{kIsNull, {field({"Severity"})}}}, false},
        {"IsNull condition id", {{kIsNull, {field({"", 0, kBaseEventType, 1})}}}, true},
        {"Like Boil%", {cmp(kLike, field({"SourceName"}), text("Boil%"))}, true},
        {"Like %er _", {cmp(kLike, field({"SourceName"}), text("%er _"))}, true},
        {"Like [AB]oiler%", {cmp(kLike, field({"SourceName"}), text("[AB]oiler%"))}, true},
        {"Like [^B]%", {cmp(kLike, field({"SourceName"}), text("[^B]%"))}, false},
        {"Like [0-9]", {cmp(kLike, field({"SourceName"}), text("%[0-9]"))}, true},
        {"Like case", {cmp(kLike, field({"SourceName"}), text("boiler%"))}, false},
        {"Like \\%", {cmp(kLike, field({"Message"}), text("Pressure\\%"))}, false},
        {"Like number", {cmp(kLike, field({"Severity"}), text("%"))}, false},
        {"InList hit", {{kInList, {field({"Severity"}), lit(UA_INT32, 100), lit(UA_INT32, 500)}}}, true},
        {"InList miss", {{kInList, {field({"Severity"}), lit(UA_INT32, 1), lit(UA_INT32, 2)}}}, false},
        {"Between", {{kBetween, {field({"Severity"}), lit(UA_INT32, 100), lit(UA_INT32, 1000)}}}, true},
        {"Between above", {{kBetween, {field({"Severity"}), lit(UA_INT32, 501), lit(UA_INT32, 1000)}}}, false},
        {"And true true", logic(kAnd, 1, 1), true},
        {"And true false", logic(kAnd, 1, 2), false},
        {"Or false true", logic(kOr, 2, 1), true},
        {"Or false false", logic(kOr, 2, 2), false},
        {"Not true", {{kNot, {element(1)}}, severity(kEquals, lit(UA_INT32, 500))}, false},
        {"Not false", {{kNot, {element(1)}}, severity(kEquals, lit(UA_INT32, 1))}, true},
        // A comparison that cannot be made is false, so its negation holds.
        {"Not incomparable", {{kNot, {element(1)}}, severity(kEquals, text("x"))}, true},
        // A value that is no Boolean is unknown to the logic.
        {"Not Int32", {{kNot, {lit(UA_INT32, 0)}}}, false},
        {"Or unknown true", {cmp(kOr, lit(UA_INT32, 1), element(1)), severity(kEquals, lit(UA_INT32, 500))}, true},
        {"And unknown true", {cmp(kAnd, lit(UA_INT32, 1), element(1)), severity(kEquals, lit(UA_INT32, 500))}, false},
        {"And false unknown", {cmp(kAnd, element(1), lit(UA_INT32, 1)), severity(kEquals, lit(UA_INT32, 1))}, false},
        {"Boolean literal = element",
         {cmp(kEquals, element(1), lit(UA_BOOLEAN, UA_Boolean{1})), severity(kEquals, lit(UA_INT32, 500))},
         true},
        // (Severity > 100 And Not SourceName Like "X%") Or EventType = 1:1
        {"nested",
         {cmp(kOr, element(1), element(4)),
          cmp(kAnd, element(2), element(3)),
          severity(kGreaterThan, lit(UA_INT32, 100)),
          {kNot, {element(5)}},
          cmp(kEquals, field({"EventType"}), id(1, 1)),
          cmp(kLike, field({"SourceName"}), text("X%"))},
         true},
    };
    Event event;
    for (const WhereCase& k : cases) {
        Filter f({{"Severity"}}, k.where);
        Compiled c(f.get());
        ASSERT_EQ(c.status, UA_STATUSCODE_GOOD) << k.name;
        const UA_Int32 n = static_cast<UA_Int32>(k.where.size());
        // Each where element gets a result even when all is well, and an empty where clause gets
        // none.
        ASSERT_EQ(c.result.whereClauseResult.elementResultsSize, n) << k.name;
        for (UA_Int32 i = 0; i < n; ++i) EXPECT_EQ(c.element_code(i), UA_STATUSCODE_GOOD) << k.name;
        // No case in this table uses OfType, so neither a subtype function nor a context is
        // needed.
        EXPECT_EQ(ua::event_filter_matches(c.program, event.get(), nullptr, nullptr), k.matches) << k.name;
    }
}

TEST(EventFilter, OfTypeAsksTheSubtypeFunction) {
    struct Case {
        UA_UInt16 ns;
        UA_UInt32 type;
        bool with_function;
        bool matches;
    };
    // The rows with 1:4000 differ only in the function: with it the supertype matches, without it
    // the filter can only compare the event's own type 1:5000 and finds no match.
    const Case cases[] = {
        {1, 5000, false, true},           // the event's own type needs no question
        {1, 4000, true, true},            // its supertype
        {0, kBaseEventType, true, true},  // the root
        {1, 4000, false, false},          // no function: the own type alone
        {1, 4001, true, false},           // another type
    };
    Event event;
    for (const Case& k : cases) {
        Filter f({{"Severity"}}, {{kOfType, {id(k.ns, k.type)}}});
        Compiled c(f.get());
        ASSERT_EQ(c.status, UA_STATUSCODE_GOOD);
        // Starts at 0 for each case, so the count tells whether this very evaluation asked the
        // function.
        int calls = 0;
        const ua::IsSubtypeFn fn = k.with_function ? fake_subtype : nullptr;
        EXPECT_EQ(ua::event_filter_matches(c.program, event.get(), fn, &calls), k.matches) << k.ns << ":" << k.type;
        // Checks how the answer was reached and not just the answer: the supertype, the root and
        // the unrelated type 1:4001 must each cause at least one call, and without a function the
        // counter has to stay at 0.
        EXPECT_EQ(calls > 0, k.with_function && !(k.ns == 1 && k.type == 5000));
    }
}

// ---- Hostile and invalid where clauses ---------------------------------------------------

struct InvalidCase {
    const char* name;
    std::vector<Element> where;
    UA_Int32 element;  // the refused element
    UA_StatusCode code;
    // With -1 only the element's code is checked, and the next field is then unused.
    UA_Int32 operand;  // one of its operands with operand_code, or -1
    UA_StatusCode operand_code;
};

// A well-formed record of another operand type. It decodes without trouble, so the refusal comes
// from its type and not from a damaged body.
Operand attribute_operand() {
    UA_AttributeOperand a;
    UA_AttributeOperand_init(&a);
    a.attributeId = kValue;
    return encoded<UA_AttributeOperand>(UA_ATTRIBUTEOPERAND, &a, UA_AttributeOperand_deleteMembers);
}

// Fills an operand list whose length is what matters. The values 0, 1, 2 and so on are valid
// literals, so the refusal is not owed to a bad operand.
std::vector<Operand> many(std::size_t n) {
    std::vector<Operand> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(lit(UA_INT32, static_cast<UA_Int32>(i)));
    return v;
}

TEST(EventFilter, InvalidWhereElementsGetTheirCodes) {
    // A valid element for others to refer to, so that a row fails only because of the reference or
    // body it is about.
    const Element good = severity(kEquals, lit(UA_INT32, 1));
    const UA_StatusCode invalid = UA_STATUSCODE_BADFILTEROPERANDINVALID;
    // The body is one UInt32 of four bytes. With three left the index cannot be decoded.
    Operand truncated = element(1);
    truncated.body.pop_back();
    // The index 1 decodes completely here, and one byte remains. The operand is refused all the
    // same, because a body must hold its record and nothing more.
    Operand longer = element(1);
    longer.body.push_back(0);
    // References may only lead to a higher index that exists, so element 1 referring to 0 is
    // refused just like a self-reference. This rules out cycles without any search for them. Cast
    // and operator 99 get different codes: the first is a known operator that is not supported,
    // the second is no operator at all. Rows with an operand index also pin which operand is
    // blamed and with what code, as a bad field keeps the code a select clause would get.
    const std::vector<InvalidCase> cases = {
        {"element at itself", {cmp(kAnd, element(0), element(1)), good}, 0, invalid, 0, invalid},
        {"element back", {cmp(kAnd, element(1), element(1)), cmp(kOr, element(0), element(0))}, 1, invalid, 0, invalid},
        {"element out of range", {cmp(kAnd, element(1), element(5)), good}, 0, invalid, 1, invalid},
        {"element body short", {cmp(kAnd, element(1), truncated), good}, 0, invalid, 1, invalid},
        {"element body long", {cmp(kAnd, element(1), longer), good}, 0, invalid, 1, invalid},
        {"no such operand type", {cmp(kEquals, field({"Severity"}), Operand{999, {}})}, 0, invalid, 1, invalid},
        {"attribute operand", {cmp(kEquals, field({"Severity"}), attribute_operand())}, 0, invalid, 1, invalid},
        {"bad field",
         {cmp(kEquals, field({"Pressure"}), lit(UA_INT32, 1))},
         0,
         invalid,
         0,
         UA_STATUSCODE_BADBROWSENAMEINVALID},
        {"bad field type",
         {cmp(kEquals, field({"Severity", 0, 58}), lit(UA_INT32, 1))},
         0,
         invalid,
         0,
         UA_STATUSCODE_BADNODEIDUNKNOWN},
        {"Equals of one", {{kEquals, {field({"Severity"})}}}, 0, UA_STATUSCODE_BADFILTEROPERANDCOUNTMISMATCH, -1, 0},
        {"Not of two", {{kNot, many(2)}}, 0, UA_STATUSCODE_BADFILTEROPERANDCOUNTMISMATCH, -1, 0},
        {"Between of two", {{kBetween, many(2)}}, 0, UA_STATUSCODE_BADFILTEROPERANDCOUNTMISMATCH, -1, 0},
        {"InList of one", {{kInList, many(1)}}, 0, UA_STATUSCODE_BADFILTEROPERANDCOUNTMISMATCH, -1, 0},
        {"InList beyond the bound",
         {{kInList, many(UA_EVENTFILTER_MAX_OPERANDS + 1)}},
         0,
         UA_STATUSCODE_BADFILTEROPERANDCOUNTMISMATCH,
         -1,
         0},
        {"And of none", {{kAnd, {}}}, 0, UA_STATUSCODE_BADFILTEROPERANDCOUNTMISMATCH, -1, 0},
        {"Cast", {{kCast, many(2)}}, 0, UA_STATUSCODE_BADFILTEROPERATORUNSUPPORTED, -1, 0},
        {"operator 99", {{99, many(2)}}, 0, UA_STATUSCODE_BADFILTEROPERATORINVALID, -1, 0},
        {"OfType of Int32", {{kOfType, {lit(UA_INT32, 1)}}}, 0, invalid, -1, 0},
        {"OfType of a field", {{kOfType, {field({"EventType"})}}}, 0, invalid, -1, 0},
        {"Like of a field", {cmp(kLike, field({"SourceName"}), field({"SourceName"}))}, 0, invalid, -1, 0},
        {"Like unterminated set", {cmp(kLike, field({"SourceName"}), text("[ab"))}, 0, invalid, -1, 0},
        {"Like trailing escape", {cmp(kLike, field({"SourceName"}), text("ab\\"))}, 0, invalid, -1, 0},
        {"Like pattern too long",
         {cmp(kLike, field({"SourceName"}), text(std::string(UA_EVENTFILTER_MAX_PATTERN + 1, '%').c_str()))},
         0,
         invalid,
         -1,
         0},
    };
    for (const InvalidCase& k : cases) {
        // The select clause is valid, so BADEVENTFILTERINVALID can only come from the where
        // clause.
        Filter f({{"Severity"}}, k.where);
        Compiled c(f.get());
        EXPECT_EQ(c.status, UA_STATUSCODE_BADEVENTFILTERINVALID) << k.name;
        EXPECT_EQ(c.program, nullptr) << k.name;
        EXPECT_EQ(c.element_code(k.element), k.code) << k.name;
        // operand_code checks upper bounds only, so -1 must not reach it: it would read before the
        // array.
        if (k.operand >= 0) {
            EXPECT_EQ(c.operand_code(k.element, k.operand), k.operand_code) << k.name;
        }
    }
}

TEST(EventFilter, FiltersBeyondTheBoundsAreRefusedWhole) {
    // One clause more than allowed; the cases take a front part of it.
    std::vector<Clause> selects(UA_EVENTFILTER_MAX_SELECT_CLAUSES + 1, Clause{"Severity"});
    // The cases cut their elements from this list, so its length must stay above the where bound
    // plus one. IsNull of an empty literal refers to no other element, so any front part is a
    // valid clause by itself.
    std::vector<Element> where(5000, Element{kIsNull, {empty_literal()}});
    struct Case {
        std::size_t selects, elements;
        UA_StatusCode code;
    };
    // The first row sits exactly on both bounds and must compile. The next two exceed one bound by
    // one each, so an off-by-one in either check shows up.
    const Case cases[] = {
        {UA_EVENTFILTER_MAX_SELECT_CLAUSES, UA_EVENTFILTER_MAX_WHERE_ELEMENTS, UA_STATUSCODE_GOOD},
        {UA_EVENTFILTER_MAX_SELECT_CLAUSES + 1, 1, UA_STATUSCODE_BADMONITOREDITEMFILTERINVALID},
        {1, UA_EVENTFILTER_MAX_WHERE_ELEMENTS + 1, UA_STATUSCODE_BADMONITOREDITEMFILTERINVALID},
        {1, 5000, UA_STATUSCODE_BADMONITOREDITEMFILTERINVALID},
    };
    for (const Case& k : cases) {
        Filter f(std::vector<Clause>(selects.begin(), selects.begin() + static_cast<long>(k.selects)),
                 std::vector<Element>(where.begin(), where.begin() + static_cast<long>(k.elements)));
        Compiled c(f.get());
        EXPECT_EQ(c.status, k.code) << k.selects << " " << k.elements;
        if (k.code == UA_STATUSCODE_GOOD) continue;
        EXPECT_EQ(c.program, nullptr);
        // Unlike a filter with a faulty clause, an oversized one gets no results per clause or
        // element: both lists stay empty, and the status alone tells the client.
        EXPECT_EQ(c.result.selectClauseResultsSize, 0);
        EXPECT_EQ(c.result.whereClauseResult.elementResultsSize, 0);
    }
}

// Every element refers twice to the next: evaluated by following the
// references, the bound's 64 elements would take 2^63 steps.
TEST(EventFilter, SharedElementsAreEvaluatedOnce) {
    // And and Or over the same element twice give that element's own value, so the last comparison
    // decides the whole chain: 500 = 500 carries true up to element 0, 500 < 500 carries false.
    for (const UA_UInt32 last : {kEquals, kLessThan}) {
        std::vector<Element> where;
        // Stops one short of the bound to leave room for the comparison. With a bound of 64, i
        // runs from 0 to 62, and element 62 refers to 63, the comparison added last.
        for (UA_UInt32 i = 0; i + 1 < UA_EVENTFILTER_MAX_WHERE_ELEMENTS; ++i)
            where.push_back(cmp(i % 2 ? kOr : kAnd, element(i + 1), element(i + 1)));
        where.push_back(severity(last, lit(UA_INT32, 500)));
        Filter f({{"Severity"}}, where);
        Compiled c(f.get());
        ASSERT_EQ(c.status, UA_STATUSCODE_GOOD);
        Event event;
        EXPECT_EQ(ua::event_filter_matches(c.program, event.get(), nullptr, nullptr), last == kEquals);
    }
}

// ---- The filter in an extension object ------------------------------------------------------

TEST(EventFilter, FromAnExtensionObject) {
    Filter f({{"Severity"}, {"Message"}}, {severity(kGreaterThan, lit(UA_INT32, 100))});
    const std::vector<UA_Byte> body = f.body();
    const UA_Int32 encoding = UA_VTableIndexToNs0Encoding(UA_EVENTFILTER);
    struct Case {
        const char* name;
        UA_Int32 typeId;
        UA_Byte encoding;
        long cut;  // bytes taken off the body's end (negative: one added)
        UA_StatusCode code;
    };
    // The valid row and the data type's id differ only in the type id: the filter is recognised by
    // the id of its binary encoding. A damaged or absent body makes the filter invalid, whereas a
    // body of another kind or type makes it unsupported.
    const Case cases[] = {
        {"binary body", encoding, UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING, 0, UA_STATUSCODE_GOOD},
        {"short body", encoding, UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING, 3,
         UA_STATUSCODE_BADMONITOREDITEMFILTERINVALID},
        {"bytes after it", encoding, UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING, -1,
         UA_STATUSCODE_BADMONITOREDITEMFILTERINVALID},
        {"no body", encoding, UA_EXTENSIONOBJECT_ENCODINGMASK_NOBODYISENCODED, 0,
         UA_STATUSCODE_BADMONITOREDITEMFILTERINVALID},
        {"XML body", encoding, UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISXML, 0,
         UA_STATUSCODE_BADMONITOREDITEMFILTERUNSUPPORTED},
        {"data change filter", UA_VTableIndexToNs0Encoding(UA_DATACHANGEFILTER),
         UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING, 0, UA_STATUSCODE_BADMONITOREDITEMFILTERUNSUPPORTED},
        {"the data type's id", 725, UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING, 0,
         UA_STATUSCODE_BADMONITOREDITEMFILTERUNSUPPORTED},
    };
    Event event;
    for (const Case& k : cases) {
        // A fresh copy for each case, since the next lines may change its length.
        std::vector<UA_Byte> bytes = body;
        if (k.cut > 0) bytes.resize(bytes.size() - static_cast<std::size_t>(k.cut));
        if (k.cut < 0) bytes.push_back(0);
        UA_ExtensionObject x;
        UA_ExtensionObject_init(&x);
        x.typeId = ua::numeric_id(0, static_cast<UA_UInt32>(k.typeId));
        // The bytes are set even in the rows for no body and XML, so those refusals have to come
        // from this field.
        x.encoding = k.encoding;
        // The object only views bytes owned by the vector, so it is not released here, and the
        // vector must live as long as the object is used.
        x.body = test::view(bytes);
        Compiled c(x);
        EXPECT_EQ(c.status, k.code) << k.name;
        EXPECT_EQ(c.program != nullptr, k.code == UA_STATUSCODE_GOOD) << k.name;
        if (c.program != nullptr) {
            EXPECT_EQ(c.result.selectClauseResultsSize, 2);
            // Severity 500 is above 100, so the program made from the decoded bytes really
            // evaluates the where clause.
            EXPECT_TRUE(ua::event_filter_matches(c.program, event.get(), nullptr, nullptr));
        }
    }
}

// ---- Allocation failure --------------------------------------------------------------------

// A filter that allocates on every path of the compiler: literals of
// several types, fields, elements and select clauses, one refused.
Filter rich_filter() {
    // Filter cannot be copied or moved; returning it as a temporary works because C++17 builds it
    // directly in the caller's variable. "Pressure" is refused but the other clauses carry the
    // filter, so compiling succeeds. Element 3, the OfType, is referred to by no other element and
    // is there for its node id literal.
    return Filter({{"EventId"}, {"Message"}, {"Pressure"}, {"SourceName"}},
                  {cmp(kAnd, element(1), element(2)),
                   {kInList, {field({"Severity"}), lit(UA_INT32, 500), text("x")}},
                   cmp(kLike, field({"Message"}), text("Press%")),
                   {kOfType, {id(1, 4000)}}});
}

TEST(EventFilter, EveryAllocationOfCompilingAndSelecting) {
    const Filter f = rich_filter();
    std::vector<UA_Byte> bytes = f.body();
    UA_ExtensionObject x;
    UA_ExtensionObject_init(&x);
    x.typeId = ua::numeric_id(0, static_cast<UA_UInt32>(UA_VTableIndexToNs0Encoding(UA_EVENTFILTER)));
    x.encoding = UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING;
    // Views the encoded bytes, which therefore have to outlive every run below; x itself is not
    // released.
    x.body = test::view(bytes);
    for (const bool extension : {false, true}) {
        // The first function is run repeatedly with a different allocation refused, the second one
        // judges each run. The first must therefore build and release everything itself, so that
        // no run depends on the one before.
        const long points = fail_each_allocation(
            [&] {
                UA_EventFilterResult result;
                UA_EventFilterResult_init(&result);
                ua::EventFilterProgram* p = nullptr;
                const UA_StatusCode status = extension ? ua::event_filter_compile_extension(x, &result, &p)
                                                       : ua::event_filter_compile(f.get(), &result, &p);
                // Holds for every refused allocation too: a failed compilation must not hand out a
                // half-built program, and a successful one must hand out a program.
                EXPECT_EQ(p != nullptr, status == UA_STATUSCODE_GOOD);
                ua::event_filter_free(p);
                UA_EventFilterResult_deleteMembers(&result);
                return static_cast<UA_Int32>(status);
            },
            [&](const AllocationRun& run) {
                // Only the run that got all its allocations may succeed. A refused one must be
                // reported as lack of memory, so it cannot pass for a faulty filter, nor be
                // swallowed and leave a clause out.
                const UA_StatusCode expected = run.completed() ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADOUTOFMEMORY;
                EXPECT_EQ(static_cast<UA_StatusCode>(run.code), expected) << "allocation " << run.refused;
                // Checked after the run has released its program and result, so anything still
                // live was lost on an error path.
                EXPECT_EQ(run.heap.live(), 0) << "allocation " << run.refused;
            });
        // Guards against an empty test: with no allocation counted, the checks above would prove
        // nothing about failures.
        EXPECT_GT(points, 0);
    }

    // Compiled outside the counted runs, so the allocations refused below are those of the
    // selection alone, and the program's own memory does not count as live.
    Compiled c(f.get());
    ASSERT_EQ(c.status, UA_STATUSCODE_GOOD);
    Event event;
    const long points = fail_each_allocation(
        [&] {
            UA_EventFieldList out;
            UA_EventFieldList_init(&out);
            const UA_StatusCode status = ua::event_filter_select(c.program, event.get(), &out);
            // A failed selection has to leave the list empty, not partly filled, so the caller
            // never sees fields that stop short of its clauses. Releasing it afterwards must then
            // be harmless.
            if (status != UA_STATUSCODE_GOOD) {
                EXPECT_EQ(out.eventFieldsSize, 0);
                EXPECT_EQ(out.eventFields, nullptr);
            }
            UA_EventFieldList_deleteMembers(&out);
            return static_cast<UA_Int32>(status);
        },
        [&](const AllocationRun& run) {
            const UA_StatusCode expected = run.completed() ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADOUTOFMEMORY;
            EXPECT_EQ(static_cast<UA_StatusCode>(run.code), expected) << "allocation " << run.refused;
            EXPECT_EQ(run.heap.live(), 0) << "allocation " << run.refused;
        });
    EXPECT_GT(points, 0);
}

}  // namespace
