#include "service/src/database/writer_gate.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include "testsupport/src/wait_until.hpp"

#include <gtest/gtest.h>

namespace zv::service {
namespace {

TEST(WriterGate, OneWriterAtATime) {
  WriterGate gate;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  long long counter = 0;  // guarded by the gate alone
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const auto turn = gate.enter();
        if (inside.fetch_add(1) != 0) {
          overlapped = true;
        }
        ++counter;
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& writer : writers) {
    writer.join();
  }
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(counter, 8 * 2000);
  EXPECT_EQ(gate.waiting(), 0u);
}

TEST(WriterGate, WritersEnterInTheOrderTheyCame) {
  WriterGate gate;
  std::vector<int> order;
  std::vector<std::thread> writers;
  {
    const auto held = gate.enter();
    for (int w = 0; w < 6; ++w) {
      writers.emplace_back([&, w] {
        const auto turn = gate.enter();
        order.push_back(w);
      });
      // The next writer starts only once this one waits: their arrival order is known.
      ASSERT_TRUE(zv::testing::wait_until([&] { return gate.waiting() == std::uint64_t(w + 1); }));
    }
  }
  for (auto& writer : writers) {
    writer.join();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(WriterGate, AMovedTurnIsLeftOnce) {
  WriterGate gate;
  {
    auto first = gate.enter();
    auto moved = std::move(first);
    EXPECT_EQ(gate.waiting(), 0u);
  }
  // Had the moved-from turn left as well, the gate would count a ticket served that was never
  // drawn.
  EXPECT_EQ(gate.waiting(), 0u);
  { const auto again = gate.enter(); }
  EXPECT_EQ(gate.waiting(), 0u);
}

}  // namespace
}  // namespace zv::service
