/*
 * Copies of one sender feed a single receiver, from several threads or one. receive yields an
 * empty optional only once every sender is gone and the queue is drained. send returns false once
 * the receiver is gone, and what was queued is then freed. The messages are an int, a string and a
 * shared_ptr.
 */
#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

TEST(Channel, ManySendersThenClosed) {
  auto [sender, receiver] = make_channel<int>();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([copy = sender, p]() mutable {
      for (int k = 0; k < 100; ++k) EXPECT_TRUE(copy.send(p * 1000 + k));
    });
  }
  { auto gone = std::move(sender); }  // the original sender is dropped too
  long sum = 0;
  int count = 0;
  // The loop ends only when receive yields nullopt. The tests expect that only after the four
  // copies and the dropped original sender are all gone, so the joins can come after it.
  while (auto message = receiver.receive()) {
    sum += *message;
    ++count;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(count, 400);
  // Each producer sends k from 0 to 99, which sums to 4950, plus 100 times p * 1000. That gives 4
  // * 4950 + 100 * 6000 = 619800.
  EXPECT_EQ(sum, 4 * 4950 + 100 * (0 + 1000 + 2000 + 3000));
}

TEST(Channel, QueuedMessagesArriveAfterLastSenderLeft) {
  auto [sender, receiver] = make_channel<std::string>();
  EXPECT_TRUE(sender.send("kept"));
  { auto gone = std::move(sender); }
  EXPECT_EQ(receiver.receive(), "kept");
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(Channel, SendAfterReceiverGoneFailsAndFreesMessage) {
  auto [sender, receiver] = make_channel<std::shared_ptr<int>>();
  auto tracked = std::make_shared<int>(7);
  std::weak_ptr<int> watch = tracked;
  ASSERT_TRUE(sender.send(tracked));  // queued, never read
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(std::make_shared<int>(8)));
  tracked.reset();
  // Only the channel still held the queued copy, so watch expiring means dropping the receiver
  // freed the unread message too.
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace vesk
