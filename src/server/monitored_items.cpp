// Monitored items: what each one watches and how (sampling interval,
// queue, filter, mode, triggering links), the samples compared with what
// it reported last, and the notifications its subscription collects.
#include <cmath>
#include <cstring>

#include "addrspace/store.h"
#include "core/array_block.h"
#include "core/heap.h"
#include "server/server_internal.h"
#include "server/subscriptions.h"
#include "services/event_filter.h"
#include "services/monitored_sample.h"

namespace ua {
namespace {

// Turns requests into items that watch an attribute or the events of a node, and turns what they
// see into queued notifications. A data item is sampled on its schedule or after a write; consider
// compares the sample with the last reported state, and enqueue stores a change in the item's
// ring. Events skip the comparison: subscriptions_raise_event runs the item's compiled filter and
// queues the selected fields. collect_notifications later moves entries from the rings into a
// message. Ownership of a notification moves along with it, and the host's counters, limits and
// node index are shared by all subscriptions.
constexpr std::int64_t kNever = INT64_MAX;
constexpr UA_UInt32 kAttributeValue = 13;
constexpr UA_UInt32 kAttributeEventNotifier = 12;
constexpr UA_UInt32 kDataChangeFilterEncoding = 724;
constexpr UA_UInt32 kEventFilterEncoding = 727;
constexpr UA_Byte kModeDisabled = 0, kModeSampling = 1, kModeReporting = 2;
constexpr UA_Byte kTriggerStatus = 0, kTriggerStatusValue = 1, kTriggerStatusValueTimestamp = 2;
constexpr UA_Byte kDeadbandNone = 0, kDeadbandAbsolute = 1, kDeadbandPercent = 2;
// The remaining valid choice, 2, needs no constant: apply_timestamps then strips neither
// timestamp.
constexpr UA_Byte kTimestampsSource = 0, kTimestampsServer = 1, kTimestampsNeither = 3;
// The StatusCode's info bits of a value the queue lost others before or
// after: info type DataValue, Overflow.
constexpr UA_StatusCode kOverflowBits = 0x480;

// How an item is to watch, as checked from its request.
struct WatchSettings {
    // The defaults are what a request without a filter gets: report a change of status or value,
    // with no deadband.
    UA_Byte trigger = kTriggerStatusValue;
    UA_Byte deadbandType = kDeadbandNone;
    // An absolute width by the time an item uses it; data_change_settings converts a percentage.
    UA_Double deadband = 0;
    bool event = false;
    EventFilterProgram* program = nullptr;  // an event item's, until the item takes it
    UA_ExtensionObject result;              // the EventFilterResult, encoded, for the response
    WatchSettings() { UA_ExtensionObject_init(&result); }
};

// Frees what neither the item nor the response has taken. Callers clear program and result as they
// hand them over, so nothing is freed twice.
void release_settings(WatchSettings* settings) {
    event_filter_free(settings->program);
    settings->program = nullptr;
    UA_ExtensionObject_deleteMembers(&settings->result);
    UA_ExtensionObject_init(&settings->result);
}

constexpr UA_UInt32 kEventFilterResultEncoding = 736;
constexpr UA_Byte kSubscribeToEvents = 1;

// An event filter on a node that is an event notifier: compiled, with the
// result of its clauses for the response either way.
UA_StatusCode event_settings(const UA_ExtensionObject& f, const UA_DataValue& initial, WatchSettings* out) {
    const UA_Variant& v = initial.value;
    // The sampled attribute must hold a Byte with bit 0 set: 1 and 5 pass, 4 does not. The type
    // ids in a Variant's mask are one higher than the table's type indexes, hence the + 1.
    const bool notifier = (initial.encodingMask & UA_DATAVALUE_ENCODINGMASK_VARIANT) != 0 && v.data != nullptr &&
                          (v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_TYPEID_MASK) == UA_BYTE + 1 &&
                          (*static_cast<const UA_Byte*>(v.data[0]) & kSubscribeToEvents) != 0;
    if (!notifier) return UA_STATUSCODE_BADFILTERNOTALLOWED;
    UA_EventFilterResult result;
    UA_EventFilterResult_init(&result);
    UA_StatusCode status = event_filter_compile_extension(f, &result, &out->program);
    // Clause results are worth sending even when compiling failed, since they tell the client
    // which clause was wrong. With none, the response's filter result stays empty.
    const bool any = result.selectClauseResultsSize > 0 || result.whereClauseResult.elementResultsSize > 0;
    if (any &&
        to_extension(UA_EVENTFILTERRESULT, kEventFilterResultEncoding, &result, &out->result) != UA_STATUSCODE_GOOD)
        status = UA_STATUSCODE_BADOUTOFMEMORY;
    UA_EventFilterResult_deleteMembers(&result);
    // On a failure here a compiled program may still be in out; the caller's release_settings
    // frees it.
    out->event = status == UA_STATUSCODE_GOOD;
    return status;
}

// A value without a status code counts as Good, so the field is read only when the mask announces
// it.
UA_StatusCode value_status(const UA_DataValue& v) {
    return (v.encodingMask & UA_DATAVALUE_ENCODINGMASK_STATUSCODE) != 0 ? v.status : UA_STATUSCODE_GOOD;
}

// Whether a read's code says the item cannot be made at all.
bool refuses_item(UA_StatusCode s) {
    // Other bad codes concern the present value only, so an item can still be made and report
    // them.
    return s == UA_STATUSCODE_BADNODEIDUNKNOWN || s == UA_STATUSCODE_BADATTRIBUTEIDINVALID ||
           s == UA_STATUSCODE_BADINDEXRANGEINVALID || s == UA_STATUSCODE_BADDATAENCODINGINVALID ||
           s == UA_STATUSCODE_BADDATAENCODINGUNSUPPORTED;
}

UA_StatusCode data_change_settings(const UA_AddressSpace* as, const UA_ReadValueId& target, const UA_ExtensionObject& f,
                                   const UA_DataValue& initial, WatchSettings* out) {
    UA_DataChangeFilter filter;
    UA_Int32 pos = 0;
    // Bytes left over after the filter make it invalid, just as a failed decode does.
    if (UA_DataChangeFilter_decodeBinary(&f.body, &pos, &filter) != UA_RETVAL_OK || pos != f.body.length)
        return UA_STATUSCODE_BADMONITOREDITEMFILTERINVALID;
    if (target.attributeId != kAttributeValue) return UA_STATUSCODE_BADFILTERNOTALLOWED;
    // Written as !(x >= 0) so that NaN is refused along with negative numbers. After these checks
    // the casts to UA_Byte below lose nothing.
    if (filter.trigger > kTriggerStatusValueTimestamp || filter.deadbandType > kDeadbandPercent ||
        !(filter.deadbandValue >= 0) || (filter.deadbandType == kDeadbandPercent && filter.deadbandValue > 100))
        return UA_STATUSCODE_BADMONITOREDITEMFILTERINVALID;
    out->trigger = static_cast<UA_Byte>(filter.trigger);
    out->deadbandType = static_cast<UA_Byte>(filter.deadbandType);
    out->deadband = filter.deadbandValue;
    if (out->deadbandType == kDeadbandNone) return UA_STATUSCODE_GOOD;
    const bool has_value = (initial.encodingMask & UA_DATAVALUE_ENCODINGMASK_VARIANT) != 0;
    // Without a value at hand the type cannot be judged, so the filter is accepted; with one, a
    // deadband needs numbers.
    if (has_value && !numeric_value(initial.value)) return UA_STATUSCODE_BADFILTERNOTALLOWED;
    if (out->deadbandType == kDeadbandAbsolute) return UA_STATUSCODE_GOOD;
    UA_Double low = 0, high = 0;
    if (!eu_range(as, target.nodeId, &low, &high)) return UA_STATUSCODE_BADMONITOREDITEMFILTERUNSUPPORTED;
    // The percentage becomes an absolute width: 5 percent of a range from 0 to 200 is 5 / 100 *
    // 200 = 10. beyond_deadband therefore needs no knowledge of the range.
    out->deadband = filter.deadbandValue / 100.0 * (high - low);
    return UA_STATUSCODE_GOOD;
}

// The filter of a request checked against what it is for.
UA_StatusCode watch_settings(const UA_AddressSpace* as, const UA_ReadValueId& target, const UA_ExtensionObject& f,
                             const UA_DataValue& initial, WatchSettings* out) {
    *out = WatchSettings{};
    // No filter at all, which any attribute allows: the defaults apply.
    const bool none = f.encoding == UA_EXTENSIONOBJECT_ENCODINGMASK_NOBODYISENCODED && is_null_id(f.typeId);
    if (none) return UA_STATUSCODE_GOOD;
    // The mask 0x3F strips the flag bits of the expanded node id. What passes are the numeric
    // forms, so identifier.numeric is the member in use when the switch below reads it.
    if (f.encoding != UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING || f.typeId.namespace_ != 0 ||
        (f.typeId.encodingByte & 0x3F) > UA_NODEIDTYPE_NUMERIC)
        return UA_STATUSCODE_BADMONITOREDITEMFILTERUNSUPPORTED;
    switch (f.typeId.identifier.numeric) {
        case kDataChangeFilterEncoding:
            return data_change_settings(as, target, f, initial, out);
        case kEventFilterEncoding:
            if (target.attributeId != kAttributeEventNotifier) return UA_STATUSCODE_BADFILTERNOTALLOWED;
            return event_settings(f, initial, out);
        default:
            return UA_STATUSCODE_BADMONITOREDITEMFILTERUNSUPPORTED;
    }
}

// A request of -1 on a subscription that publishes every 1000 ms gives 1000, which then passes
// through the same limits as any other request.
UA_Double revised_interval(const SubscriptionLimits& l, const Subscription& sub, UA_Double requested) {
    if (requested < 0) requested = sub.interval;  // -1: the publishing interval
    return clamp(requested, l.minSamplingInterval, l.maxSamplingInterval);
}

// A requested 0 becomes 1, so an item's queue size is at least one; queue_trim depends on that.
UA_UInt32 revised_queue(const SubscriptionLimits& l, UA_UInt32 requested) {
    return clamp<UA_UInt32>(requested, 1, l.maxQueueSize);
}

// Fractions are cut off, and at least 1 ms remains: 0.5 gives 1. With 0 the next sample time would
// never move on.
std::int64_t interval_ms(UA_Double interval) {
    const auto ms = static_cast<std::int64_t>(interval);
    return ms > 0 ? ms : 1;
}

// ---- The queue ----

void* queue_at(const ItemQueue& q, UA_UInt32 k) {
    return q.entries[(q.head + k) % q.capacity];
}

// The item's event flag tells what type its entries have, which is why modify_one does not let the
// flag change.
void free_entry(const MonitoredItem& item, void* entry) {
    if (item.event)
        UA_EventFieldList_delete(static_cast<UA_EventFieldList*>(entry));
    else
        UA_MonitoredItemNotification_delete(static_cast<UA_MonitoredItemNotification*>(entry));
}

// The caller takes over the entry, and must have checked that the queue is not empty.
void* queue_pop(ItemQueue* q) {
    void* e = q->entries[q->head];
    q->head = (q->head + 1) % q->capacity;
    --q->size;
    return e;
}

// Frees the entries but keeps the block for later ones.
void queue_clear(MonitoredItem* item) {
    while (item->queue.size > 0) free_entry(*item, queue_pop(&item->queue));
}

// Room for one more entry below the item's queue size, the block growing
// by doubling; false when the heap refuses.
bool queue_grow(ItemQueue* q, UA_UInt32 limit) {
    if (q->size < q->capacity) return true;
    UA_UInt32 capacity = q->capacity == 0 ? 1 : q->capacity * 2;
    // Doubling stops at the limit: from 4 with a limit of 6 the block grows to 6, not 8.
    if (capacity > limit) capacity = limit;
    auto* block = static_cast<void**>(heap_alloc(sizeof(void*) * capacity));
    if (block == nullptr) return false;
    // Entries are laid out from the oldest in slot 0, which is why head restarts at 0. A plain
    // copy of the old block would break a ring that had wrapped.
    for (UA_UInt32 k = 0; k < q->size; ++k) block[k] = queue_at(*q, k);
    heap_free(q->entries);
    q->entries = block;
    q->capacity = capacity;
    q->head = 0;
    return true;
}

// For data notifications only. The mask bit is set as well, because a status code without it would
// not be sent; OR-ing keeps the severity of the status.
void mark_overflow(void* entry) {
    UA_DataValue& v = static_cast<UA_MonitoredItemNotification*>(entry)->value;
    v.encodingMask |= UA_DATAVALUE_ENCODINGMASK_STATUSCODE;
    v.status |= kOverflowBits;
}

// Drops entries beyond the queue size: the oldest, or (discardOldest
// false) the newest but the last; the value next to the loss carries the
// overflow bits (a queue of one never does).
void queue_trim(SubscriptionHost* h, MonitoredItem* item, UA_UInt32 keep) {
    // With keep 3 and the entries A B C D, discardOldest leaves B C D and marks B; otherwise D
    // takes the place of C, leaving A B D with D marked.
    ItemQueue& q = item->queue;
    bool lost = false;
    while (q.size > keep) {
        lost = true;
        ++h->droppedNotifications;
        if (item->discardOldest) {
            free_entry(*item, queue_pop(&q));
        } else {
            // The newest replaces the one before it.
            const UA_UInt32 last = (q.head + q.size - 1) % q.capacity;
            // Never reaches below the head: keep is at least 1, so the loop runs only with two or
            // more entries.
            const UA_UInt32 before = (q.head + q.size - 2) % q.capacity;
            free_entry(*item, q.entries[before]);
            q.entries[before] = q.entries[last];
            --q.size;
        }
    }
    // Event entries have no status to mark.
    if (!lost || item->event || item->queueSize <= 1 || q.size == 0) return;
    mark_overflow(item->discardOldest ? queue_at(q, 0) : queue_at(q, q.size - 1));
}

// Queues an entry (taken over); a reporting item with links releases the
// queues of the sampling items it triggers.
void enqueue(SubscriptionHost* h, MonitoredItem* item, void* entry) {
    // One slot more than the queue size, because the new entry is stored first and the surplus
    // trimmed afterwards. As queue_trim leaves at most queueSize entries, the grown block always
    // has a free slot.
    if (!queue_grow(&item->queue, item->queueSize + 1)) {
        // The entry belongs to this function from the call on, so a refusal must free it.
        free_entry(*item, entry);
        ++h->droppedNotifications;
        return;
    }
    ItemQueue& q = item->queue;
    // The slot just after the newest entry, wrapped round the ring.
    q.entries[(q.head + q.size) % q.capacity] = entry;
    ++q.size;
    queue_trim(h, item, item->queueSize);
    if (item->mode != kModeReporting) return;
    for (UA_UInt32 k = 0; k < item->linkCount; ++k) {
        // Links hold ids, not pointers, so a linked item deleted in the meantime is simply not
        // found.
        MonitoredItem* linked = find_item(item->sub, item->links[k]);
        // The flag lasts until collect_notifications finds the linked item's queue empty.
        if (linked != nullptr && linked->mode == kModeSampling) linked->released = true;
    }
}

// ---- The index of the items on values, by node ----

UA_UInt32 bucket_of(const SubscriptionHost& h, const UA_NodeId& node) {
    // The mask works because the bucket count is a power of two, starting at 64 and doubling. It
    // must not be zero, so callers look first.
    return hash_id(node) & (h.bucketCount - 1);
}

// Doubles the buckets when the items outnumber them; on a refusal the
// chains grow longer instead.
void index_grow(SubscriptionHost* h) {
    // Also true for the very first item, where both counts are 0 and the table is created. Later
    // the 65th item moves 64 buckets to 128.
    if (h->indexedItems < h->bucketCount) return;
    const UA_UInt32 count = h->bucketCount == 0 ? 64 : h->bucketCount * 2;
    auto** buckets = static_cast<MonitoredItem**>(heap_alloc(sizeof(MonitoredItem*) * count));
    if (buckets == nullptr) return;
    std::memset(static_cast<void*>(buckets), 0, sizeof(MonitoredItem*) * count);
    for (UA_UInt32 b = 0; b < h->bucketCount; ++b)
        for (MonitoredItem* item = h->buckets[b]; item != nullptr;) {
            // Saved first, because hashNext is overwritten when the item joins its new chain.
            MonitoredItem* next = item->hashNext;
            // The new mask has one more bit, so an old chain can split over two buckets.
            const UA_UInt32 to = hash_id(item->target.nodeId) & (count - 1);
            item->hashNext = buckets[to];
            buckets[to] = item;
            item = next;
        }
    heap_free(h->buckets);
    h->buckets = buckets;
    h->bucketCount = count;
}

void index_add(SubscriptionHost* h, MonitoredItem* item) {
    // Only items on a Value are of interest to subscriptions_value_written; the rest stay out of
    // the index.
    if (item->event || item->target.attributeId != kAttributeValue) return;
    index_grow(h);
    if (h->bucketCount == 0) return;  // no table: the item samples, writes do not find it
    // A reference to the bucket itself, so that assigning head puts the item at the front of the
    // chain.
    MonitoredItem*& head = h->buckets[bucket_of(*h, item->target.nodeId)];
    item->hashNext = head;
    head = item;
    item->inIndex = true;
    ++h->indexedItems;
}

void index_remove(SubscriptionHost* h, MonitoredItem* item) {
    // Items that were never indexed, such as event items, must not lower the count.
    if (!item->inIndex) return;
    // The bucket is found again from the target's node id, so the target must still be intact and
    // unchanged since index_add.
    for (MonitoredItem** p = &h->buckets[bucket_of(*h, item->target.nodeId)]; *p != nullptr; p = &(*p)->hashNext)
        if (*p == item) {
            *p = item->hashNext;
            --h->indexedItems;
            item->inIndex = false;
            return;
        }
}

// ---- Samples ----

// The value's encoding, compared with the one reported last.
bool encode_value(const UA_Variant& v, UA_ByteString* out) {
    const UA_Int32 size = UA_Variant_calcSize(&v);
    if (UA_ByteString_newMembers(out, size) != UA_RETVAL_OK) return false;
    UA_Int32 pos = 0;
    if (UA_Variant_encodeBinary(&v, &pos, out) != UA_RETVAL_OK) {
        // A failure leaves nothing for the caller to free.
        UA_ByteString_deleteMembers(out);
        return false;
    }
    return true;
}

// Whether the new value moved beyond the deadband from the last reported
// one (decoded from its encoding); a change of shape always counts.
bool beyond_deadband(const MonitoredItem& item, const UA_Variant& now) {
    UA_Variant before;
    UA_Int32 pos = 0;
    // With no earlier value to measure from, the new one counts as beyond.
    if (item.lastValue.length <= 0 || UA_Variant_decodeBinary(&item.lastValue, &pos, &before) != UA_RETVAL_OK)
        return true;
    const bool array = (now.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY) != 0;
    // A scalar is treated as an array of one element, so both go through the same loop.
    const UA_Int32 n = array ? now.arrayLength : 1;
    const UA_Int32 m = (before.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY) != 0 ? before.arrayLength : 1;
    bool beyond = n != m || !numeric_value(before);
    for (UA_Int32 k = 0; !beyond && k < n; ++k) {
        UA_Double a = 0, b = 0;
        // The distance is taken from the last reported value, not the last sample, so a slow drift
        // is noticed in the end. With a deadband of 2 and 10 reported, 11 and 12 stay silent and
        // 13 reports; a distance equal to the deadband is no change.
        beyond = !number_at(now, k, &a) || !number_at(before, k, &b) || std::fabs(a - b) > item.deadband;
    }
    UA_Variant_deleteMembers(&before);
    return beyond;
}

// A sample's encoding: on the stack when it is small, else on the heap.
struct Encoded {
    // Points either into stack below or to a heap block; heap tells which, and so whether there is
    // something to free.
    UA_ByteString bytes{-1, nullptr};
    bool heap = false;
    UA_Byte stack[256];
    Encoded() = default;
    // A copy would point into the other object's stack buffer, or free the same block twice.
    Encoded(const Encoded&) = delete;
    Encoded& operator=(const Encoded&) = delete;
    ~Encoded() { drop(); }
    void drop() {
        if (heap) UA_ByteString_deleteMembers(&bytes);
        bytes = UA_ByteString{-1, nullptr};
        heap = false;
    }
};

// False when the heap refuses (nothing held then).
bool encode_sample(const UA_Variant& v, Encoded* out) {
    const UA_Int32 size = UA_Variant_calcSize(&v);
    // 256 bytes still fit on the stack, 257 go to the heap. The common small values thus cost no
    // allocation per sample.
    if (size < 0 || size > static_cast<UA_Int32>(sizeof out->stack)) {
        out->heap = encode_value(v, &out->bytes);
        return out->heap;
    }
    UA_ByteString scratch{size, out->stack};
    UA_Int32 pos = 0;
    if (UA_Variant_encodeBinary(&v, &pos, &scratch) != UA_RETVAL_OK) return false;
    // Assigned only after encoding worked, so a failure leaves *out empty.
    out->bytes = scratch;
    return true;
}

// Whether the value's encoding (into *e) differs from `last`; a value that
// cannot be encoded counts as changed.
bool differs(const UA_Variant& v, const UA_ByteString& last, Encoded* e) {
    if (!encode_sample(v, e)) return true;
    const UA_Int32 size = e->bytes.length;
    // memcmp is skipped for empty encodings, whose pointers may be null.
    const bool same = size == last.length &&
                      (size <= 0 || std::memcmp(e->bytes.data, last.data, static_cast<std::size_t>(size)) == 0);
    // An equal value needs no remembering, so its encoding is dropped and remember would find
    // nothing to store.
    if (same) e->drop();
    return !same;
}

// Whether the sample is a change the item's trigger reports; *e gets the
// new value's encoding when it is to be remembered as the last reported
// one.
bool changed(const MonitoredItem& item, const UA_DataValue& v, Encoded* e) {
    // The first sample and a change of status report under every trigger and regardless of the
    // deadband.
    if (!item.sampled || value_status(v) != item.lastStatus) {
        encode_sample(v.value, e);  // none when the heap refuses: the next value then counts as changed
        return true;
    }
    // Such an item ignores values, so they are not even encoded for comparison.
    if (item.trigger == kTriggerStatus) return false;
    if (differs(v.value, item.lastValue, e)) {
        if (item.deadbandType == kDeadbandNone || beyond_deadband(item, v.value)) return true;
        e->drop();  // within the deadband: the last reported value stays
    }
    // Reached also by a value within the deadband: under this trigger a new source timestamp still
    // reports it, while the last reported value stays as the reference.
    return item.trigger == kTriggerStatusValueTimestamp && v.sourceTimestamp != item.lastSourceTime;
}

// The encoding becomes the item's last reported value, in the block the
// item holds when the size is the same; on a refusal the old one stays.
void remember(MonitoredItem* item, Encoded* e) {
    // Nothing was encoded, either because the value is unchanged or because encoding failed.
    if (e->bytes.data == nullptr) return;
    UA_ByteString& last = item->lastValue;
    // The heap block changes hands instead of being copied. e must forget it, or its destructor
    // would free the item's value.
    if (e->heap) {
        UA_ByteString_deleteMembers(&last);
        last = e->bytes;
        e->bytes = UA_ByteString{-1, nullptr};
        e->heap = false;
        return;
    }
    if (last.length != e->bytes.length || last.data == nullptr) {
        UA_ByteString fresh;
        // The new block is obtained before the old one is freed, so a refusal leaves the item with
        // its previous value.
        if (UA_ByteString_newMembers(&fresh, e->bytes.length) != UA_RETVAL_OK) return;
        UA_ByteString_deleteMembers(&last);
        last = fresh;
    }
    std::memcpy(last.data, e->bytes.data, static_cast<std::size_t>(e->bytes.length));
}

void apply_timestamps(const MonitoredItem& item, UA_DataValue* v) {
    // On other attributes the item's timestamp choice has no effect.
    if (item.target.attributeId != kAttributeValue) return;
    const UA_Byte source = UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP | UA_DATAVALUE_ENCODINGMASK_SOURCEPICOSECONDS;
    const UA_Byte server = UA_DATAVALUE_ENCODINGMASK_SERVERTIMESTAMP | UA_DATAVALUE_ENCODINGMASK_SERVERPICOSECONDS;
    // Clearing the mask bits is enough to keep a field from being encoded; the field itself stays
    // in the record.
    if (item.timestamps == kTimestampsServer || item.timestamps == kTimestampsNeither) v->encodingMask &= ~source;
    if (item.timestamps == kTimestampsSource || item.timestamps == kTimestampsNeither) v->encodingMask &= ~server;
}

// Compares a sample (taken over) with what the item reported last and
// queues it when it is a change.
void consider(SubscriptionHost* h, MonitoredItem* item, UA_DataValue* v) {
    Encoded encoded;
    // A sample that is no change ends here, and as it was taken over it must be freed.
    if (!changed(*item, *v, &encoded)) {
        UA_DataValue_deleteMembers(v);
        return;
    }
    // From here the sample is the state that later ones are compared with. The status and source
    // time are stored apart from the encoding, which may be absent.
    item->sampled = true;
    item->lastStatus = value_status(*v);
    item->lastSourceTime = v->sourceTimestamp;
    remember(item, &encoded);
    UA_MonitoredItemNotification* n = nullptr;
    if (UA_MonitoredItemNotification_new(&n) != UA_RETVAL_OK) {
        UA_DataValue_deleteMembers(v);
        ++h->droppedNotifications;
        return;
    }
    apply_timestamps(*item, v);
    n->clientHandle = item->clientHandle;
    n->value = *v;  // taken over
    enqueue(h, item, n);
}

// Reads with the context of the session that owns the subscription, then leaves the value to
// consider, which frees or queues it.
void sample_now(SubscriptionHost* h, MonitoredItem* item, SessionSubscriptions* ss) {
    UA_DataValue v;
    UA_DataValue_init(&v);
    sample_attribute(h->as, &ss->context, item->target, &v);
    consider(h, item, &v);
}

void schedule(MonitoredItem* item, std::int64_t now) {
    // Disabled items and event items have no sample time.
    item->nextSample = item->mode == kModeDisabled || item->event ? kNever : now + interval_ms(item->interval);
    // The subscription's time is kept no later than that of its items, so it is only ever lowered
    // here.
    if (item->nextSample < item->sub->nextSample) item->sub->nextSample = item->nextSample;
}

// Only takes the item off the list. It must come before item_delete, which frees the item and its
// next pointer.
void unlink_item(Subscription* sub, MonitoredItem* item) {
    for (MonitoredItem** p = &sub->items; *p != nullptr; p = &(*p)->next)
        if (*p == item) {
            *p = item->next;
            return;
        }
}

// Applies the requested parameters to a new or modified item.
void set_parameters(SubscriptionHost* h, MonitoredItem* item, const UA_MonitoringParameters& p,
                    const WatchSettings& settings, UA_Byte timestamps) {
    // Entries already queued get this handle too, since collect_notifications writes it as they
    // leave.
    item->clientHandle = p.clientHandle;
    // Reads the item's subscription, so item->sub must be set before this function runs on a new
    // item.
    item->interval = revised_interval(h->limits, *item->sub, p.samplingInterval);
    item->discardOldest = p.discardOldest != 0;
    item->timestamps = timestamps;
    item->trigger = settings.trigger;
    item->deadbandType = settings.deadbandType;
    item->deadband = settings.deadband;
    item->event = settings.event;
    // For events, a requested size of 0 asks for the largest queue; for data it ends up as 1.
    const UA_UInt32 requested = settings.event && p.queueSize == 0 ? h->limits.maxQueueSize : p.queueSize;
    item->queueSize = revised_queue(h->limits, requested);
    // When a modification shrinks the queue, the surplus goes at once and counts as dropped.
    queue_trim(h, item, item->queueSize);
}

UA_StatusCode create_one(SubscriptionHost* h, Subscription* sub, const UA_MonitoredItemCreateRequest& r,
                         UA_Byte timestamps, UA_MonitoredItemCreateResult* out, std::int64_t now) {
    // Two limits apply, one for this subscription and one for all items of the host.
    if (sub->itemCount >= h->limits.maxItemsPerSubscription || h->items >= h->limits.maxItems)
        return UA_STATUSCODE_BADTOOMANYMONITOREDITEMS;
    if (r.monitoringMode > kModeReporting) return UA_STATUSCODE_BADMONITORINGMODEINVALID;
    UA_DataValue initial;
    UA_DataValue_init(&initial);
    // One read serves three ends: it shows whether the node and attribute exist, gives the filter
    // check a value to look at, and becomes the first sample.
    sample_attribute(h->as, &sub->owner->context, r.itemToMonitor, &initial);
    WatchSettings settings;
    UA_StatusCode status = value_status(initial);
    // A bad status of the value does not by itself refuse the item. watch_settings replaces it
    // with the verdict on the filter, and the value's own status goes out with the first sample.
    if (!refuses_item(status))
        status = watch_settings(h->as, r.itemToMonitor, r.requestedParameters.filter, initial, &settings);
    out->filterResult = settings.result;  // the response takes it
    // The response now owns the result, even if the item is refused below; without this reset
    // release_settings would free it as well.
    UA_ExtensionObject_init(&settings.result);
    if (status != UA_STATUSCODE_GOOD && (refuses_item(status) || status != value_status(initial))) {
        release_settings(&settings);
        UA_DataValue_deleteMembers(&initial);
        return status;
    }
    auto* item = static_cast<MonitoredItem*>(heap_alloc(sizeof(MonitoredItem)));
    if (item == nullptr) {
        release_settings(&settings);
        UA_DataValue_deleteMembers(&initial);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    *item = MonitoredItem{};
    // Length -1 means nothing reported yet.
    item->lastValue = UA_ByteString{-1, nullptr};
    UA_ReadValueId_init(&item->target);
    // The item outlives the request, so it needs a target of its own.
    if (UA_ReadValueId_copy(&r.itemToMonitor, &item->target) != UA_RETVAL_OK) {
        UA_ReadValueId_deleteMembers(&item->target);
        heap_free(item);
        release_settings(&settings);
        UA_DataValue_deleteMembers(&initial);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    // The item owns the compiled program from here on; clearing the setting marks that.
    item->filter = settings.program;
    settings.program = nullptr;
    item->sub = sub;
    // Zero is skipped when the counter wraps, so an item never has the id 0.
    do {
        item->id = ++h->lastItemId;
    } while (item->id == 0);
    item->mode = static_cast<UA_Byte>(r.monitoringMode);
    set_parameters(h, item, r.requestedParameters, settings, timestamps);
    item->next = sub->items;
    sub->items = item;
    ++sub->itemCount;
    ++h->items;
    // Must follow set_parameters, since index_add looks at the item's event flag and target.
    index_add(h, item);
    // The first sample always reports.
    if (item->mode != kModeDisabled && !item->event)
        consider(h, item, &initial);
    else
        UA_DataValue_deleteMembers(&initial);
    // The first sample has just been handled, so the next one is due a full interval from now.
    schedule(item, now);
    out->monitoredItemId = item->id;
    // Event items are not sampled, so their interval is reported as 0.
    out->revisedSamplingInterval = item->event ? 0 : item->interval;
    out->revisedQueueSize = item->queueSize;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode modify_one(SubscriptionHost* h, Subscription* sub, const UA_MonitoredItemModifyRequest& r,
                         UA_Byte timestamps, UA_MonitoredItemModifyResult* out, std::int64_t now) {
    MonitoredItem* item = find_item(sub, r.monitoredItemId);
    if (item == nullptr) return UA_STATUSCODE_BADMONITOREDITEMIDINVALID;
    UA_DataValue current;
    UA_DataValue_init(&current);
    // Read only to check the filter. It is not compared or queued, so a modification does not
    // itself cause a notification.
    sample_attribute(h->as, &sub->owner->context, item->target, &current);
    WatchSettings settings;
    UA_StatusCode status = watch_settings(h->as, item->target, r.requestedParameters.filter, current, &settings);
    UA_DataValue_deleteMembers(&current);
    out->filterResult = settings.result;
    UA_ExtensionObject_init(&settings.result);
    // A data item cannot become an event item or the reverse, because the entries in its queue
    // have the type that its event flag names.
    if (status == UA_STATUSCODE_GOOD && settings.event != item->event) status = UA_STATUSCODE_BADFILTERNOTALLOWED;
    if (status != UA_STATUSCODE_GOOD) {
        release_settings(&settings);
        return status;
    }
    // The old program is given up only now that the new one is known to be good; a refused
    // modification leaves the item as it was.
    if (settings.program != nullptr) {
        event_filter_free(item->filter);
        item->filter = settings.program;
        settings.program = nullptr;
    }
    // A data item modified without a filter returns to the default trigger and loses its deadband.
    set_parameters(h, item, r.requestedParameters, settings, timestamps);
    schedule(item, now);
    out->revisedSamplingInterval = item->event ? 0 : item->interval;
    out->revisedQueueSize = item->queueSize;
    return UA_STATUSCODE_GOOD;
}

// Allocates n initialised records for a response. The size is set only on success, so releasing
// the response never reads past a missing array.
template <typename T>
UA_StatusCode new_results(T*** block, UA_Int32* size, UA_Int32 n, UA_Int32 type) {
    if (UA_Array_new(reinterpret_cast<void***>(block), n, type) != UA_RETVAL_OK) {
        *block = nullptr;
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    *size = n;
    return UA_STATUSCODE_GOOD;
}

// A block of n empty slots for the records the caller moves in (a release
// passes over the slots left empty).
template <typename T>
UA_StatusCode new_slots(T*** block, UA_Int32* size, UA_Int32 n) {
    void** slots = block_of_pointers(n);
    if (slots == nullptr) {
        *block = nullptr;
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    // The slots must be null before the first one is filled, so that the whole array can be
    // released at any stage.
    for (UA_Int32 k = 0; k < n; ++k) slots[k] = nullptr;
    *block = reinterpret_cast<T**>(slots);
    *size = n;
    return UA_STATUSCODE_GOOD;
}

// The subscription of a request about its items, and the checks of its
// size and timestamps.
UA_StatusCode items_request(SessionSubscriptions* ss, UA_UInt32 id, UA_Int32 n, UA_UInt32 timestamps,
                            Subscription** out) {
    *out = find_subscription(ss, id);
    if (*out == nullptr) return UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
    if (n <= 0) return UA_STATUSCODE_BADNOTHINGTODO;
    // Requests that carry no timestamp choice pass 0, which is always accepted.
    if (timestamps > kTimestampsNeither) return UA_STATUSCODE_BADTIMESTAMPSTORETURNINVALID;
    return UA_STATUSCODE_GOOD;
}

}  // namespace

// Searches this subscription only, so an id that belongs to another one is not found.
MonitoredItem* find_item(Subscription* sub, UA_UInt32 id) {
    for (MonitoredItem* item = sub->items; item != nullptr; item = item->next)
        if (item->id == id) return item;
    return nullptr;
}

// Frees the item with all it owns and lowers both counts. The caller must already have taken it
// off the subscription's list, and the subscription must still exist.
void item_delete(SubscriptionHost* h, MonitoredItem* item) {
    // Comes first because finding the bucket needs the target, which is freed further down.
    index_remove(h, item);
    queue_clear(item);
    event_filter_free(item->filter);
    heap_free(item->queue.entries);
    heap_free(item->links);
    UA_ByteString_deleteMembers(&item->lastValue);
    UA_ReadValueId_deleteMembers(&item->target);
    --item->sub->itemCount;
    --h->items;
    heap_free(item);
}

void item_sample(SubscriptionHost* h, MonitoredItem* item, std::int64_t now) {
    if (item->mode == kModeDisabled || item->event) {
        item->nextSample = kNever;
        return;
    }
    sample_now(h, item, item->sub->owner);
    // Adding to the planned time keeps the rhythm: with an interval of 100, a sample due at 1000
    // but taken at 1030 is followed by one at 1100.
    item->nextSample += interval_ms(item->interval);
    // More than an interval late, the missed samples are skipped instead of made up: at 1250 the
    // next is due at 1350, not 1100.
    if (item->nextSample <= now) item->nextSample = now + interval_ms(item->interval);
}

// A sampling item reports only while a triggering item has released it; a disabled one never does.
bool item_reportable(const MonitoredItem& item) {
    return item.queue.size > 0 && (item.mode == kModeReporting || (item.mode == kModeSampling && item.released));
}

UA_StatusCode collect_notifications(Subscription* sub, UA_UInt32 room, UA_NotificationMessage* message, bool* more) {
    // The first pass only counts, so that the arrays can have their exact size before anything
    // leaves a queue.
    UA_UInt32 values = 0, events = 0;
    for (const MonitoredItem* item = sub->items; item != nullptr && values + events < room; item = item->next) {
        if (!item_reportable(*item)) continue;
        UA_UInt32 n = item->queue.size;
        // The room is shared in list order. With room for 10 and queues of 7 and 5, the message
        // takes 7 and 3, and the other 2 make *more true.
        if (n > room - values - events) n = room - values - events;
        (item->event ? events : values) += n;
    }
    UA_DataChangeNotification changes;
    UA_DataChangeNotification_init(&changes);
    UA_EventNotificationList list;
    UA_EventNotificationList_init(&list);
    // One extension object for the data changes and one for the events, each only if it has
    // content.
    const UA_Int32 lists = (values > 0) + (events > 0);
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    // All allocations happen before the first entry is popped, so a refusal here leaves the queues
    // complete for a later attempt.
    if ((values > 0 && new_slots(&changes.monitoredItems, &changes.monitoredItemsSize, static_cast<UA_Int32>(values)) !=
                           UA_STATUSCODE_GOOD) ||
        (events > 0 &&
         new_slots(&list.events, &list.eventsSize, static_cast<UA_Int32>(events)) != UA_STATUSCODE_GOOD) ||
        (lists > 0 && new_results(&message->notificationData, &message->notificationDataSize, lists,
                                  UA_EXTENSIONOBJECT) != UA_STATUSCODE_GOOD))
        status = UA_STATUSCODE_BADOUTOFMEMORY;
    UA_UInt32 v = 0, e = 0;
    for (MonitoredItem* item = sub->items; status == UA_STATUSCODE_GOOD && item != nullptr; item = item->next) {
        // Walks the list in the same order as the counting pass, so the slots counted are exactly
        // the ones filled.
        while (item_reportable(*item) && (item->event ? e < events : v < values)) {
            void* entry = queue_pop(&item->queue);
            if (item->event) {
                auto* f = static_cast<UA_EventFieldList*>(entry);
                f->clientHandle = item->clientHandle;
                list.events[e++] = f;
            } else {
                auto* n = static_cast<UA_MonitoredItemNotification*>(entry);
                // The handle may have been changed by a modification after the entry was queued.
                n->clientHandle = item->clientHandle;
                changes.monitoredItems[v++] = n;
            }
        }
        // A release covers what is queued. If the room ran out first, the flag stays so that the
        // rest follows in the next message.
        if (item->queue.size == 0) item->released = false;
    }
    UA_Int32 k = 0;
    // k gives the next free object, so the events land in slot 0 when there are no data changes
    // and in slot 1 otherwise.
    if (status == UA_STATUSCODE_GOOD && values > 0)
        status = to_extension(UA_DATACHANGENOTIFICATION, kDataChangeEncoding, &changes, message->notificationData[k++]);
    if (status == UA_STATUSCODE_GOOD && events > 0)
        status = to_extension(UA_EVENTNOTIFICATIONLIST, kEventListEncoding, &list, message->notificationData[k++]);
    // The popped notifications now belong to these two records and go with them, whether encoding
    // worked or not.
    UA_DataChangeNotification_deleteMembers(&changes);
    UA_EventNotificationList_deleteMembers(&list);
    *more = false;
    for (const MonitoredItem* item = sub->items; item != nullptr; item = item->next)
        if (item_reportable(*item)) *more = true;
    return status;
}

void items_resend(SubscriptionHost*, Subscription* sub, std::int64_t now) {
    for (MonitoredItem* item = sub->items; item != nullptr; item = item->next) {
        // Makes the next sample count as a first one, so it is reported even if nothing changed.
        // The sampling itself is left to the schedule, which is due at once.
        item->sampled = false;
        if (!item->event && item->mode != kModeDisabled) item->nextSample = now;
    }
    sub->nextSample = now;
}

void subscriptions_value_written(SubscriptionHost* h, const UA_NodeId& node, std::int64_t) {
    // Without a table there is no bucket to look in.
    if (h->bucketCount == 0) return;
    // A bucket can hold items of several nodes, hence the comparison of ids. The sample is extra:
    // the item's planned time does not move.
    for (MonitoredItem* item = h->buckets[bucket_of(*h, node)]; item != nullptr; item = item->hashNext)
        if (item->mode != kModeDisabled && same_id(item->target.nodeId, node)) sample_now(h, item, item->sub->owner);
}

// Items must be deleted before this: one still marked as indexed would be looked up in a table
// that is gone. Calling it again does no harm if heap_free has null to free, and the next
// index_add starts a new table.
void subscription_host_release(SubscriptionHost* h) {
    heap_free(h->buckets);
    h->buckets = nullptr;
    h->bucketCount = h->indexedItems = 0;
}

void subscriptions_raise_event(SubscriptionHost* h, const UA_NodeId& notifier, const UA_Event& e) {
    // Event items are not in the node index, so every item of every subscription is looked at.
    for (Subscription* sub = h->all; sub != nullptr; sub = sub->allNext)
        for (MonitoredItem* item = sub->items; item != nullptr; item = item->next) {
            if (!item->event || item->mode == kModeDisabled || !same_id(item->target.nodeId, notifier)) continue;
            // The filter's where clause is tested before anything is allocated for the event.
            if (!event_filter_matches(item->filter, e, h->isSubtype, h->context)) continue;
            UA_EventFieldList* fields = nullptr;
            if (UA_EventFieldList_new(&fields) != UA_RETVAL_OK) {
                ++h->droppedNotifications;
                continue;
            }
            // A failure costs only this item its notification; the loop goes on to the others.
            if (event_filter_select(item->filter, e, fields) != UA_STATUSCODE_GOOD) {
                UA_EventFieldList_delete(fields);
                ++h->droppedNotifications;
                continue;
            }
            fields->clientHandle = item->clientHandle;
            enqueue(h, item, fields);
        }
}

UA_StatusCode create_monitored_items(SubscriptionHost* h, SessionSubscriptions* ss,
                                     const UA_CreateMonitoredItemsRequest& r, UA_CreateMonitoredItemsResponse* out,
                                     std::int64_t now) {
    Subscription* sub = nullptr;
    UA_StatusCode status = items_request(ss, r.subscriptionId, r.itemsToCreateSize, r.timestampsToReturn, &sub);
    // The results exist before the first item is made, so each operation has a place for its
    // outcome.
    if (status == UA_STATUSCODE_GOOD)
        status = new_results(&out->results, &out->resultsSize, r.itemsToCreateSize, UA_MONITOREDITEMCREATERESULT);
    if (status != UA_STATUSCODE_GOOD) return status;
    // Each item succeeds or fails by itself. One refused item does not stop the rest, and the call
    // as a whole still returns Good.
    for (UA_Int32 i = 0; i < r.itemsToCreateSize; ++i)
        out->results[i]->statusCode =
            create_one(h, sub, *r.itemsToCreate[i], static_cast<UA_Byte>(r.timestampsToReturn), out->results[i], now);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode modify_monitored_items(SubscriptionHost* h, SessionSubscriptions* ss,
                                     const UA_ModifyMonitoredItemsRequest& r, UA_ModifyMonitoredItemsResponse* out,
                                     std::int64_t now) {
    Subscription* sub = nullptr;
    UA_StatusCode status = items_request(ss, r.subscriptionId, r.itemsToModifySize, r.timestampsToReturn, &sub);
    if (status == UA_STATUSCODE_GOOD)
        status = new_results(&out->results, &out->resultsSize, r.itemsToModifySize, UA_MONITOREDITEMMODIFYRESULT);
    if (status != UA_STATUSCODE_GOOD) return status;
    // As in creation, a refused item only sets its own status code.
    for (UA_Int32 i = 0; i < r.itemsToModifySize; ++i)
        out->results[i]->statusCode =
            modify_one(h, sub, *r.itemsToModify[i], static_cast<UA_Byte>(r.timestampsToReturn), out->results[i], now);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode set_monitoring_mode(SubscriptionHost*, SessionSubscriptions* ss, const UA_SetMonitoringModeRequest& r,
                                  UA_SetMonitoringModeResponse* out, std::int64_t now) {
    Subscription* sub = nullptr;
    UA_StatusCode status = items_request(ss, r.subscriptionId, r.monitoredItemIdsSize, 0, &sub);
    if (status == UA_STATUSCODE_GOOD && r.monitoringMode > kModeReporting)
        status = UA_STATUSCODE_BADMONITORINGMODEINVALID;
    if (status == UA_STATUSCODE_GOOD)
        status = new_results(&out->results, &out->resultsSize, r.monitoredItemIdsSize, UA_STATUSCODE);
    if (status != UA_STATUSCODE_GOOD) return status;
    for (UA_Int32 i = 0; i < r.monitoredItemIdsSize; ++i) {
        MonitoredItem* item = find_item(sub, *r.monitoredItemIds[i]);
        if (item == nullptr) {
            *out->results[i] = UA_STATUSCODE_BADMONITOREDITEMIDINVALID;
            continue;
        }
        const auto mode = static_cast<UA_Byte>(r.monitoringMode);
        // Disabling discards what was waiting to be reported.
        if (mode == kModeDisabled) queue_clear(item);
        // After a pause the old state is no measure, so the first sample counts as new. A switch
        // between sampling and reporting keeps the comparison.
        if (item->mode == kModeDisabled && mode != kModeDisabled) item->sampled = false;
        item->mode = mode;
        // Sampling starts at once, not after an interval.
        if (mode != kModeDisabled && !item->event) item->nextSample = now;
        if (item->nextSample < sub->nextSample) sub->nextSample = item->nextSample;
    }
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode set_triggering(SubscriptionHost* h, SessionSubscriptions* ss, const UA_SetTriggeringRequest& r,
                             UA_SetTriggeringResponse* out) {
    Subscription* sub = find_subscription(ss, r.subscriptionId);
    if (sub == nullptr) return UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
    if (r.linksToAddSize <= 0 && r.linksToRemoveSize <= 0) return UA_STATUSCODE_BADNOTHINGTODO;
    MonitoredItem* item = find_item(sub, r.triggeringItemId);
    if (item == nullptr) return UA_STATUSCODE_BADMONITOREDITEMIDINVALID;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    if (r.linksToRemoveSize > 0)
        status = new_results(&out->removeResults, &out->removeResultsSize, r.linksToRemoveSize, UA_STATUSCODE);
    // Links are removed before any are added, so an id named in both lists ends up linked and
    // removals make room under the limit.
    for (UA_Int32 i = 0; status == UA_STATUSCODE_GOOD && i < r.linksToRemoveSize; ++i) {
        UA_StatusCode result = UA_STATUSCODE_BADMONITOREDITEMIDINVALID;
        for (UA_UInt32 k = 0; k < item->linkCount; ++k)
            if (item->links[k] == *r.linksToRemove[i]) {
                // The last link fills the gap, so the order of links is not kept: removing 5 from
                // 5 6 7 leaves 7 6.
                item->links[k] = item->links[--item->linkCount];
                result = UA_STATUSCODE_GOOD;
                break;
            }
        *out->removeResults[i] = result;
    }
    if (status == UA_STATUSCODE_GOOD && r.linksToAddSize > 0)
        status = new_results(&out->addResults, &out->addResultsSize, r.linksToAddSize, UA_STATUSCODE);
    for (UA_Int32 i = 0; status == UA_STATUSCODE_GOOD && i < r.linksToAddSize; ++i) {
        const UA_UInt32 id = *r.linksToAdd[i];
        UA_StatusCode result =
            find_item(sub, id) != nullptr ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADMONITOREDITEMIDINVALID;
        bool known = false;
        // Adding a link that already exists returns Good and stores nothing, so no id appears
        // twice.
        for (UA_UInt32 k = 0; k < item->linkCount; ++k) known = known || item->links[k] == id;
        if (result == UA_STATUSCODE_GOOD && !known) {
            if (item->linkCount >= h->limits.maxItemsPerSubscription) {
                result = UA_STATUSCODE_BADTOOMANYMONITOREDITEMS;
            } else {
                // The block grows by exactly one id, and the old links are copied before their
                // block is freed.
                auto* links = static_cast<UA_UInt32*>(heap_alloc(sizeof(UA_UInt32) * (item->linkCount + 1)));
                if (links == nullptr) {
                    result = UA_STATUSCODE_BADOUTOFMEMORY;
                } else {
                    // With no links yet there may be no old block, and memcpy must not be given a
                    // null pointer.
                    if (item->linkCount > 0) std::memcpy(links, item->links, sizeof(UA_UInt32) * item->linkCount);
                    heap_free(item->links);
                    item->links = links;
                    item->links[item->linkCount++] = id;
                }
            }
        }
        *out->addResults[i] = result;
    }
    return status;
}

UA_StatusCode delete_monitored_items(SubscriptionHost* h, SessionSubscriptions* ss,
                                     const UA_DeleteMonitoredItemsRequest& r, UA_DeleteMonitoredItemsResponse* out) {
    Subscription* sub = nullptr;
    UA_StatusCode status = items_request(ss, r.subscriptionId, r.monitoredItemIdsSize, 0, &sub);
    if (status == UA_STATUSCODE_GOOD)
        status = new_results(&out->results, &out->resultsSize, r.monitoredItemIdsSize, UA_STATUSCODE);
    if (status != UA_STATUSCODE_GOOD) return status;
    for (UA_Int32 i = 0; i < r.monitoredItemIdsSize; ++i) {
        // An id listed twice is deleted the first time and reported as invalid the second, as it
        // is no longer on the list.
        MonitoredItem* item = find_item(sub, *r.monitoredItemIds[i]);
        *out->results[i] = item != nullptr ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADMONITOREDITEMIDINVALID;
        if (item == nullptr) continue;
        // Off the list first, because item_delete frees the item. Links to it in other items may
        // remain; enqueue passes over ids it cannot find.
        unlink_item(sub, item);
        item_delete(h, item);
    }
    return UA_STATUSCODE_GOOD;
}

}  // namespace ua
