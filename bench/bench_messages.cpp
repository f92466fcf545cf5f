// Speed of the type layer on real service messages: for each message the
// size query, the encoding into a buffer sized beforehand, the decoding into
// a fresh record, the copy and the release, each set against a memcpy of the
// message's encoded bytes measured in the same run. A table of medians in ns
// per message and as multiples of that memcpy is printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/heap.h"
#include "opcua.h"
#include "ua_namespace_0.h"

namespace {

// ---- The operations of one message type, reached without its name --------

struct Ops {
    UA_Int32 (*calcSize)(const void* p);
    UA_Int32 (*encode)(const void* src, UA_Int32* pos, UA_ByteString* dst);
    UA_Int32 (*decode)(const UA_ByteString* src, UA_Int32* pos, void* dst);
    UA_Int32 (*copy)(const void* src, void* dst);
    UA_Int32 (*new_)(void** p);
    UA_Int32 (*deleteMembers)(void* p);
    UA_Int32 (*delete_)(void* p);
    std::size_t memSize;
};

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

[[noreturn]] void fail(const char* what, UA_Int32 rc) {
    std::fprintf(stderr, "bench: %s failed with 0x%08X\n", what, static_cast<unsigned>(rc));
    std::exit(1);
}

void check(UA_Int32 rc, const char* what) {
    if (rc != UA_RETVAL_OK) fail(what, rc);
}

// ---- Building the messages with the library's own operations --------------

constexpr UA_DateTime kSomeTime = 133000000000000000;  // a fixed time in 2022

void numeric_node(UA_NodeId* id, UA_UInt16 ns, UA_UInt32 value) {
    id->encodingByte = UA_NODEIDTYPE_NUMERIC;
    id->namespace_ = ns;
    id->identifier.numeric = value;
}

template <typename T>
T** new_array(UA_Int32 count, UA_Int32 type) {
    void** block = nullptr;
    check(UA_Array_new(&block, count, type), "UA_Array_new");
    return reinterpret_cast<T**>(block);
}

// ReadResponse with a default header and `values` data values, each a scalar
// Double with a bad status and a source time stamp.
void* read_response(UA_Int32 values) {
    UA_ReadResponse* r = nullptr;
    check(UA_ReadResponse_new(&r), "UA_ReadResponse_new");
    r->results = new_array<UA_DataValue>(values, UA_DATAVALUE);
    r->resultsSize = values;
    for (UA_Int32 i = 0; i < values; ++i) {
        UA_DataValue* dv = r->results[i];
        dv->encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT | UA_DATAVALUE_ENCODINGMASK_STATUSCODE |
                           UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP;
        const UA_Double value = 20.0 + 0.25 * i;
        check(UA_Variant_copySetValue(&dv->value, UA_DOUBLE, &value), "UA_Variant_copySetValue");
        dv->status = 0x80000000u;
        dv->sourceTimestamp = kSomeTime + i;
    }
    return r;
}

// BrowseResponse with `results` BrowseResults of `references` references.
void* browse_response(UA_Int32 results, UA_Int32 references) {
    UA_BrowseResponse* r = nullptr;
    check(UA_BrowseResponse_new(&r), "UA_BrowseResponse_new");
    r->results = new_array<UA_BrowseResult>(results, UA_BROWSERESULT);
    r->resultsSize = results;
    int k = 0;
    for (UA_Int32 i = 0; i < results; ++i) {
        UA_BrowseResult* result = r->results[i];
        result->references = new_array<UA_ReferenceDescription>(references, UA_REFERENCEDESCRIPTION);
        result->referencesSize = references;
        for (UA_Int32 j = 0; j < references; ++j, ++k) {
            UA_ReferenceDescription* ref = result->references[j];
            numeric_node(&ref->referenceTypeId, 0, 47);
            ref->isForward = UA_TRUE;
            ref->nodeId.nodeId.encodingByte = UA_NODEIDTYPE_STRING;
            ref->nodeId.nodeId.namespace_ = 2;
            check(UA_String_copyprintf("Device1.Tag%d", &ref->nodeId.nodeId.identifier.string, k), "copyprintf");
            ref->browseName.namespaceIndex = 2;
            check(UA_String_copyprintf("Tag%d", &ref->browseName.name, k), "copyprintf");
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
void* translate_request(UA_Int32 paths, UA_Int32 depth) {
    UA_TranslateBrowsePathsToNodeIdsRequest* r = nullptr;
    check(UA_TranslateBrowsePathsToNodeIdsRequest_new(&r), "UA_TranslateBrowsePathsToNodeIdsRequest_new");
    r->browsePaths = new_array<UA_BrowsePath>(paths, UA_BROWSEPATH);
    r->browsePathsSize = paths;
    for (UA_Int32 i = 0; i < paths; ++i) {
        UA_BrowsePath* path = r->browsePaths[i];
        numeric_node(&path->startingNode, 0, 85);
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
void* request_header() {
    UA_RequestHeader* h = nullptr;
    check(UA_RequestHeader_new(&h), "UA_RequestHeader_new");
    numeric_node(&h->authenticationToken, 1, 305419896);
    h->timestamp = kSomeTime;
    h->requestHandle = 42;
    h->timeoutHint = 10000;
    return h;
}

// ---- One message under test ---------------------------------------------

struct Message {
    std::string name;
    Ops ops;
    void* value;                   // the record, built once
    std::vector<UA_Byte> encoded;  // its encoding
    int batch;                     // messages per timed iteration
};

std::vector<Message>& messages() {
    static std::vector<Message> all;
    return all;
}

void add_message(const std::string& name, const Ops& ops, void* value) {
    Message m{name, ops, value, {}, 1};
    const UA_Int32 size = ops.calcSize(value);
    if (size < 0) fail("calcSize", size);
    m.encoded.resize(static_cast<std::size_t>(size));
    UA_ByteString dst{size, m.encoded.data()};
    UA_Int32 pos = 0;
    check(ops.encode(value, &pos, &dst), "encode");
    if (pos != size) fail("encoded length", pos);
    // Small messages are timed in batches so that the clock's own cost
    // stays far below the work measured.
    m.batch = static_cast<int>(std::clamp<std::size_t>(16384 / m.encoded.size(), 1, 256));
    messages().push_back(std::move(m));
}

// Storage for a batch of records, aligned for any member.
struct RecordBlock {
    RecordBlock(std::size_t memSize, int count)
        : stride((memSize + alignof(std::max_align_t) - 1) / alignof(std::max_align_t)),
          storage(new std::max_align_t[stride * static_cast<std::size_t>(count)]()) {}
    void* at(int i) { return storage.get() + stride * static_cast<std::size_t>(i); }
    std::size_t stride;
    std::unique_ptr<std::max_align_t[]> storage;
};

using Clock = std::chrono::steady_clock;

// Runs body(i) for i in 0..batch-1 and reports only that time; prepare and
// finish run untimed before and after each batch.
template <typename Prepare, typename Body, typename Finish>
void timed_batches(benchmark::State& state, int batch, Prepare prepare, Body body, Finish finish) {
    for (auto _ : state) {
        prepare();
        const auto start = Clock::now();
        for (int i = 0; i < batch; ++i) body(i);
        benchmark::ClobberMemory();
        const auto stop = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        finish();
    }
}

void nothing() {}

void bench_memcpy(benchmark::State& state, const Message* m) {
    std::vector<UA_Byte> target(m->encoded.size());
    timed_batches(
        state, m->batch, nothing,
        [&](int) {
            std::memcpy(target.data(), m->encoded.data(), m->encoded.size());
            benchmark::DoNotOptimize(target.data());
        },
        nothing);
}

void bench_calcSize(benchmark::State& state, const Message* m) {
    UA_Int32 smallest = INT32_MAX;
    timed_batches(
        state, m->batch, nothing,
        [&](int) {
            const UA_Int32 size = m->ops.calcSize(m->value);
            benchmark::DoNotOptimize(size);
            smallest = std::min(smallest, size);
        },
        nothing);
    if (smallest < 0) fail("calcSize", smallest);
}

// As a caller does it: the size first, then the encoding into that room.
void bench_encode(benchmark::State& state, const Message* m) {
    std::vector<UA_Byte> buffer(m->encoded.size());
    UA_Int32 rc = UA_RETVAL_OK;
    timed_batches(
        state, m->batch, nothing,
        [&](int) {
            UA_ByteString dst{m->ops.calcSize(m->value), buffer.data()};
            UA_Int32 pos = 0;
            rc |= m->ops.encode(m->value, &pos, &dst);
            benchmark::DoNotOptimize(buffer.data());
        },
        nothing);
    check(rc, "encode");
    if (buffer != m->encoded) fail("encoding differs", 0);
}

void release_all(const Message* m, RecordBlock& records) {
    for (int i = 0; i < m->batch; ++i) m->ops.deleteMembers(records.at(i));
}

void bench_decode(benchmark::State& state, const Message* m) {
    RecordBlock records(m->ops.memSize, m->batch);
    UA_ByteString src{static_cast<UA_Int32>(m->encoded.size()), const_cast<UA_Byte*>(m->encoded.data())};
    UA_Int32 rc = UA_RETVAL_OK;
    timed_batches(
        state, m->batch, nothing,
        [&](int i) {
            UA_Int32 pos = 0;
            rc |= m->ops.decode(&src, &pos, records.at(i));
        },
        [&] { release_all(m, records); });
    check(rc, "decode");
}

void bench_copy(benchmark::State& state, const Message* m) {
    RecordBlock records(m->ops.memSize, m->batch);
    UA_Int32 rc = UA_RETVAL_OK;
    timed_batches(
        state, m->batch, nothing, [&](int i) { rc |= m->ops.copy(m->value, records.at(i)); },
        [&] { release_all(m, records); });
    check(rc, "copy");
}

// The release of a whole message made by new and copy.
void bench_delete(benchmark::State& state, const Message* m) {
    std::vector<void*> records(static_cast<std::size_t>(m->batch));
    UA_Int32 rc = UA_RETVAL_OK;
    timed_batches(
        state, m->batch,
        [&] {
            for (void*& r : records) {
                check(m->ops.new_(&r), "new");
                check(m->ops.copy(m->value, r), "copy");
            }
        },
        [&](int i) { rc |= m->ops.delete_(records[static_cast<std::size_t>(i)]); }, nothing);
    check(rc, "delete");
}

// ---- The heap's share ------------------------------------------------------
// A decode makes one heap block per array element, string and variant value,
// and releasing the record returns them. The heap's own cost for exactly
// that sequence (the same sizes requested in the same order, released in
// the same order) is the floor under decode and copy: it is recorded once
// through the library's heap hooks and replayed with malloc and free.

struct HeapTrace {
    std::vector<std::size_t> sizes;  // the requests of one decode, in order
    std::vector<std::size_t> frees;  // the release that follows, by request
};

HeapTrace* recording = nullptr;
std::unordered_map<void*, std::size_t> recorded_blocks;

void* recording_allocate(std::size_t size) {
    void* block = std::malloc(size);
    recorded_blocks[block] = recording->sizes.size();
    recording->sizes.push_back(size);
    return block;
}

void recording_release(void* block) {
    recording->frees.push_back(recorded_blocks.at(block));
    recorded_blocks.erase(block);
    std::free(block);
}

HeapTrace trace_decode(const Message& m) {
    HeapTrace trace;
    RecordBlock record(m.ops.memSize, 1);
    UA_ByteString src{static_cast<UA_Int32>(m.encoded.size()), const_cast<UA_Byte*>(m.encoded.data())};
    const ua::HeapHooks saved = ua::heap_hooks;
    recording = &trace;
    ua::heap_hooks = {recording_allocate, recording_release};
    UA_Int32 pos = 0;
    const UA_Int32 rc = m.ops.decode(&src, &pos, record.at(0));
    m.ops.deleteMembers(record.at(0));
    ua::heap_hooks = saved;
    recording = nullptr;
    check(rc, "decode");
    if (trace.frees.size() != trace.sizes.size()) fail("the release returned a different number of blocks", 0);
    return trace;
}

void bench_heap(benchmark::State& state, const Message* m) {
    const HeapTrace trace = trace_decode(*m);
    const std::size_t n = trace.sizes.size();
    std::vector<void*> blocks(n * static_cast<std::size_t>(m->batch));
    timed_batches(
        state, m->batch, nothing,
        [&](int i) {
            void** mine = blocks.data() + n * static_cast<std::size_t>(i);
            for (std::size_t k = 0; k < n; ++k) {
                mine[k] = std::malloc(trace.sizes[k]);
                benchmark::DoNotOptimize(mine[k]);
            }
        },
        [&] {
            for (int i = 0; i < m->batch; ++i) {
                void** mine = blocks.data() + n * static_cast<std::size_t>(i);
                for (std::size_t k : trace.frees) std::free(mine[k]);
            }
        });
}

// ---- Summary ---------------------------------------------------------------

const char* const kOperations[] = {"memcpy", "calcSize", "encode", "decode", "copy", "delete", "heap"};
constexpr int kOperationCount = 7;

// Keeps the median time per message of every benchmark (or the only run when
// there are no repetitions) while the console shows the usual output.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!run.error_occurred && (median || single)) {
                iteration_ns_[run.run_name.function_name] =
                    run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        print_table();
        print_scaling();
    }

  private:
    // ns per message of one operation on one message, or -1 if it did not run.
    double ns(const Message& m, const char* operation) const {
        auto it = iteration_ns_.find(m.name + "/" + operation);
        return it == iteration_ns_.end() ? -1 : it->second / m.batch;
    }

    void print_table() const {
        std::printf("\nMedian ns per message, and in parentheses as a multiple of memcpy of the same bytes\n");
        std::printf("(encode = calcSize + encodeBinary into a buffer of that size; heap = malloc alone for the\n");
        std::printf("blocks a decode requests, in its order and sizes, released as the record releases them):\n\n");
        std::printf("%-24s %8s %9s", "message", "bytes", "memcpy");
        for (int op = 1; op < kOperationCount; ++op) std::printf(" %18s", kOperations[op]);
        std::printf("\n");
        for (const Message& m : messages()) {
            const double base = ns(m, "memcpy");
            if (base < 0) continue;  // not run (a filter)
            std::printf("%-24s %8zu %9.1f", m.name.c_str(), m.encoded.size(), base);
            for (int op = 1; op < kOperationCount; ++op) {
                const double t = ns(m, kOperations[op]);
                char cell[64] = "-";
                if (t >= 0 && base > 0) std::snprintf(cell, sizeof cell, "%.0f (%.1fx)", t, t / base);
                std::printf(" %18s", cell);
            }
            std::printf("\n");
        }
    }

    // The cost per data value of a ReadResponse as it grows from 100 to
    // 10000 values must stay level; the heap's own share is shown beside.
    void print_scaling() const {
        struct PerValue {
            double encode, decode, heap;
        };
        std::map<int, PerValue> per_value;
        for (const Message& m : messages()) {
            int values = 0;
            if (std::sscanf(m.name.c_str(), "read_response_%d", &values) != 1) continue;
            if (ns(m, "encode") < 0 || ns(m, "decode") < 0) continue;
            per_value[values] = {ns(m, "encode") / values, ns(m, "decode") / values, ns(m, "heap") / values};
        }
        if (per_value.empty()) return;
        std::printf("\nScaling of read_response, ns per data value:\n\n");
        std::printf("%-8s %10s %10s %10s\n", "values", "encode", "decode", "heap");
        for (const auto& [values, cost] : per_value) {
            std::printf("%-8d %10.2f %10.2f %10.2f\n", values, cost.encode, cost.decode, cost.heap);
        }
        if (per_value.count(100) && per_value.count(10000)) {
            const PerValue& small = per_value[100];
            const PerValue& large = per_value[10000];
            std::printf("10000 vs 100: encode %.2fx, decode %.2fx (limit 1.5x); heap alone %.2fx\n",
                        large.encode / small.encode, large.decode / small.decode, large.heap / small.heap);
        }
    }

    std::map<std::string, double> iteration_ns_;
};

void register_benchmarks() {
    using Bench = void (*)(benchmark::State&, const Message*);
    const Bench benches[] = {bench_memcpy, bench_calcSize, bench_encode, bench_decode,
                             bench_copy,   bench_delete,   bench_heap};
    for (const Message& m : messages()) {
        for (int op = 0; op < kOperationCount; ++op) {
            benchmark::RegisterBenchmark((m.name + "/" + kOperations[op]).c_str(), benches[op], &m)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

void build_messages() {
    const Ops read = MESSAGE_OPS(UA_ReadResponse);
    add_message("read_response_1000", read, read_response(1000));
    add_message("browse_response_10x100", MESSAGE_OPS(UA_BrowseResponse), browse_response(10, 100));
    add_message("translate_request_100", MESSAGE_OPS(UA_TranslateBrowsePathsToNodeIdsRequest),
                translate_request(100, 3));
    add_message("request_header", MESSAGE_OPS(UA_RequestHeader), request_header());
    for (UA_Int32 values : {10, 100, 10000}) {
        add_message("read_response_" + std::to_string(values), read, read_response(values));
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    build_messages();
    register_benchmarks();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (Message& m : messages()) m.ops.delete_(m.value);
    return 0;
}
