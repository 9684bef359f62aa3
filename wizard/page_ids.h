// The wizard's pages by fixed id, in the order the user walks them, so code
// and tests name a page instead of counting.
#pragma once

namespace Talvex::Wizard {

enum PageId : int {
    kIntroPage = 0,
    kDestinationPage = 1,
    kPstPage = 2,
    kItemsPage = 3,
    kOptionsPage = 4,
    kStatusPage = 5,
    kCompletionPage = 6,
};

}  // namespace Talvex::Wizard
