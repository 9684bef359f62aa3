// Every message of the shared test PSTs, read through the PST-backed store,
// written as .msg and read back by olefile and msgconvert.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/msg/message_file.h"
#include "tests/msg/source_messages.h"

namespace Talvex::Platform::Msg {
namespace {

class PstMessages : public ::testing::TestWithParam<std::string> {};

TEST_P(PstMessages, EveryMessageReadsBack) {
    Sources::WriteAndReadBack(std::string(TALVEX_TESTDATA_DIR "/pst/") + GetParam());
}

INSTANTIATE_TEST_SUITE_P(SharedPsts, PstMessages,
                         ::testing::Values("outlook-sample.pst", "contacts-calendar.pst", "dist-list.pst",
                                           "sample-contacts.pst"),
                         [](const auto& info) {
                             std::string name = info.param.substr(0, info.param.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace Talvex::Platform::Msg
