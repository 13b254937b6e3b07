/*
 * Tests UniqueHandle's ownership rules with a made-up int handle kind that records each close,
 * then checks that the file and kernel handle aliases treat failure values as empty.
 */
#include "base/handle_win32.h"

#include <gtest/gtest.h>

#include <vector>

namespace brelmo {
namespace {

// A handle kind made up for the test: ints, -1 owns nothing, closing records the value.
std::vector<int> closed;
// The list is global, so each test clears it before use.
void record_close(int value) noexcept { closed.push_back(value); }
int minus_one() noexcept { return -1; }
using UniqueTestHandle = UniqueHandle<int, &record_close, &minus_one>;

TEST(UniqueHandle, ClosesWhatItOwnsOnceAndNeverItsInvalidValue) {
  closed.clear();
  {
    UniqueTestHandle first(7);
    UniqueTestHandle second(std::move(first));
    // A moved-from handle holds the invalid value and closes nothing.
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), 7);
    UniqueTestHandle third(8);
    third = std::move(second);  // closes 8, takes 7
    EXPECT_EQ(closed, std::vector<int>{8});
    UniqueTestHandle released(9);
    // release hands the value back without closing it, so 9 never appears in closed.
    EXPECT_EQ(released.release(), 9);
    UniqueTestHandle empty;
    EXPECT_FALSE(empty);
  }
  // At scope end only third still owns something, 7; all the others hold -1, so the list ends as
  // 8, 7.
  EXPECT_EQ(closed, (std::vector<int>{8, 7}));
}

TEST(UniqueHandle, FileHandlesTreatInvalidHandleValueAsEmpty) {
  // A failed CreateFileW returns INVALID_HANDLE_VALUE rather than null, and the wrapper must count
  // that as empty.
  const UniqueFileHandle failed(CreateFileW(L"Z:\\does\\not\\exist\\brelmo.txt", GENERIC_READ, 0, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_FALSE(failed);
  EXPECT_FALSE(UniqueKernelHandle());
  UniqueKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  // reset closes the event and leaves the handle empty.
  event.reset();
  EXPECT_FALSE(event);
}

}  // namespace
}  // namespace brelmo
