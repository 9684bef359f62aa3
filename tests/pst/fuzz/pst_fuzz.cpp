// libFuzzer target: a whole PST file in memory, with the checksums off so
// that mutations reach the page, block, heap and table parsers behind them.
// Every node is opened as a property context and as a table context, and the
// store is walked as an importer would.
#include <cstddef>
#include <cstdint>

#include "platform/pst/pst.h"
#include "tests/pst/test_util.h"

using namespace Talvex::Pst;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OpenOptions options;
    options.verifyChecksums = false;
    options.blockCacheEntries = 16;
    auto ndb = Ndb::OpenMemory({data, size}, options);
    if (!ndb) return 0;
    size_t visited = 0;
    (*ndb)->ForEachNode([&](const NodeRef& ref) {
        auto node = (*ndb)->OpenNode(ref);
        if (!node) return true;
        if (auto pc = PropertyContext::Open(*node)) {
            pc->All();
            for (uint32_t tag : pc->Tags())
                if (auto s = pc->OpenStream(IdOfTag(tag))) {
                    uint8_t buf[512];
                    s->Read(0, buf);
                }
        }
        if (auto tc = TableContext::Open(*node))
            for (size_t r = 0; r < tc->RowCount() && r < 64; ++r) tc->Row(r);
        node->Subnodes();
        return ++visited < 2000;
    });
    if (auto store = Store::FromNdb(*ndb)) {
        store->Names();
        Talvex::PstTest::DumpStore(*store);
    }
    return 0;
}
