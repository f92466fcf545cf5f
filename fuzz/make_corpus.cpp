// Writes the seed corpus: for every entry of the descriptor table, one file
// named after the type holding its selector bytes and the encoding of a
// filled value whose arrays are cut to one element, which keeps the corpus
// small. Usage: fuzz_make_corpus DIRECTORY
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "namespace0/record.h"
#include "decode_check.h"
#include "fill.h"
#include "test_support.h"
#include "ua_namespace_0.h"

namespace {

// Cuts every array of a record, nested records and elements included, to its
// first element.
void keep_first_elements(const ua::RecordLayout& layout, void* p) {
    for (std::uint32_t i = 0; i < layout.memberCount; ++i) {
        const ua::Member& m = layout.members[i];
        char* field = static_cast<char*>(p) + m.offset;
        if (m.kind == ua::MemberKind::Record) keep_first_elements(*m.record, field);
        if (m.kind != ua::MemberKind::Array) continue;
        auto* count = reinterpret_cast<UA_Int32*>(static_cast<char*>(p) + m.countOffset);
        void** block = *reinterpret_cast<void***>(field);
        for (UA_Int32 e = 1; e < *count; ++e) UA_[m.typeIndex].delete_(block[e]);
        if (*count > 1) *count = 1;
        const ua::RecordLayout* element = ua::record_layouts[m.typeIndex];
        if (*count == 1 && element != nullptr) keep_first_elements(*element, block[0]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    std::size_t total = 0;
    for (UA_Int32 type = 0; type < UA_INVALIDTYPE; ++type) {
        void* value = nullptr;
        UA_[type].new_(&value);
        test::fill(type, value, 0);
        if (const ua::RecordLayout* layout = ua::record_layouts[type]) keep_first_elements(*layout, value);
        UA_Int32 rc = UA_RETVAL_OK;
        const std::vector<UA_Byte> encoding = test::encode(value, type, &rc);
        UA_[type].delete_(value);
        const std::string name = reinterpret_cast<const char*>(UA_[type].name) + 3;  // without "UA_"
        if (rc != UA_RETVAL_OK) {
            std::fprintf(stderr, "%s does not encode\n", name.c_str());
            return 1;
        }
        std::uint8_t selector[2];
        fuzz::type_selector(type, selector);
        std::ofstream out(std::string(argv[1]) + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(selector), 2);
        out.write(reinterpret_cast<const char*>(encoding.data()), static_cast<std::streamsize>(encoding.size()));
        total += 2 + encoding.size();
    }
    std::printf("%d files, %zu bytes\n", static_cast<int>(UA_INVALIDTYPE), total);
    return 0;
}
