/*
 * Checks the cancellation token tree. A cancel flows from a token to the children made from it and
 * never upward. Callbacks registered through on_cancel fire once, and not after their registration
 * object is gone. A registration may reset itself while its callback runs.
 */
#include "tessaron/core/base/cancellation.hpp"

#include <gtest/gtest.h>

namespace tessaron::core {
namespace {

TEST(CancellationToken, CancellingAParentCancelsItsChildrenButNotTheReverse) {
  CancellationToken root;
  CancellationToken child = root.child();
  CancellationToken grandchild = child.child();
  CancellationToken sibling = root.child();

  child.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());
  EXPECT_FALSE(sibling.is_cancelled());

  root.cancel();
  EXPECT_TRUE(sibling.is_cancelled());
  // A child taken from an already cancelled token starts out cancelled.
  EXPECT_TRUE(root.child().is_cancelled());
}

TEST(CancellationToken, CallbacksRunOnceAndNotAfterTheirRegistrationIsDropped) {
  CancellationToken root;
  CancellationToken child = root.child();
  int fired = 0;
  int dropped = 0;
  auto kept = child.on_cancel([&] { ++fired; });
  {
    auto gone = child.on_cancel([&] { ++dropped; });
  }
  root.cancel();
  root.cancel();
  child.cancel();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(dropped, 0);

  int late = 0;
  // Registering on a token that is already cancelled runs the callback at once, inside on_cancel.
  auto immediate = child.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(CancellationToken, ARegistrationMayBeDroppedFromInsideItsCallback) {
  CancellationToken token;
  CancellationRegistration registration;
  int runs = 0;
  registration = token.on_cancel([&] {
    ++runs;
    registration.reset();
  });
  token.cancel();
  EXPECT_EQ(runs, 1);
  token.cancel();
  EXPECT_EQ(runs, 1) << "a second cancel ran the callback again";
  EXPECT_TRUE(token.is_cancelled());
}

}  // namespace
}  // namespace tessaron::core
