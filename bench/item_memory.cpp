// The server's memory per monitored item, counted: 100 subscriptions of
// 100 items each on 10000 Double variables, driven directly (no sockets)
// through a first sample and one change of every variable, so that each
// item holds its last value and one queued notification, as between two
// publishing intervals under load. The bytes every live block asked for,
// and the blocks, are counted by an allocator in force meanwhile; the
// variables themselves are counted apart and left out.
//
//   ua_item_memory
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/subscriptions.h"
#include "ua_addressspace.h"
#include "ua_allocator.h"
#include "ua_namespace_0.h"

namespace {

struct Counter {
    long long bytes = 0, blocks = 0;
};

// Each block carries its size in front of it.
void* count_alloc(void* ctx, size_t size) {
    auto* c = static_cast<Counter*>(ctx);
    auto* p = static_cast<size_t*>(std::malloc(size + 16));
    if (p == nullptr) return nullptr;
    *p = size;
    c->bytes += static_cast<long long>(size);
    ++c->blocks;
    return reinterpret_cast<char*>(p) + 16;
}

void count_free(void* ctx, void* block) {
    auto* c = static_cast<Counter*>(ctx);
    auto* p = reinterpret_cast<size_t*>(static_cast<char*>(block) - 16);
    c->bytes -= static_cast<long long>(*p);
    --c->blocks;
    std::free(p);
}

constexpr int kSubscriptions = 100, kItemsEach = 100, kItems = kSubscriptions * kItemsEach;

UA_NodeId var_id(int i) {
    UA_NodeId n;
    UA_NodeId_init(&n);
    n.namespace_ = 2;
    n.identifier.numeric = static_cast<UA_UInt32>(i + 1);
    return n;
}

void add_variables(UA_AddressSpace* as) {
    static char uri[] = "urn:bench:items";
    const UA_String u{static_cast<UA_Int32>(sizeof uri - 1), reinterpret_cast<UA_Byte*>(uri)};
    UA_UInt16 ns = 0;
    UA_AddressSpace_addNamespace(as, &u, &ns);
    for (int i = 0; i < kItems; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "v%d", i);
        UA_VariableAttributes a;
        UA_VariableAttributes_init(&a);
        a.specifiedAttributes = UA_NODEATTRIBUTESMASK_VALUE;
        const UA_Double zero = 0;
        UA_Variant_copySetValue(&a.value, UA_DOUBLE, &zero);
        UA_NodeToAdd in;
        in.requestedNewNodeId = var_id(i);
        UA_NodeId_init(&in.parentNodeId);
        in.parentNodeId.identifier.numeric = 85;
        UA_NodeId_init(&in.referenceTypeId);
        in.referenceTypeId.identifier.numeric = 35;
        in.browseName =
            UA_QualifiedName{ns, UA_String{static_cast<UA_Int32>(std::strlen(name)), reinterpret_cast<UA_Byte*>(name)}};
        UA_NodeId_init(&in.typeDefinition);
        if (UA_AddressSpace_addVariable(as, &in, &a, nullptr, nullptr) != UA_STATUSCODE_GOOD) std::abort();
        UA_Variant_deleteMembers(&a.value);
    }
}

void ignore(void*, const ua::PendingPublish&, UA_PublishResponse*) {}

}  // namespace

int main() {
    Counter counter;
    const UA_Allocator counting{count_alloc, count_free, &counter};
    UA_setAllocator(&counting);
    UA_AddressSpace as;
    UA_AddressSpaceConfig config;
    UA_AddressSpaceConfig_init(&config);
    config.maxNodes = 2 * kItems;
    UA_AddressSpace_init(&as, &config);
    add_variables(&as);
    const long long space = counter.bytes, space_blocks = counter.blocks;

    ua::SubscriptionHost host{};
    host.as = &as;
    host.limits =
        ua::SubscriptionLimits{50, 3600000, 100000, 10000, 1000, 1000, 10000, 100000, 100, 1000, 10, 10, 50, 3600000};
    host.respond = &ignore;
    static ua::SessionSubscriptions sessions[kSubscriptions];
    for (ua::SessionSubscriptions& ss : sessions) ua::session_subscriptions_init(&ss, UA_ServiceContext{});
    as.valueWritten = [](void* h, const UA_NodeId* node) {
        ua::subscriptions_value_written(static_cast<ua::SubscriptionHost*>(h), *node, 0);
    };
    as.valueWrittenContext = &host;
    for (int s = 0; s < kSubscriptions; ++s) {
        UA_CreateSubscriptionRequest r;
        UA_CreateSubscriptionRequest_init(&r);
        r.requestedPublishingInterval = 100;
        r.publishingEnabled = UA_TRUE;
        UA_CreateSubscriptionResponse out;
        UA_CreateSubscriptionResponse_init(&out);
        ua::create_subscription(&host, &sessions[s], r, &out, 0);
        static UA_MonitoredItemCreateRequest items[kItemsEach];
        static UA_MonitoredItemCreateRequest* pointers[kItemsEach];
        for (int k = 0; k < kItemsEach; ++k) {
            UA_MonitoredItemCreateRequest_init(&items[k]);
            items[k].itemToMonitor.nodeId = var_id(s * kItemsEach + k);
            items[k].itemToMonitor.attributeId = 13;
            items[k].monitoringMode = 2;
            items[k].requestedParameters.samplingInterval = 100;
            items[k].requestedParameters.queueSize = 1;
            pointers[k] = &items[k];
        }
        UA_CreateMonitoredItemsRequest cr;
        UA_CreateMonitoredItemsRequest_init(&cr);
        cr.subscriptionId = out.subscriptionId;
        cr.timestampsToReturn = 2;
        cr.itemsToCreate = pointers;
        cr.itemsToCreateSize = kItemsEach;
        UA_CreateMonitoredItemsResponse cout;
        UA_CreateMonitoredItemsResponse_init(&cout);
        ua::create_monitored_items(&host, &sessions[s], cr, &cout, 0);
        UA_CreateMonitoredItemsResponse_deleteMembers(&cout);
    }
    // Every variable changes once; the first value already waits in each queue
    // of one, the change replaces it.
    for (int i = 0; i < kItems; ++i) {
        UA_Variant v;
        UA_Variant_init(&v);
        const UA_Double one = 1;
        UA_Variant_copySetValue(&v, UA_DOUBLE, &one);
        const UA_NodeId id = var_id(i);
        UA_AddressSpace_writeValue(&as, &id, &v);
        UA_Variant_deleteMembers(&v);
    }
    // The address space's own blocks stay as they were: the values written
    // replace values of the same size.
    const long long held = counter.bytes - space, blocks = counter.blocks - space_blocks;
    std::printf("items %u (of %d), subscriptions %u\n", host.items, kItems, host.subscriptions);
    std::printf("address space: %lld bytes\n", space);
    std::printf(
        "subscriptions and items: %lld bytes in %lld blocks: %.1f bytes per item, %.1f with 16 bytes of"
        " heap overhead per block\n",
        held, blocks, static_cast<double>(held) / kItems, static_cast<double>(held + 16 * blocks) / kItems);
    for (ua::SessionSubscriptions& ss : sessions) ua::session_subscriptions_release(&host, &ss);
    ua::subscription_host_release(&host);
    UA_AddressSpace_deleteMembers(&as);
    UA_setAllocator(nullptr);
    return counter.bytes == 0 ? 0 : 1;
}
