/*
 * Tests Comp::SetIsPrivate, which looks up the property id of the common named property 0x8506 in
 * the message's store and reads the boolean stored under that id. An in-memory store holds
 * appointments written with a chosen property id, and Open reopens each one through the store by
 * entry id. A wrapper whose name lookup fails checks that the failure is logged and leaves the
 * flag as it was.
 */
#include <gtest/gtest.h>

#include "calendar/comp.h"
#include "platform/mapi/entry_ids.h"
#include "platform/mapi/memory_store.h"
#include "platform/mapi/store_objects.h"
#include "tests/support/log_capture.h"

namespace Talvex::Mail {
namespace {

namespace PM = Platform::Mapi;

// A stored message whose store cannot map names to ids (a damaged name map):
// every other call goes to the message itself.
class NamesUnreadable : public PM::MapiProp {
public:
    // Passes every call except GetIDsFromNames straight to the wrapped message.
    explicit NamesUnreadable(std::shared_ptr<PM::Message> inner) : inner_(std::move(inner)) {}
    uint32_t ObjectType() const override { return inner_->ObjectType(); }
    PM::HRESULT GetProps(const std::vector<uint32_t>& tags, uint32_t flags,
                         std::vector<PM::PropValue>& values) override {
        return inner_->GetProps(tags, flags, values);
    }
    PM::HRESULT GetPropList(uint32_t flags, std::vector<uint32_t>& tags) override {
        return inner_->GetPropList(flags, tags);
    }
    PM::HRESULT OpenProperty(uint32_t tag, const PM::Guid& iid, uint32_t flags,
                             std::shared_ptr<PM::Unknown>& out) override {
        return inner_->OpenProperty(tag, iid, flags, out);
    }
    PM::HRESULT GetIDsFromNames(const std::vector<PM::NamedProperty>&, uint32_t, std::vector<uint32_t>&) override {
        // Every name lookup fails with a corrupt-data result, whose hr shows up in the logged line
        // below.
        return PM::MAPI_E_CORRUPT_DATA;
    }
    PM::HRESULT GetNamesFromIDs(const std::vector<uint32_t>& tags, std::vector<PM::NamedProperty>& names,
                                std::vector<bool>& found) override {
        return inner_->GetNamesFromIDs(tags, names, found);
    }

private:
    std::shared_ptr<PM::Message> inner_;
};

class PrivateFlag : public testing::Test {
protected:
    std::shared_ptr<PM::Message> Open(PM::Nid nid) {
        // Opens a store over the shared backend and looks the message up by a PST entry id built
        // from the backend's record key and the node id.
        auto store = PM::OpenStoreOver(backend, {});
        uint32_t type = 0;
        std::shared_ptr<PM::Unknown> object;
        EXPECT_EQ(store->OpenEntry(PM::MakePstEntryId(backend->RecordKey(), nid), 0, type, object), PM::S_OK);
        return std::dynamic_pointer_cast<PM::Message>(object);
    }
    PM::Nid Add(std::optional<bool> isPrivate, uint32_t propId) {
        PM::MessageData data;
        // 0x001A as a Unicode string is the MAPI message class; the flag, when given, is written
        // as a boolean under propId.
        PM::SetProp(data.props, PM::PropValue::String(PM::PROP_TAG(PM::PT_UNICODE, 0x001A), "IPM.Appointment"));
        if (isPrivate) PM::SetProp(data.props, PM::PropValue::Bool(PM::PROP_TAG(PM::PT_BOOLEAN, propId), *isPrivate));
        return backend->AddMessage(backend->IpmSubtree(), std::move(data));
    }
    // Registers the common set's id 0x8506 in the backend's name map and returns the property id
    // the store assigned to it.
    uint32_t NamePrivate() {
        PM::NamedProperty name;
        name.guid = PM::PSETID_Common;
        name.kind = PM::MNID_ID;
        name.lid = 0x8506;
        return backend->AddNamedProperty(name);
    }

    std::shared_ptr<PM::MemoryStore> backend = std::make_shared<PM::MemoryStore>();
};

TEST_F(PrivateFlag, ReadFromTheCommonNamedProperty) {
    const uint32_t id = NamePrivate();
    const PM::Nid yes = Add(true, id), no = Add(false, id), absent = Add(std::nullopt, id);
    Comp comp;
    comp.SetIsPrivate(*Open(yes));
    EXPECT_TRUE(comp.isPrivate);
    comp.SetIsPrivate(*Open(no));
    EXPECT_FALSE(comp.isPrivate);
    Comp untouched;
    // With no flag stored, the result stays false.
    untouched.SetIsPrivate(*Open(absent));
    EXPECT_FALSE(untouched.isPrivate);
}

// A store that never used the name has no private items.
TEST_F(PrivateFlag, UnknownNameMeansNotPrivate) {
    // No name was registered, so the lookup finds no id, and the true value under 0x8123 is never
    // read.
    const PM::Nid message = Add(true, 0x8123);  // a flag under another id
    Comp comp;
    comp.SetIsPrivate(*Open(message));
    EXPECT_FALSE(comp.isPrivate);
}

TEST_F(PrivateFlag, AFailedLookupIsLoggedAndChangesNothing) {
    NamePrivate();
    NamesUnreadable message(Open(Add(false, 0x8000)));
    Testing::LogCapture log;
    Comp comp;
    // Set to true first, so an unchanged value can be told apart from a reset to false.
    comp.isPrivate = true;
    comp.SetIsPrivate(message);
    EXPECT_TRUE(comp.isPrivate);
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{
                  "Talvex::Mail::Comp::SetIsPrivate. GetIDsFromNames() failed...skipping appt, hr: 8004011b"});
}

}  // namespace
}  // namespace Talvex::Mail
